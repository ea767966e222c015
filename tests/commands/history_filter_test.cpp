// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/history_filter.h"

#include <gtest/gtest.h>

// Runs command_line_keepable over a table of typed lines and compares each verdict. A server add
// or create line is refused once it has its password argument, where quoted text is one argument,
// and a raw line once it carries a password parameter; letter case doesn't matter.
TEST(HistoryFilter, KeepsNoLineThatCarriesAPassword)
{
    const struct {
        const char* line;
        bool keep;
    } cases[] = {
        {"server add Home tt.example.org 10333 bot secret", false},
        {"SERVER Create \"My server\" host 1 \"the bot\" \"pass word\" nick", false},
        {"server add Home tt.example.org 10333 bot", true}, // the password is asked for without echo
        {"server add", true},
        {"server change Home secret", true},
        {"raw login username=bot password=\"secret\"", false},
        {"RAW changenick PASSWORD=x", false},
        {"raw ping id=3", true},
        {"message plix the password is hunter2", true}, // said to someone, not a setting
        {"join /Private/", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(command_line_keepable(c.line), c.keep) << c.line;
}
