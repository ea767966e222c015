// SPDX-License-Identifier: GPL-3.0-or-later
// Searching a large server's users and channels, as the selection menus do on every command.
#include <benchmark/benchmark.h>

#include <string>

#include "model/roster.h"

namespace {

constexpr int users = 10000;
constexpr int channels = 1000;

// A root and 999 channels, ten children to a parent (paths four levels deep), and users spread
// over them; one user in a hundred is called Anna.
tt_roster& big_server()
{
    static tt_roster r;
    static bool built = false;
    if (built)
        return r;
    r.Channel_add(1, 0);
    for (int id = 2; id <= channels; ++id)
        r.Channel_add(id, id / 10 == 0 ? 1 : id / 10)->Name_set("Room " + std::to_string(id));
    for (int id = 1; id <= users; ++id) {
        auto usr = r.User_add(id);
        usr->NickName_set(id % 100 == 0 ? "Anna " + std::to_string(id) : "Gäst " + std::to_string(id));
        usr->UserName_set("account" + std::to_string(id));
        r.Channel_find_id(1 + id % channels)->User_add(usr);
    }
    built = true;
    return r;
}

const char* const user_texts[] = {"", "ANNA", "account9999", "nobody"};
const char* const channel_texts[] = {"", "/", "room 12", "ROOM 999/", "nowhere"};

} // namespace

static void BM_UserFindAll(benchmark::State& state)
{
    auto& r = big_server();
    const char* text = user_texts[state.range(0)];
    state.SetLabel(std::string("\"") + text + "\"");
    std::size_t found = 0;
    for (auto _ : state)
        found = r.User_find_all(text, 1).size();
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_UserFindAll)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

static void BM_ChannelFindPath(benchmark::State& state)
{
    auto& r = big_server();
    const char* text = channel_texts[state.range(0)];
    state.SetLabel(std::string("\"") + text + "\"");
    std::size_t found = 0;
    for (auto _ : state)
        found = r.Channel_find_path(text).size();
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_ChannelFindPath)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

static void BM_PathRead(benchmark::State& state)
{
    auto ch = big_server().Channel_find_id(999);
    for (auto _ : state)
        benchmark::DoNotOptimize(ch->Path_read());
}
BENCHMARK(BM_PathRead);
