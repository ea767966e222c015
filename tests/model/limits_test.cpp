// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/limits.h"

#include <gtest/gtest.h>

#include "support/repeat.h"
#include "util/text.h"

TEST(Limits, FieldsAreCutToTheirCharactersNeverInsideOne)
{
    // The bound counts characters while the expected sizes are bytes. In "mixed", the "a" uses one
    // character and one byte, leaving kFieldCharsMax - 1 characters of two bytes each.
    const struct {
        const char* what;
        std::string in;
        std::size_t bytes; // what is kept
    } cases[] = {
        {"short", "Lobby", 5},
        {"exactly the bound", std::string(kFieldCharsMax, 'a'), kFieldCharsMax},
        {"ascii past it", std::string(600, 'a'), kFieldCharsMax},
        {"two-byte characters", repeat("é", 600), 2 * kFieldCharsMax},
        {"four-byte characters", repeat("😀", 513), 4 * kFieldCharsMax},
        {"mixed", "a" + repeat("é", 600), 1 + 2 * (kFieldCharsMax - 1)},
        // A run of stray continuation bytes counts from its fourth byte on, one character a byte.
        {"stray bytes", std::string(600, '\x80'), kFieldCharsMax + 3},
    };
    for (const auto& c : cases) {
        std::string_view cut = field_cut(c.in);
        EXPECT_EQ(cut.size(), c.bytes) << c.what;
        // Equal sizes alone would not show which bytes were kept; the result must be an unchanged
        // prefix of the input.
        EXPECT_EQ(cut, std::string_view(c.in).substr(0, c.bytes)) << c.what;
    }
}

TEST(Limits, ReportsAreCutWithAMark)
{
    std::string buf;
    EXPECT_EQ(report_cut("short", 10, buf), "short");
    const std::string long_text = repeat("é", 100); // 200 bytes
    std::string_view cut = report_cut(long_text, 51, buf);
    // The bound is in bytes and includes the mark, so the kept text has to be shorter than 51
    // bytes.
    EXPECT_LE(cut.size(), 51u);
    EXPECT_TRUE(cut.ends_with(kCutMark)) << cut;
    EXPECT_TRUE(str_utf8_valid(cut)) << "cut inside a character";
    // "aé" takes three bytes, one for "a" and two for "é". A limit of 2 falls inside "é", so the
    // prefix steps back to "a"; a limit of 3 fits the whole text.
    EXPECT_EQ(utf8_prefix("aé", 2), "a");
    EXPECT_EQ(utf8_prefix("aé", 3), "aé");
}
