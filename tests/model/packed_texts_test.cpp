// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/packed_texts.h"

#include <string>

#include <gtest/gtest.h>

TEST(PackedTexts, EachTextReadsBackAndASetKeepsTheOthers)
{
    packed_texts<4> t;
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(t.get(i), "") << "empty before anything is stored";

    t.assign({"Anna", "", "127.0.0.1", "5.23"});
    EXPECT_EQ(t.get(0), "Anna");
    EXPECT_EQ(t.get(1), "");
    EXPECT_EQ(t.get(2), "127.0.0.1");
    EXPECT_EQ(t.get(3), "5.23");

    t.set(1, "anna");     // an empty text in the middle grows
    t.set(0, "");         // the first becomes empty
    t.set(3, t.get(2));   // a text taken from the block itself
    EXPECT_EQ(t.get(0), "");
    EXPECT_EQ(t.get(1), "anna");
    EXPECT_EQ(t.get(2), "127.0.0.1");
    EXPECT_EQ(t.get(3), "127.0.0.1");

    const std::string zero("a\0b", 3); // texts are bytes, not C strings
    t.set(2, zero);
    EXPECT_EQ(t.get(2), zero);

    t.assign({"", "", "", ""});
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(t.get(i), "");
}
