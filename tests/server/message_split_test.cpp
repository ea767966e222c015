// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>

#include <gtest/gtest.h>

#include "server/message_split.h"

namespace {

std::string times(std::string_view s, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

TEST(MessageSplit, PiecesStayUnderTheLimitAndJoinUpAgain)
{
    const std::string euro = "\xe2\x82\xac"; // three bytes
    const struct {
        const char* what;
        std::string text;
        std::vector<size_t> sizes;
    } cases[] = {
        {"empty", "", {}},
        {"exactly 511", std::string(511, 'x'), {511}},
        {"512, no space at all", std::string(512, 'x'), {511, 1}},
        {"three pieces", std::string(1100, 'x'), {511, 511, 78}},
        // 170 three-byte characters are 510 bytes: the 171st would end at 513.
        {"multibyte at the boundary", times(euro, 200), {510, 90}},
        {"two-byte characters", times("\xc3\xa9", 300), {510, 90}},
        // The space is the 500th byte: the piece ends after it.
        {"space near the end", std::string(499, 'a') + " " + std::string(100, 'b'), {500, 100}},
        // A space too far back is not used.
        {"space too far back", std::string(100, 'a') + " " + std::string(500, 'b'), {511, 90}},
        {"space just past the limit", std::string(511, 'a') + " b", {511, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto pieces = message_split(c.text);
        std::vector<size_t> sizes;
        std::string joined;
        for (auto p : pieces) {
            sizes.push_back(p.size());
            joined += p;
            // Every piece starts on a character, so each is valid on its own.
            EXPECT_NE(static_cast<unsigned char>(p.front()) & 0xc0, 0x80u);
        }
        EXPECT_EQ(sizes, c.sizes);
        EXPECT_EQ(joined, c.text);
    }
}
