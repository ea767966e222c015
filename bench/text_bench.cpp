// SPDX-License-Identifier: GPL-3.0-or-later
// Text helpers that every typed line and every report passes through.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "console/command_loop.h"
#include "console/console.h"
#include "model/duration.h"
#include "util/text.h"

static void BM_LowerAscii(benchmark::State& state)
{
    // Every byte is an upper-case letter, so none can be passed through unchanged.
    std::string s(static_cast<size_t>(state.range(0)), 'A');
    for (auto _ : state)
        benchmark::DoNotOptimize(str_lower(s));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LowerAscii)->Arg(64)->Arg(1 << 20);

static void BM_LowerUnicode(benchmark::State& state)
{
    std::string s;
    // Whole pieces are added so that no multibyte character is cut. A piece is 17 bytes in UTF-8,
    // so a range of 64 gives 68 bytes; the byte count below therefore uses s.size(), not the
    // range.
    while (s.size() < static_cast<size_t>(state.range(0)))
        s += "ÄÖÜ ΣΑΣ Ж ";
    for (auto _ : state)
        benchmark::DoNotOptimize(str_lower(s));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_LowerUnicode)->Arg(64)->Arg(1 << 20);

static void BM_CommandSplit(benchmark::State& state)
{
    std::string line = "MESSAGE plix Testing a rather ordinary message of some length.";
    // Declared outside the loop so that constructing the two strings is not timed.
    std::string word, param;
    for (auto _ : state) {
        command_split(line, word, param);
        benchmark::DoNotOptimize(word);
    }
}
BENCHMARK(BM_CommandSplit);

static void BM_BackspaceFormat(benchmark::State& state)
{
    std::string s;
    // A piece is 8 bytes in UTF-8, so 65,536 bytes take exactly 8,192 of them. One backspace
    // follows a one-byte letter, the other a two-byte one.
    while (s.size() < static_cast<size_t>(state.range(0)))
        s += "abc\bdé\b";
    for (auto _ : state)
        benchmark::DoNotOptimize(stringFormatWithBS(s));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_BackspaceFormat)->Arg(1 << 16);

static void BM_DurationWords(benchmark::State& state)
{
    // 365 days plus 1 hour, 2 minutes and 3 seconds, so that days, hours, minutes and seconds are
    // all nonzero.
    auto span = std::chrono::hours(24 * 365) + std::chrono::seconds(3723);
    for (auto _ : state)
        benchmark::DoNotOptimize(time_duration_str(span));
}
BENCHMARK(BM_DurationWords);
