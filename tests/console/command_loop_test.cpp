// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/command_loop.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "console/registry.h"
#include "support/scripted_console.h"

namespace {

// Reads one line, then faults outside any command.
class faulting_console : public scripted_console {
public:
    faulting_console() : scripted_console({"nosuch"}) {}
    read_result read_line() override
    {
        // The first call sees reads at 0 and returns an unknown command, so the loop has already
        // dispatched once when the second call throws.
        if (reads++ == 0)
            return {"nosuch", ""};
        throw std::runtime_error("the loop broke");
    }
};

} // namespace

TEST(CommandLoopDeathTest, FaultOutsideACommandShutsDownAndExitsWithThree)
{
    // The threadsafe style runs the test binary again for the child, so it doesn't inherit a fork
    // of a threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            faulting_console con;
            console_cmd([] { fprintf(stderr, "shutdown ran\n"); });
        },
        testing::ExitedWithCode(3), "PANIC the loop broke\nshutdown ran\n");
}

TEST(CommandLoop, RunsCommandsUntilInputEnds)
{
    // Empty and blank lines produce no output, and the unknown name is reported in lower case.
    scripted_console con({"", "NoSuch  x", "  "});
    console_cmd([] {});
    EXPECT_EQ(con.out, (std::vector<std::string>{
                           "The command nosuch doesn't exist.\r\nFor a list of available commands, type \"help\"."}));
    // Three scripted lines, plus the read that finds the input ended.
    EXPECT_EQ(con.reads, 4);
}
