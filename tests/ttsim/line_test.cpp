// SPDX-License-Identifier: GPL-3.0-or-later
#include "line.h"

#include <gtest/gtest.h>

using namespace ttsim;

TEST(TtsimLine, ReadsTheThreeValueForms)
{
    proto_line l;
    // In the raw string the escapes are the protocol's own: \\n is a backslash followed by n, and
    // the \n after it is a real line feed. Blanks around the line are ignored.
    ASSERT_TRUE(parse_line(R"(  messagedeliver type=1 srcuserid=-2 content="a \"q\" \\n\n\r" ops=[1,2,3] x=+7  )", l));
    EXPECT_EQ(l.cmd, "messagedeliver");
    ASSERT_EQ(l.params.size(), 5u);
    EXPECT_EQ(l.get_int("srcuserid"), -2);
    EXPECT_EQ(l.get_text("content"), "a \"q\" \\n\n\r");
    EXPECT_EQ(l.find("ops")->kind, value_kind::list);
    EXPECT_EQ(l.get_text("ops"), "[1,2,3]");
    // A list can be read as text but gives no integer.
    EXPECT_FALSE(l.get_int("ops"));
    EXPECT_EQ(l.get_int("x"), 7);

    // The same object is used again, so parsing must replace what the previous line left in it.
    ASSERT_TRUE(parse_line("join chanid=\"12\" chanid=3 password=\"\"", l));
    EXPECT_EQ(l.get_int("chanid"), 3); // the later of two wins
    EXPECT_EQ(l.get_text("password"), "");
    // A blank line is no error; it gives an empty command.
    ASSERT_TRUE(parse_line("   ", l));
    EXPECT_EQ(l.cmd, "");
}

TEST(TtsimLine, RejectsWhatTheServerCallsASyntaxError)
{
    const char* bad[] = {
        "changenick nickname=\"unterminated id=7",
        "x a=\"bad escape \\t\"",
        "x a=\"ends in backslash\\",
        "x a=word",
        "x a=12abc",
        "x a=",
        "x =1",
        "x a",
        "x a:b=1",
        "x a=[1,x]",
        "x a=[1,2",
        "x a=\"q\"b=1",
        "ping id=8 x=\"\xff\xfe\"",
        "x a=\"\xc0\xaf\"", // overlong encoding
    };
    // The line is shown on failure, as the loop goes on through the rest.
    for (const char* b : bad) {
        proto_line l;
        EXPECT_FALSE(parse_line(b, l)) << b;
    }
}

TEST(TtsimLine, BuildsQuotedTextsAndCutsBytesKeepingCharactersWhole)
{
    line_builder b("message");
    b.num("type", 1).text("content", "a\"b\\c\r\nd").list("ops", {1, 22}).text("empty", "");
    EXPECT_EQ(b.str(), R"(message type=1 content="a\"b\\c\r\nd" ops=[1,22] empty="")");
    proto_line l;
    // Reading the built line back must return the original text, so builder and parser agree on
    // the escapes.
    ASSERT_TRUE(parse_line(b.str(), l));
    EXPECT_EQ(l.get_text("content"), "a\"b\\c\r\nd");

    // Bytes are counted; a character that does not fit whole is left out.
    EXPECT_EQ(cut_bytes("caf\xc3\xa9\xe2\x98\xba!", 5), "caf\xc3\xa9");
    EXPECT_EQ(cut_bytes("caf\xc3\xa9\xe2\x98\xba!", 4), "caf");
    // "caf" is 3 bytes, the next character ends at 5 and the one after it at 8. A limit of 7
    // therefore falls back to 5, and 4 falls back to 3.
    EXPECT_EQ(cut_bytes("caf\xc3\xa9\xe2\x98\xba!", 7), "caf\xc3\xa9");
    EXPECT_EQ(cut_bytes("ab", 511), "ab");
    EXPECT_EQ(cut_bytes(std::string(600, 'x'), 511), std::string(511, 'x'));
}
