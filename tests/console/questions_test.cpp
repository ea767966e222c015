// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/questions.h"

#include <gtest/gtest.h>

#include "support/scripted_console.h"

TEST(Prompt, AbortInAnyCaseIsAnErrorOtherTextIsReturned)
{
    // Each call takes one entry. Only a line that is "abort" as a whole cancels: "abort now" is
    // ordinary text, and an empty line is a valid answer here.
    scripted_console con({"Abort", "abort now", ""});
    read_result r = console_read_prompt("Name?\r\n");
    EXPECT_EQ(r.err, kPromptAborted);
    // The question keeps its own line end and gets another before the hint, hence the doubled
    // "\r\n".
    EXPECT_EQ(con.out, (std::vector<std::string>{"Name?\r\n\r\nEnter abort to cancel.", "Aborted."}));
    r = console_read_prompt("Name?");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.line, "abort now");
    r = console_read_prompt("Name?");
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.line, "");
    r = console_read_prompt("Name?"); // script ran out: the read fails
    EXPECT_EQ(r.err, kInputInterrupted);
}

TEST(Confirm, AnswersAndRetries)
{
    struct {
        std::vector<std::string> answers;
        bool answer, aborted;
        // A rejected answer costs one more read: "yes please", "" and "y" take three. With no
        // answers at all, the single failed read counts too and gives aborted.
        int reads;
    } cases[] = {
        {{"y"}, true, false, 1},       {{"Y"}, true, false, 1},  {{"yes"}, true, false, 1},
        {{"YeS"}, true, false, 1},     {{"n"}, false, false, 1}, {{"NO"}, false, false, 1},
        {{"ABORT"}, false, true, 1},   {{}, false, true, 1},     {{"yes please", "", "y"}, true, false, 3},
    };
    for (const auto& c : cases) {
        scripted_console con(c.answers);
        confirm_result r = console_read_confirm("Continue?\r\n");
        EXPECT_EQ(r.answer, c.answer);
        EXPECT_EQ(r.aborted, c.aborted);
        EXPECT_EQ(con.reads, c.reads);
    }
}

TEST(Confirm, NoticesStandBeforeTheQuestion)
{
    // Two rejected answers give three askings; "abort" then ends the loop.
    scripted_console con({"yes please", "", "abort"});
    console_read_confirm("Continue?\r\n");
    // Each asking is one write. The question starts with "\r\n" every time, so a notice put in
    // front of it gets a line of its own.
    EXPECT_EQ(con.out, (std::vector<std::string>{
                           "\r\nContinue?\r\nEnter yes, no, or abort to cancel.",
                           "Invalid entry.\r\nContinue?\r\nEnter yes, no, or abort to cancel.",
                           "An empty value isn't supported.\r\nContinue?\r\nEnter yes, no, or abort to cancel.",
                           "Aborted.",
                       }));
}

TEST(Confirm, OnlyTheProgramsOwnLeadingBelBeeps)
{
    // Asked again after "x", so the notice comes first both times.
    scripted_console con({"x", "n"});
    // The 1 is the number of leading bytes written as they are: the first bel stays raw, while the
    // one after "Beep" is escaped.
    console_read_confirm("\aBeep\a?\r\n", 1);
    EXPECT_EQ(con.out, (std::vector<std::string>{
                           "\r\n\aBeep" + console_escape("\a") + "?\r\nEnter yes, no, or abort to cancel.",
                           "Invalid entry.\r\n\aBeep" + console_escape("\a") + "?\r\nEnter yes, no, or abort to cancel.",
                       }));
}

TEST(Menu, HidesEmptyEntriesButKeepsTheirNumbers)
{
    // 0 and 4 fall outside 1 to 3 and "word" is no number, so each repeats the list. The hidden
    // entry 2 can still be chosen.
    scripted_console con({"0", "4", "word", "", "2"});
    menu_result r = console_read_menu("Pick one:\r\n", {"alpha", "", "gamma"});
    // The index counts from zero, so the typed 2 gives 1.
    EXPECT_EQ(r.index, 1);
    EXPECT_FALSE(r.aborted);
    const std::string list = "Pick one:\r\n[1]: alpha\r\n[3]: gamma\r\nEnter abort to cancel.";
    EXPECT_EQ(con.out, (std::vector<std::string>{
                           list,
                           "Invalid selection.\r\n" + list,
                           "Invalid selection.\r\n" + list,
                           "Invalid selection.\r\n" + list,
                           "An empty value isn't accepted.\r\n" + list,
                       }));
}

TEST(Menu, SignsAbortAndEmptyMenus)
{
    {
        // A leading plus sign is accepted: "+3" is entry 3, index 2.
        scripted_console con({"+3"});
        EXPECT_EQ(console_read_menu("P\r\n", {"a", "b", "c"}).index, 2);
    }
    {
        scripted_console con({"aBoRt"});
        menu_result r = console_read_menu("P\r\n", {"a"});
        EXPECT_TRUE(r.aborted);
        EXPECT_EQ(r.index, -1);
        EXPECT_EQ(con.out.back(), "Aborted.");
    }
    {
        scripted_console con;
        EXPECT_TRUE(console_read_menu("P\r\n", {"a"}).aborted); // input ended
    }
    {
        // A menu without entries aborts before it writes or reads anything, so the scripted "1"
        // stays unused.
        scripted_console con({"1"});
        menu_result r = console_read_menu("P\r\n", {});
        EXPECT_TRUE(r.aborted);
        EXPECT_TRUE(con.out.empty());
        EXPECT_EQ(con.reads, 0);
    }
}

TEST(Console, WriteDropsOneTrailingLineEnd)
{
    // Four writes leave two entries: text that is empty, or becomes empty once its line end is
    // dropped, isn't written. "two" loses just one of its two line ends.
    scripted_console con;
    console_write("Logged in.\r\n");
    console_write("\r\n");
    console_write("");
    console_write("two\r\n\r\n");
    EXPECT_EQ(con.out, (std::vector<std::string>{"Logged in.", "two\r\n"}));
}

TEST(Console, BackspacesInPlainInput)
{
    // A backspace removes a whole character, so both bytes of "\xc3\xa9" go, and it does nothing
    // at the start. Each invalid byte becomes its own U+FFFD, which one backspace also removes.
    // The split literals keep a following "b" out of the hex escape.
    struct {
        std::string in, out;
    } cases[] = {
        {"ab\bc", "ac"},
        {"\b\bx", "x"},
        {"\xc3\xa9\b", ""},
        {"", ""},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
        {"a\xff\b", "a"},
        {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"}, // overlong form
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stringFormatWithBS(c.in), c.out);
}

TEST(Console, ControlCharactersFromOutsideAreShownEscaped)
{
    // Tab and line ends pass unchanged. Byte 0x80 is escaped when it stands alone but kept inside
    // the valid sequence "\xe2\x82\x80"; U+00A0 lies just past the C1 range and is kept too. The
    // explicit length 4 carries the NUL into the string.
    struct {
        std::string in, out;
    } cases[] = {
        {"plain\ttext\r\nnext", "plain\ttext\r\nnext"},
        {"\x1b[2J\x07", "\\x1b[2J\\x07"},
        {std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"\xc2\x9b" "31m", "\\u009b31m"},                 // C1 control as UTF-8
        {"\x9b" "31m \x80", "\\x9b31m \\x80"},             // stray bytes an 8-bit terminal reads as C1
        {"\xe2\x82\x80 \xc2\xa0 \xf0\x9f\x98\x80 \xff", "\xe2\x82\x80 \xc2\xa0 \xf0\x9f\x98\x80 \xff"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(console_escape(c.in), c.out);

    // Plain text is taken several bytes at a time: a byte to escape is found at any offset.
    for (int b = 0; b < 256; ++b) {
        const std::string one(1, static_cast<char>(b));
        for (size_t at = 0; at < 17; ++at) {
            // The text is always 18 bytes, with the tested byte moving from offset 0 to 16. Its
            // neighbours are ASCII, so a byte from 0x80 up can't join them into a valid sequence
            // and must come out as it does alone.
            const std::string before(at, 'a'), after(17 - at, 'z');
            EXPECT_EQ(console_escape(before + one + after), before + console_escape(one) + after)
                << "byte " << b << " at " << at;
        }
    }

    scripted_console con;
    // The 9 covers "\a[Home]: " exactly, so the bel before "evil" is the first byte to be escaped.
    console_write("\a[Home]: \aevil\x1b]0;title\a", 9);
    EXPECT_EQ(con.out.back(), "\a[Home]: \\x07evil\\x1b]0;title\\x07");
}
