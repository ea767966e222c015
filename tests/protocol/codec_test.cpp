// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/codec.h"

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

namespace {

using table = std::map<std::string, std::string>;

// Copies the keys and values, so the result can be compared after the table has changed. Of two
// equal keys emplace keeps the first, so a table that hands out a key twice shows up in a
// comparison of sizes, not here.
table as_map(const tt_params& p)
{
    table m;
    p.for_each([&](std::string_view k, std::string_view v) { m.emplace(k, v); });
    return m;
}

// Looks for the data beside this source file through __FILE__, so the source tree must still be
// where it was compiled. A file that cannot be opened gives an empty list, which the caller has to
// check.
std::vector<std::string> server_lines()
{
    // Binary mode keeps the bytes of each line as they were stored.
    std::ifstream in(std::filesystem::path(__FILE__).parent_path() / "data" / "server_lines.txt", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(Codec, SplitsLinesIntoCommandAndParameters)
{
    using namespace std::string_literals;
    // The flag complete is false when the parser stopped before the end of the line. The lines are
    // std::string because one case holds zero bytes, which would cut a C string short.
    struct {
        std::string line;
        std::string cmd;
        table params;
        bool complete;
    } cases[] = {
        {"ok", "ok", {}, true},
        {"loggedout", "loggedout", {}, true},
        {R"(teamtalk userid=5 servername="My \"best\" server" maxusers=1000 protocol="5.1")", "teamtalk",
         {{"userid", "5"}, {"servername", "My \"best\" server"}, {"maxusers", "1000"}, {"protocol", "5.1"}}, true},
        // Wire text \\n is a backslash and n; \n is a line feed.
        {R"(x a="\\n" b="\n" c="" d="\r\\\"")", "x", {{"a", "\\n"}, {"b", "\n"}, {"c", ""}, {"d", "\r\\\""}}, true},
        {"x a=\"^\there ü ☺\"", "x", {{"a", "^\there ü ☺"}}, true},
        {"x a=\"\xff\xfe\" b=\"nul\0byte\"\0"s, "x", {{"a", "\xff\xfe"}, {"b", "nul\0byte"s}}, false},
        {"x key=-7 ops=[1,-2,+3,;<=>?./:] none=[]", "x", {{"key", "-7"}, {"ops", "[1,-2,+3,;<=>?./:]"}, {"none", "[]"}},
         true},
        {"x a=1 a=2 b=3 a=4", "x", {{"a", "4"}, {"b", "3"}}, true},
        {"x Key.Name_2-b=1 key.name_2-b=2", "x", {{"Key.Name_2-b", "1"}, {"key.name_2-b", "2"}}, true},
        {"x a_key_longer_than_sixteen=1 a_key_longer_than_sixteen_too=2 z=3", "x",
         {{"a_key_longer_than_sixteen", "1"}, {"a_key_longer_than_sixteen_too", "2"}, {"z", "3"}}, true},
        // A text that holds what looks like parameters stays one value.
        {R"(x content="b=1 c=\"2\"" d=3)", "x", {{"content", "b=1 c=\"2\""}, {"d", "3"}}, true},
        // Parameters are separated by exactly one character, whichever it is.
        {"x a=1,b=2", "x", {{"a", "1"}, {"b", "2"}}, true},
        {"x a=\"q\"\tb=[]", "x", {{"a", "q"}, {"b", "[]"}}, true},
        // At text that is not a parameter the parser stops and keeps what it has read.
        {"x key=12abc next=5", "x", {{"key", "12"}}, false},
        {"x a=1  b=2", "x", {{"a", "1"}}, false},
        {"x a=1 word b=2", "x", {{"a", "1"}}, false},
        {"x a=bare b=2", "x", {}, false},
        {"x a=1 ", "x", {{"a", "1"}}, false},
        {"x ", "x", {}, false},
        {"x =1 b=2", "x", {}, false},
        {"x a b=2", "x", {}, false},
        {"x a=- b=2", "x", {}, false},
        {"x a=1 ä=2", "x", {{"a", "1"}}, false},
        {R"(x a=1 b="unterminated c=3)", "x", {{"a", "1"}}, false},
        {R"(x a=1 b="ends in backslash\)", "x", {{"a", "1"}}, false},
        {R"(x a=1 b="bad \q escape" c=3 d=4)", "x", {{"a", "1"}}, false},
        {"x a=1 b=[1 2] c=3", "x", {{"a", "1"}}, false},
        {"x a=1 b=[1,x] c=3", "x", {{"a", "1"}}, false},
        {"x a=1 b=[1,2 c=3", "x", {{"a", "1"}}, false},
        {"x a==1", "x", {}, false},
        // Key characters end at the first byte outside them, wherever it falls in a long key.
        {"x key_of_fifteen=1 key_of_sixteen_=2 key_of_seventeen=3", "x",
         {{"key_of_fifteen", "1"}, {"key_of_sixteen_", "2"}, {"key_of_seventeen", "3"}}, true},
        {"x AZaz09._-=1", "x", {{"AZaz09._-", "1"}}, true},
        {"x a@=1", "x", {}, false},
        {"x a[=1", "x", {}, false},
        {"x a`=1", "x", {}, false},
        {"x a{=1", "x", {}, false},
        {"x a/=1", "x", {}, false},
        {"x a:=1", "x", {}, false},
        {"x a_key_of_twenty_bytes\x80=1", "x", {}, false},
        {"x a_key_running_to_the_end", "x", {}, false},
        // Escapes after a long plain text move the rest of it in place.
        {R"(x a="a plain text of some length, then \"quoted\" and a \\ at last" b=2)", "x",
         {{"a", "a plain text of some length, then \"quoted\" and a \\ at last"}, {"b", "2"}}, true},
    };
    // A bare value ends where its own characters end, and the next byte counts as the separator.
    // In "x key=12abc next=5" the value is 12, "a" is taken as the separator, and "bc" is followed
    // by a space instead of "=", so parsing stops with key kept. A separator at the very end also
    // leaves the line incomplete, since a parameter must follow it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(teamtalk_get_cmd(c.line), c.cmd);
        tt_params p = teamtalk_get_params(c.line);
        EXPECT_EQ(as_map(p), c.params);
        EXPECT_EQ(p.complete(), c.complete);
        // Counts distinct keys: "a=1 a=2 b=3 a=4" gives 2. This also catches a repeated key that
        // the map would hide.
        EXPECT_EQ(p.size(), c.params.size());
    }
}

TEST(Codec, LaterValueOfARepeatedKeyWinsInTablesOfAnySize)
{
    // Short keys, and long ones that share their first 8 bytes; with the last repeat, the shared ones
    // make 24 and 25 parameters, on both sides of the size where lookups change from hashing to sorting.
    const struct {
        std::string stem;
        int keys, rounds;
    } cases[] = {{"key", 3, 3}, {"key", 40, 3}, {"shared_prefix_", 23, 1}, {"shared_prefix_", 24, 1}};
    for (const auto& [stem, keys, rounds] : cases) {
        SCOPED_TRACE(stem + " " + std::to_string(keys));
        std::string line = "x";
        // Each round writes every key again with the round's number. With 3 keys and 3 rounds the
        // line holds 9 parameters plus the final one, and the keys other than the first must end
        // at 2.
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < keys; ++k)
                line += " " + stem + std::to_string(k) + "=" + std::to_string(round);
        }
        line += " " + stem + "0=\"last\"";
        tt_params p = teamtalk_get_params(line);
        EXPECT_EQ(p.size(), static_cast<std::size_t>(keys));
        EXPECT_EQ(p.text(stem + "0"), "last");
        for (int k = 1; k < keys; ++k)
            EXPECT_EQ(p.text(stem + std::to_string(k)), std::to_string(rounds - 1)) << k;
        // The bare stem is a prefix of every key and the other name is one past the last, so a
        // lookup that compares only the beginning would find them wrongly.
        EXPECT_FALSE(p.contains(stem));
        EXPECT_FALSE(p.contains(stem + std::to_string(keys)));

        tt_params copy;
        {
            // The original is destroyed before the copy is read, so the copy must not point into
            // storage that belonged to it.
            tt_params original = teamtalk_get_params(line);
            copy = original;
        }
        EXPECT_EQ(as_map(copy), as_map(p));
    }
}

// A reused table must read exactly like a fresh one: nothing of an earlier, longer, sorted or broken
// line may show through, and a moved-from table must still take a new line.
TEST(Codec, ATableParsedIntoAgainForgetsTheLineBefore)
{
    // Forty keys with values of 50 bytes make this table larger than any of the lines that follow,
    // so leftovers would have room to remain.
    std::string big = "x";
    for (int k = 0; k < 40; ++k)
        big += " key" + std::to_string(k) + "=\"" + std::string(50, 'v') + "\"";
    const char* lines[] = {
        "adduser userid=7 nickname=\"A \\\"b\\\"\" chanid=2",
        "ok",
        R"(x a=1 b="unterminated)",
        "loggedin userid=1 key0=5 operators=[1,2]",
        "removeuser userid=3 chanid=4",
    };
    tt_params reused;
    // The second round starts from a table that has been moved from and filled again, which the
    // first round cannot cover.
    for (int round = 0; round < 2; ++round) {
        teamtalk_get_params(big, reused);
        EXPECT_EQ(reused.size(), 40u);
        for (const char* l : lines) {
            teamtalk_get_params(l, reused);
            const tt_params fresh = teamtalk_get_params(l);
            EXPECT_EQ(as_map(reused), as_map(fresh)) << l;
            EXPECT_EQ(reused.complete(), fresh.complete()) << l;
            // This key occurs only in the long line, so finding it means that an old entry
            // survived.
            EXPECT_FALSE(reused.contains("key1")) << l;
        }
        // The last line parsed above has chanid=4, so the new owner must hold that value while the
        // emptied table takes another line.
        tt_params moved = std::move(reused);
        EXPECT_EQ(moved.text("chanid"), "4");
        teamtalk_get_params("x chanid=9", reused);
        EXPECT_EQ(reused.text("chanid"), "9");
    }
}

// The text alone cannot tell an empty value from a missing key, as both read as "". Code that
// cares has to ask contains. An empty name matches nothing.
TEST(Codec, MissingAndEmptyValuesDiffer)
{
    tt_params p = teamtalk_get_params(R"(x a="" b=1)");
    EXPECT_TRUE(p.contains("a"));
    EXPECT_EQ(p.text("a"), "");
    EXPECT_FALSE(p.contains("c"));
    EXPECT_EQ(p.text("c"), "");
    EXPECT_FALSE(p.contains(""));
}

// The second half of the result tells a real 0 from a failure, which also gives 0. The whole value
// must be a number, so "5.1", " 1" and "1-" fail, while quotes around a number make no difference.
// The limits are those of 64 bits: g is the largest value and passes, h is one more and fails, and
// j is the smallest and passes.
TEST(Codec, ReadsIntegers)
{
    tt_params p = teamtalk_get_params(
        R"(x a=5 b=-7 c="42" d="5.1" e=[1] f="+3" g=9223372036854775807 h=9223372036854775808 i="" j=-9223372036854775808 k=007 l=" 1" m=123456789012345678 n=-1234567890123456789 o="-" p="1-")");
    struct {
        const char* key;
        long long value;
        bool ok;
    } cases[] = {{"a", 5, true},  {"b", -7, true}, {"c", 42, true}, {"d", 0, false},
                 {"e", 0, false}, {"f", 3, true},  {"g", 9223372036854775807LL, true},
                 {"h", 0, false}, {"i", 0, false}, {"j", -9223372036854775807LL - 1, true},
                 {"k", 7, true},  {"l", 0, false}, {"m", 123456789012345678LL, true},
                 {"n", -1234567890123456789LL, true}, {"o", 0, false}, {"p", 0, false},
                 {"missing", 0, false}, {"", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(teamtalk_param_int(p, c.key), std::make_pair(c.value, c.ok));
    }
}

// Elements that are empty or not numbers are skipped and the others kept, so [1,,2] and "[1,x,2]"
// both give 1 and 2. Without both brackets there is no list at all: 5 and "[7" give nothing. A
// quoted list reads like a bare one, as "[8]" shows.
TEST(Codec, ReadsIntegerLists)
{
    tt_params p = teamtalk_get_params(
        R"(x a=[1,2,3] b=[] c=[1,,2] d="[1,x,2]" e=5 f=[+4,-5,] g=[;] h="[7" i="[8]")");
    struct {
        const char* key;
        std::vector<long long> list;
    } cases[] = {{"a", {1, 2, 3}}, {"b", {}},  {"c", {1, 2}}, {"d", {1, 2}}, {"e", {}}, {"f", {4, -5}},
                 {"g", {}},        {"h", {}},  {"i", {8}},    {"missing", {}}, {"", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(teamtalk_param_list(p, c.key), c.list);
    }
}

// The arguments alternate between name and value, and a last name without a value is dropped.
// Whole numbers and lists go bare and other values are quoted. 9223372036854775808 is quoted
// because it no longer fits in 64 bits, and an empty value is written as "" so that the parameter
// stays present.
TEST(Codec, BuildsLines)
{
    struct {
        std::string line;
        std::string want;
    } cases[] = {
        {teamtalk_format_cmd("join", {"chanid", "3", "password", ""}), R"(join chanid=3 password="")"},
        {teamtalk_format_cmd("leave", {}), "leave"},
        {teamtalk_format_cmd("message", {"content", "a\r\nb \"q\" \\"}), R"(message content="a\r\nb \"q\" \\")"},
        {teamtalk_format_cmd("x", {"a", "007", "b", "5.1", "c", "[1,2]", "d", "-0", "e", "[]"}),
         R"(x a=007 b="5.1" c=[1,2] d=-0 e=[])"},
        // Only what the line grammar reads as a bare value goes bare; the rest cannot break the line.
        {teamtalk_format_cmd("x", {"a", "+5", "b", "[x] type=3 [y]", "c", "[1 2]", "d", "9223372036854775808"}),
         R"(x a="+5" b="[x] type=3 [y]" c="[1 2]" d="9223372036854775808")"},
        {teamtalk_format_cmd("x", {"a", "1", "dangling"}), "x a=1"},
        {teamtalk_format_cmd("x", std::vector<std::string>{"k", "v w", "n", "12"}), R"(x k="v w" n=12)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.line, c.want);
}

TEST(Codec, BuiltLinesReadBackExactly)
{
    using namespace std::string_literals;
    // Each value could upset a line if written out raw: quotes, lone backslashes, line ends, a
    // zero byte, or text that imitates further parameters. The last one would add a parameter y if
    // its quotes were not escaped.
    const std::string values[] = {"",        "a b",  "q\"",           "\\",         "\\n",     "\r\n",
                                  "007",     "-12",  "[1,2]",         "[a b] c=1",  "+5",      "tab\t^ü",
                                  "nul\0x"s, "\xff", "trailing\\",    "\\\"",       "x\" y=\"2"};
    for (const std::string& v : values) {
        SCOPED_TRACE(v);
        // The second parameter shows whether the first ended where it should: a value that ran on
        // or broke off would lose or change it.
        std::string line = teamtalk_format_cmd("cmd", {"v", v, "after", "1"});
        // A raw line end inside a value would split one command into two, so both characters must
        // appear as escapes.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        tt_params p = teamtalk_get_params(line);
        EXPECT_TRUE(p.complete());
        EXPECT_EQ(p.text("v"), v);
        EXPECT_EQ(p.text("after"), "1");
        EXPECT_EQ(teamtalk_format_from_param(teamtalk_format_to_param(v)), v);
    }
}

// Reads from left to right and never looks again at what it has produced. In \\n the first two
// characters give one backslash and the n stays a plain letter. Two separate replacements, one
// after the other, could turn that n into a line feed.
TEST(Codec, ReplacesEscapesInOnePass)
{
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {R"(\\n)", R"(\n)"},           // the produced backslash does not start a new escape
        {R"(\n\r\"\\)", "\n\r\"\\"},   //
        {R"(a\)", R"(a\)"},            // lone backslash at the end
        {R"(\x\)", R"(\x\)"},          // unknown escape kept whole
        {R"(\\\n)", "\\\n"},           //
        {"plain", "plain"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(teamtalk_format_from_param(c.in), c.out) << c.in;
    // A tab has no escape of its own and goes through as it is.
    EXPECT_EQ(teamtalk_format_to_param("\\\"\r\n\t"), R"(\\\"\r\n)" "\t");
}

TEST(Codec, TrimsWhiteSpaceAtBothEndsOfALine)
{
    // Only the ends are trimmed. Some locales count 0x85 and 0xa0 as white space, but in UTF-8
    // they are also the last bytes of characters: "à" is C3 A0, and trimming would leave half of
    // it.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"ok\r\n", "ok"},
        {" \t\v\fend id=1 \r\n", "end id=1"},
        {"a \t b", "a \t b"},
        {"\r\n", ""},
        {"", ""},
        {"\x85x\xa0", "\x85x\xa0"}, // bytes of UTF-8 characters are no white space
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(teamtalk_trim_line(in), out) << in;
}

// Very long or broken input must still end with a correct table: 10000 different keys, one key
// 10000 times, values of a megabyte, and lines that never close. Lookups or repeats that cost a
// walk through all entries would show up here as a slow test.
TEST(Codec, HostileLinesGiveAResult)
{
    std::string many = "x";
    for (int i = 0; i < 10000; ++i)
        many += " k" + std::to_string(i) + "=" + std::to_string(i);
    tt_params p = teamtalk_get_params(many);
    EXPECT_EQ(p.size(), 10000u);
    EXPECT_TRUE(p.complete());
    EXPECT_EQ(teamtalk_param_int(p, "k9999"), std::make_pair(9999LL, true));

    std::string same = "x";
    for (int i = 0; i < 10000; ++i)
        same += " k=" + std::to_string(i);
    p = teamtalk_get_params(same);
    // All the repeats fall together into one entry that holds the last value.
    EXPECT_EQ(p.size(), 1u);
    EXPECT_EQ(p.text("k"), "9999");

    std::string big(1 << 20, 'v');
    p = teamtalk_get_params("x a=\"" + big + "\" b=[" + std::string(1 << 20, '1') + "]");
    EXPECT_EQ(p.text("a"), big);
    // The list keeps its brackets as part of the text, hence the 2 extra bytes.
    EXPECT_EQ(p.text("b").size(), (1u << 20) + 2);

    // The broken parameter is left out altogether, while the one read before it stays.
    p = teamtalk_get_params("x a=1 b=\"" + big); // unterminated
    EXPECT_EQ(p.size(), 1u);
    EXPECT_FALSE(p.complete());
    // The backslashes pair up as escapes up to the end of the line, so no closing quote is found
    // and nothing is stored.
    p = teamtalk_get_params("x a=\"" + std::string(1 << 20, '\\')); // an even run of escapes, never closed
    EXPECT_TRUE(p.empty());
    // The first byte after the space is already "=", which leaves an empty key, so parsing stops
    // at once.
    p = teamtalk_get_params("x " + std::string(1 << 20, '='));
    EXPECT_TRUE(p.empty());
}

// Real lines of a TeamTalk 5 server.
TEST(Codec, ReadsCapturedServerLines)
{
    tt_params p = teamtalk_get_params(
        R"(teamtalk userid=1 servername="TT Test Server" maxusers=1000 maxiplogins=0 usertimeout=60 protocol="5.14")");
    EXPECT_EQ(p.text("servername"), "TT Test Server");
    EXPECT_EQ(teamtalk_param_int(p, "usertimeout"), std::make_pair(60LL, true));
    EXPECT_EQ(p.text("protocol"), "5.14");
    // A version such as "5.14" is text; it must not be read as the number 5.
    EXPECT_FALSE(teamtalk_param_int(p, "protocol").second);

    p = teamtalk_get_params(
        R"(accepted userid=1 nickname="Boss" ipaddr="127.0.0.1" username="admin" password="adminpass" usertype=2 userrights=15990783 userdata=0 note="administrator" audiocodeclimit=0 cmdflood=[0,0] modifiedtime=0 lastlogin=0)");
    EXPECT_EQ(p.size(), 13u);
    EXPECT_EQ(teamtalk_param_int(p, "userrights").first, 15990783);
    EXPECT_EQ(teamtalk_param_list(p, "cmdflood"), (std::vector<long long>{0, 0}));

    p = teamtalk_get_params(
        R"(messagedeliver type=1 srcuserid=2 content="quote \" backslash \\ newline \n end; café ☺" more=0 destuserid=1)");
    // The input is a raw string, so its backslashes are wire bytes. The expected text is an
    // ordinary literal with the decoded quote, backslash and line feed.
    EXPECT_EQ(p.text("content"), "quote \" backslash \\ newline \n end; café ☺");
    EXPECT_EQ(teamtalk_param_int(p, "destuserid").first, 1);

    p = teamtalk_get_params(R"(error number=1002 message="Command is missing a parameter" param="nickname")");
    EXPECT_EQ(p.text("param"), "nickname");

    p = teamtalk_get_params(
        R"(updatechannel chanid=6 name="AliceRoom" password="pw" oppassword="" protected=1 topic="alice temp" operators=[2] diskquota=10000000 maxusers=1000 type=0 userdata=0 audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] audiocfg=[0,0] voicetot=0 mediafiletot=0)");
    EXPECT_EQ(teamtalk_param_list(p, "operators"), (std::vector<long long>{2}));
    EXPECT_EQ(teamtalk_param_list(p, "audiocodec").size(), 12u);
    // The value is empty on the wire, yet the parameter counts as sent.
    EXPECT_TRUE(p.contains("oppassword"));

    p = teamtalk_get_params("kicked kickerid=1");
    // The line has no chanid, and the false tells this apart from a channel id of 0.
    EXPECT_EQ(teamtalk_param_int(p, "chanid"), std::make_pair(0LL, false));

    std::vector<std::string> lines = server_lines();
    // Without this check a missing data file would give no lines, and the loop below would pass
    // without testing anything.
    ASSERT_GT(lines.size(), 200u);
    for (const std::string& line : lines) {
        tt_params all = teamtalk_get_params(line);
        EXPECT_TRUE(all.complete()) << line;
        // A space must come before the first parameter, so a line has parameters exactly when it
        // contains a space.
        EXPECT_EQ(all.empty(), line.find(' ') == std::string::npos) << line;
    }
}
