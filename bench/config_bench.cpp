// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing a large configuration, and the start-up duplicate search over many servers.
#include <benchmark/benchmark.h>

#include "config/config.h"
#include "config/config_file.h"
#include "config/duplicates.h"

namespace {

// Every display name holds its index, so no two servers share one, which the duplicate search
// below relies on. Ports stay valid up to 55,536 servers.
config_file many_servers(int n)
{
    config_file f;
    f.settings.Nickname = "bench";
    for (int i = 0; i < n; ++i) {
        server_settings s;
        // Quotes, an ampersand and non-ASCII letters, like the angle brackets in the password,
        // make formatting and parsing handle more than plain text.
        s.DisplayName = "Server \"" + std::to_string(i) + "\" & Ünïcödé";
        s.Host = "127.0.0." + std::to_string(i % 250 + 1);
        s.Tcpport = std::to_string(10000 + i);
        s.AccountName = "bot";
        s.AccountPassword = "pass<word>";
        s.AutoSubscriptions = 3;
        s.LogEvents = true;
        f.servers.push_back(s);
    }
    return f;
}

void BM_config_format(benchmark::State& state)
{
    config_file f = many_servers(static_cast<int>(state.range(0)));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string xml = config_format(f);
        bytes += xml.size();
        benchmark::DoNotOptimize(xml);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_config_format)->Arg(1000);

void BM_config_parse(benchmark::State& state)
{
    // Built once before the loop, so only parsing is timed.
    const std::string xml = config_format(many_servers(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        // A fresh target each round keeps servers from an earlier parse out of the result.
        config_file f;
        std::string err;
        if (!config_parse(xml, f, err))
            state.SkipWithError(err.c_str());
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(xml.size() * state.iterations()));
}
BENCHMARK(BM_config_parse)->Arg(1000);

// The name pass over a list without duplicates: the whole list is searched every time.
void BM_first_duplicates_by_name(benchmark::State& state)
{
    config conf("/nonexistent/bench.xml", many_servers(static_cast<int>(state.range(0))));
    for (auto _ : state)
        benchmark::DoNotOptimize(first_duplicates_by_name(conf));
    state.SetItemsProcessed(state.range(0) * state.iterations());
}
// Two sizes show the scaling: items per second stay about level for a linear search, but drop
// about twentyfold for a quadratic one.
BENCHMARK(BM_first_duplicates_by_name)->Arg(1000)->Arg(20000);

} // namespace
