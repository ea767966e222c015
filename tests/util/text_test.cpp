// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/text.h"

#include <gtest/gtest.h>

// Pins the text helpers down at their edges: invalid bytes, the limits of long long, inner
// characters when trimming, malformed UTF-8 and odd version strings. The tests share no state, and
// the table-driven ones print the failing input.
TEST(Text, LowerCasesUnicodeAndKeepsInvalidBytes)
{
    EXPECT_EQ(str_lower("HeLP"), "help");
    EXPECT_EQ(str_lower("ÄÖÜ ΣΑΣ Ж"), "äöü σασ ж");
    // The length 6 is needed because the text holds a zero byte, where a plain literal would end.
    // The \xc3 starts a two-byte character but Z does not continue it, so it stays and Z is still
    // lowered.
    EXPECT_EQ(str_lower(std::string("A\xff\xc3Z\0B", 6)), std::string("a\xff\xc3z\0b", 6));
}

TEST(Text, ReadsWholeDecimalIntegers)
{
    struct {
        const char* in;
        bool ok;
        long long v;
    } cases[] = {{"3", true, 3},       {"+3", true, 3},    {"-12", true, -12}, {"007", true, 7},
                 {"", false, 0},       {"+", false, 0},    {"-", false, 0},    {"+-1", false, 0},
                 {"--1", false, 0},    {"1a", false, 0},   {" 1", false, 0},   {"1 ", false, 0},
                 {"9223372036854775807", true, 9223372036854775807LL},
                 {"9223372036854775808", false, 0},        {"0x10", false, 0}};
    for (const auto& c : cases) {
        long long v = 0;
        EXPECT_EQ(str_to_int(c.in, v), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(v, c.v) << c.in;
        }
    }
}

TEST(Text, TrimsOnlyTheGivenCharacters)
{
    // Tab is not in the set, so trimming stops at it on both sides.
    EXPECT_EQ(str_trim("  \r\n\tab c\t \r\n", "\r\n "), "\tab c\t");
    EXPECT_EQ(str_trim(" \r\n ", "\r\n "), "");
}

TEST(Text, TellsWellFormedUtf8)
{
    for (std::string_view ok : {"", "plain", "gr\xC3\xBC\xC3\x9F", "\xF0\x9F\x98\x80"})
        EXPECT_TRUE(str_utf8_valid(ok)) << ok;
    // In order: impossible bytes, a cut sequence, an overlong form, a surrogate, a value above
    // U+10FFFF.
    for (std::string_view bad : {"\xFF\xFE", "cut \xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
        EXPECT_FALSE(str_utf8_valid(bad)) << bad;
}

TEST(Text, OrdersVersionsByTheirNumbers)
{
    // Each text comes before every text after it in this list.
    const std::vector<std::string_view> order = {"",      "5",       "5.2",    "5.2.0", "5.2.1", "5.8.1",
                                                 "5.10",  "5.12.0",  "05.12.1", "5.12.1", "99999999999999999999",
                                                 "100000000000000000000", "5.", "5..1", "5.x", "beta", "v5"};
    for (size_t i = 0; i < order.size(); ++i)
        for (size_t j = 0; j < order.size(); ++j)
            EXPECT_EQ(version_less(order[i], order[j]), i < j) << '"' << order[i] << "\" \"" << order[j] << '"';
}
