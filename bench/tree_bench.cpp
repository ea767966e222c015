// SPDX-License-Identifier: GPL-3.0-or-later
// Deep channel trees against flat ones of the same size: the login reply's channels, a "join" of a
// name no channel has, and Tab completion's listing of every path.
//
// Each variant holds 100,000 channels: a root, a chain under it and the rest beside the chain.
// Its floor is the flat tree made of the same lines with every parent the root, measured in the
// same iteration. `x_flat_login`, `x_flat_join` and `x_flat_tab` are the CPU-time ratios of the
// deep tree to the flat one; the goal is at most 2. The lines are handed to the dispatcher as the
// reader hands them over, inside a login reply, with logging off: the reader's own cost, without
// a socket or a test server. The chain of 512-character names stops at the path's bound (seven
// levels fit); the rest of its lines are refused, as the deep chains past 64 levels are.
#include <benchmark/benchmark.h>

#include <time.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "model/limits.h"
#include "server/tt_server.h"
#include "util/text.h"

namespace {

constexpr int kChannels = 100'000;

struct variant {
    const char* name;
    int chain;             // channels in the chain under the root
    std::size_t name_len;  // characters of each chain name
    bool rest_below = false; // the other channels under the chain's last one (else under the root)
};
const variant variants[] = {
    {"chain of 64, 512-character names", 64, 512},
    {"chain of 64, 8-character names", 64, 8},
    {"chain of 10,000, 1-character names", 10'000, 1},
    // Every path is 64 levels long: its cost follows its length (x_bytes), not its depth squared.
    {"all below a chain of 64, 8-character names", 63, 8, true},
};

// The addchannel lines of a tree; `deep` puts the chain's channels each under the one before.
std::vector<std::string> tree_lines(const variant& v, bool deep)
{
    std::vector<std::string> lines;
    lines.reserve(kChannels);
    lines.push_back("addchannel chanid=1 parentid=0 name=\"\" topic=\"Root\" maxusers=1000 type=1");
    for (int id = 2; id <= kChannels; ++id) {
        const bool in_chain = id - 1 <= v.chain;
        const int parent = !deep ? 1 : in_chain ? id - 1 : v.rest_below ? v.chain + 1 : 1;
        std::string name = in_chain ? std::string(v.name_len, static_cast<char>('a' + id % 26))
                                    : "Room " + std::to_string(id);
        lines.push_back("addchannel chanid=" + std::to_string(id) + " parentid=" + std::to_string(parent) +
                        " name=\"" + name + "\" protected=0 topic=\"\" diskquota=0 maxusers=100 type=0");
    }
    return lines;
}

double thread_cpu_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The reports of refused channels go nowhere.
struct quiet_console : console_io {
    quiet_console() { prev = console_set_io(this); }
    ~quiet_console() override { console_set_io(prev); }
    void write(std::string_view) override {}
    read_result read_line() override { return {}; }
    console_io* prev = nullptr;
};

struct phases {
    double login = 0, join = 0, tab = 0;
    double bytes = 0; // of all paths
};

phases measure(const std::vector<std::string>& lines)
{
    phases p;
    auto s = std::make_shared<tt_server>();
    double t = thread_cpu_ms();
    s->Cmdid_set(1); // inside the login reply
    for (const auto& l : lines)
        s->Dispatch(l);
    s->Cmdid_set(0);
    p.login = thread_cpu_ms() - t;

    t = thread_cpu_ms();
    benchmark::DoNotOptimize(s->Channel_find_path("zzz"));
    p.join = thread_cpu_ms() - t;

    // What the completer does for "join r": every path, lower-cased, tried as the start.
    t = thread_cpu_ms();
    std::size_t offered = 0;
    s->Roster().Paths_each([&](const std::shared_ptr<tt_channel>&, std::string_view path) {
        offered += str_lower(path).starts_with("/r");
        p.bytes += static_cast<double>(path.size());
        return true;
    });
    benchmark::DoNotOptimize(offered);
    p.tab = thread_cpu_ms() - t;
    return p;
}

} // namespace

static void BM_DeepTree(benchmark::State& state)
{
    const variant& v = variants[state.range(0)];
    state.SetLabel(v.name);
    const auto deep = tree_lines(v, true), flat = tree_lines(v, false);
    quiet_console quiet;
    phases d_sum, f_sum;
    for (auto _ : state) {
        const phases d = measure(deep), f = measure(flat);
        d_sum.login += d.login, d_sum.join += d.join, d_sum.tab += d.tab, d_sum.bytes += d.bytes;
        f_sum.login += f.login, f_sum.join += f.join, f_sum.tab += f.tab, f_sum.bytes += f.bytes;
        state.SetIterationTime((d.login + d.join + d.tab) / 1e3);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["login_ms"] = d_sum.login / n;
    state.counters["flat_login_ms"] = f_sum.login / n;
    state.counters["x_flat_login"] = d_sum.login / f_sum.login;
    state.counters["join_ms"] = d_sum.join / n;
    state.counters["x_flat_join"] = d_sum.join / f_sum.join;
    state.counters["tab_ms"] = d_sum.tab / n;
    state.counters["x_flat_tab"] = d_sum.tab / f_sum.tab;
    state.counters["x_bytes"] = d_sum.bytes / f_sum.bytes;
}
BENCHMARK(BM_DeepTree)->DenseRange(0, 3)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
