// SPDX-License-Identifier: GPL-3.0-or-later
// The channel tree of a large server, from the bot's own picture. Its floor, in the same run, is
// the least any tree must do: one walk over the channels copying every member's nickname out.
//   tree_ms   channel_tree_str for every channel (wall, per iteration)
//   floor_ms  the bare walk (wall, per iteration)
//   x_floor   tree_ms / floor_ms
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "commands/moderation_cmds.h"
#include "server/tt_server.h"

namespace {

constexpr int channels = 1000;
constexpr int users = 10000;

// A root and ten children to a parent, users spread over the channels, one in ten away.
std::shared_ptr<tt_server> big_server()
{
    auto s = std::make_shared<tt_server>();
    s->Cmdid_set(1); // a login reply: stored, not reported
    const std::string tail = " protected=0 topic=\"Welcome\" diskquota=0 maxusers=1000 type=1";
    s->Dispatch("addchannel channel=\"/\" chanid=1 parentid=0" + tail);
    for (int id = 2; id <= channels; ++id)
        s->Dispatch("addchannel channel=\"/x/\" chanid=" + std::to_string(id) +
                    " parentid=" + std::to_string(id / 10 == 0 ? 1 : id / 10) + " name=\"Room " +
                    std::to_string(id) + "\"" + tail);
    for (int id = 1; id <= users; ++id)
        s->Dispatch("adduser userid=" + std::to_string(id) + " nickname=\"User " + std::to_string(id) +
                    "\" username=\"account" + std::to_string(id) + "\" chanid=" + std::to_string(1 + id % channels) +
                    " statusmode=" + (id % 10 == 0 ? "1" : "0") + " usertype=1");
    s->Cmdid_set(0);
    return s;
}

std::size_t bare_walk(tt_server& s)
{
    std::string out;
    for (const auto& ch : s.Channels_sort())
        for (const auto& u : ch->Users_read())
            out += u->NickName_read() + "\r\n";
    return out.size();
}

} // namespace

static void BM_ChannelTree(benchmark::State& state)
{
    auto s = big_server();
    double tree = 0, floor = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto t0 = bench::steady::now();
        bytes = channel_tree_str(*s, nullptr).size();
        auto t1 = bench::steady::now();
        benchmark::DoNotOptimize(bare_walk(*s));
        auto t2 = bench::steady::now();
        tree += bench::ms_between(t0, t1);
        floor += bench::ms_between(t1, t2);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tree_ms"] = tree / n;
    state.counters["floor_ms"] = floor / n;
    state.counters["x_floor"] = tree / floor;
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ChannelTree)->Unit(benchmark::kMillisecond);
