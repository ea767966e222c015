// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/progress.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using clk = transfer_progress::clock;

TEST(Progress, SizesReadAsUnits)
{
    const struct {
        std::int64_t n;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},          {1, "1 byte"},           {1023, "1023 bytes"},
        {1024, "1.0 KiB"},       {1536, "1.5 KiB"},       {1048575, "1023.9 KiB"},
        {10 * 1048576, "10.0 MiB"}, {std::int64_t{4} << 30, "4.0 GiB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bytes_readable(c.n), c.text) << c.n;
    EXPECT_EQ(seconds_readable(100ms), "0.1 s");
    EXPECT_EQ(seconds_readable(125s), "2 min 5 s");
}

// Which updates of a 1000-byte transfer show a line, fed every 100 ms with 5 more bytes each.
std::vector<std::string> shown(transfer_progress::style how, int steps)
{
    const clk::time_point t0{};
    transfer_progress p("f.bin", 1000, how, t0);
    std::vector<std::string> out;
    for (int i = 1; i <= steps; ++i)
        if (std::string l = p.update(std::min(5 * i, 1000), t0 + i * 100ms); !l.empty())
            out.push_back(l);
    return out;
}

TEST(Progress, PlainLinesComeAtEachTenthOrAfterFiveSecondsNeverInTheFirstSecond)
{
    // 50 bytes a second: a tenth every 2 s, so the 5-second rule never comes first.
    const auto lines = shown(transfer_progress::style::plain, 200);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "f.bin: 5 %, 50 bytes of 1000 bytes, 50 bytes/s, 19.0 s left");
    EXPECT_EQ(lines[1], "f.bin: 10 %, 100 bytes of 1000 bytes, 50 bytes/s, 18.0 s left");
    EXPECT_EQ(lines.size(), 10u) << "the first line, then one per tenth up to 90 %; the end has its own";
    EXPECT_TRUE(shown(transfer_progress::style::plain, 9).empty()) << "a short transfer shows no progress";

    // Slow enough that five seconds pass within one tenth.
    transfer_progress slow("s", 1'000'000, transfer_progress::style::plain, clk::time_point{});
    int count = 0;
    for (int s = 1; s <= 20; ++s)
        count += slow.update(s, clk::time_point{} + s * 1s).empty() ? 0 : 1;
    EXPECT_EQ(count, 4); // at 1, 6, 11 and 16 seconds
}

TEST(Progress, StyleIsInPlaceOnlyOnATerminalWithoutTheWishForPlainLines)
{
    using st = transfer_progress::style;
    EXPECT_EQ(progress_style_for(true, false), st::in_place);
    EXPECT_EQ(progress_style_for(true, true), st::plain);
    EXPECT_EQ(progress_style_for(false, false), st::plain);
    EXPECT_EQ(progress_style_for(false, true), st::plain);
    // The setting is what progress_style reads; the tests' output is no terminal, so plain either way.
    progress_plain_set(true);
    EXPECT_TRUE(progress_plain());
    EXPECT_EQ(progress_style(), st::plain);
    progress_plain_set(false);
    EXPECT_FALSE(progress_plain());
}

TEST(Progress, InPlaceRedrawsAtMostFourTimesASecond)
{
    // 100 ms steps: every third one is at least 250 ms after the last line.
    const auto lines = shown(transfer_progress::style::in_place, 40);
    EXPECT_EQ(lines.size(), 11u);
}
