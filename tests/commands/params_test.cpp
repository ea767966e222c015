// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/params.h"

#include <random>

#include <gtest/gtest.h>

#include "util/text.h"

using strings = std::vector<std::string>;

TEST(Params, SplitsWithQuotes)
{
    // Quotes count only at a word's edge: a"b stays as it is. An unclosed quote runs to the end of
    // the input, and runs of spaces inside quotes shrink to one.
    struct {
        std::string in;
        strings out;
    } cases[] = {
        {"a b c", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a  \"b   c\"  d", {"a", "b c", "d"}},
        {"say \"hi there", {"say", "hi there"}},
        {"x \"\" y", {"x", "", "y"}},
        {"\"a \"b c\" d\"", {"a \"b c\" d"}},
        {"a\"b c", {"a\"b", "c"}},
        {"  ", {}},
        {"", {}},
        {"\"", {""}},
        {"\"one\"", {"one"}},
        {"a \" b", {"a", "", "b"}}, // a lone quote both opens and closes
        {"\"open  and  \"nested \"", {"open and \"nested "}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stringSeperateParam(c.in, " ", "\""), c.out) << c.in;
    // With no delimiter, or no quote character on the next line, the input comes back whole as one
    // word.
    EXPECT_EQ(stringSeperateParam("a b", "", "\""), strings{"a b"});
    EXPECT_EQ(stringSeperateParam("a b", " ", ""), strings{"a b"});
    EXPECT_EQ(stringSeperateParam("'a,b',c", ",x", "'y"), (strings{"a,b", "c"})); // only the first bytes count
}

TEST(Params, RestoreQuotesWhatHoldsTheDelimiter)
{
    // An empty word comes back bare, not as a pair of quotes, so joining and splitting again would
    // lose it.
    EXPECT_EQ(restoreParams({"public 1", "public2", ""}, " ", "\""), (strings{"\"public 1\"", "public2", ""}));
    EXPECT_EQ(restoreParams({}, " ", "\""), strings{});
    EXPECT_EQ(restoreParams({"a"}, "", "\""), strings{});
}

TEST(Params, SplittingRestoredWordsGivesThemBack)
{
    // The fixed seed makes a failing round repeat exactly.
    std::mt19937 rng(12345);
    // No quote or space is in here. The two bytes of the UTF-8 letter are drawn separately, so
    // words may hold broken sequences, which must pass through unchanged.
    const std::string alphabet = "ab/Z9\xc3\xa9-";
    for (int round = 0; round < 2000; ++round) {
        strings words(rng() % 6);
        for (auto& w : words) {
            // At least one byte, because an empty word does not survive the round trip.
            size_t len = 1 + rng() % 8;
            for (size_t i = 0; i < len; ++i)
                w += alphabet[rng() % alphabet.size()];
            // Single inner spaces survive too, when the word is quoted again.
            if (round % 2 && w.size() > 2)
                w[1 + rng() % (w.size() - 2)] = ' ';
            if (w.front() == ' ' || w.back() == ' ' || w.find("  ") != std::string::npos)
                w = "w";
        }
        std::string joined = str_join(restoreParams(words, " ", "\""), " ");
        EXPECT_EQ(stringSeperateParam(joined, " ", "\""), words) << joined;
    }
}

TEST(Params, HugeAndHostileArguments)
{
    std::string many;
    for (int i = 0; i < 100000; ++i)
        many += "w ";
    // The trailing space adds no empty word at the end.
    EXPECT_EQ(stringSeperateParam(many, " ", "\"").size(), 100000u);
    // Without a space between them, all the quotes belong to a single word.
    std::string open(100000, '"');
    EXPECT_EQ(stringSeperateParam(open, " ", "\"").size(), 1u);
    std::string nested;
    for (int i = 0; i < 50000; ++i)
        nested += "\"x ";
    // Each piece opens another level that is never closed, so everything stays inside the first
    // quoted word.
    EXPECT_EQ(stringSeperateParam(nested, " ", "\"").size(), 1u);
}
