// SPDX-License-Identifier: GPL-3.0-or-later
// The command history across runs, in the real program on a pseudo-terminal.
#include "console/history.h"

#include <filesystem>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/process.h"

namespace {

std::string read_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A working folder with a configuration of one server that is not connected at start.
struct history_run : testing::Test {
    temp_dir dir;
    std::string history = dir.path() + "/config.history";

    void SetUp() override
    {
        std::ofstream(dir.path() + "/config.xml")
            << "<config><servers><server><name>Home</name><host>127.0.0.1</host><port>10333</port>"
               "</server></servers></config>";
    }
};

} // namespace

TEST(HistoryPath, BesideTheConfigurationNamedAfterIt)
{
    EXPECT_EQ(history_path_for("config.xml"), "config.history");
    EXPECT_EQ(history_path_for("/home/me/bots/work.conf.xml"), "/home/me/bots/work.conf.history");
    EXPECT_EQ(history_path_for("settings"), "settings.history");
    EXPECT_EQ(history_path_for("/etc.d/.corvanis"), "/etc.d/.corvanis.history");
}

TEST_F(history_run, KeepsTheLastThousandCommandsButNoAnswerAndNoPassword)
{
    {
        // An older file, readable by others, with more lines than are kept.
        std::ofstream out(history);
        for (int i = 0; i < history_limit + 5; ++i)
            out << "cmd" << i << "\n";
    }
    ::chmod(history.c_str(), 0644);

    pty_process p({CORVANIS_BIN}, dir.path());
    ASSERT_TRUE(p.wait_for("> "));
    p.type("version\r");
    ASSERT_TRUE(p.wait_for("> "));
    // A password on the line; the host resolves nowhere without asking a name server.
    p.type("server add New " + std::string(64, 'x') + ".invalid 1 bot hunter2\r");
    ASSERT_TRUE(p.wait_for("Do you wish to continue?"));
    p.type("no\r"); // an answer
    ASSERT_TRUE(p.wait_for("Would you like to change it?"));
    p.type("abort\r");
    ASSERT_TRUE(p.wait_for("> "));
    p.type("help quit\r");
    ASSERT_TRUE(p.wait_for("Command: quit"));
    p.type("quit\r");
    ASSERT_EQ(p.wait_exit(), 0) << p.screen();

    std::string want;
    for (int i = 8; i < history_limit + 5; ++i)
        want += "cmd" + std::to_string(i) + "\n";
    want += "version\nhelp quit\nquit\n";
    EXPECT_EQ(read_all(history), want);
    struct stat st{};
    ASSERT_EQ(::stat(history.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The next run recalls them: the arrow key up brings back the last commands.
    pty_process again({CORVANIS_BIN}, dir.path());
    ASSERT_TRUE(again.wait_for("> "));
    again.type("\x1b[A\x1b[A\r");
    EXPECT_TRUE(again.wait_for("Command: quit")) << again.screen();
    again.type("quit\r");
    EXPECT_EQ(again.wait_exit(), 0);
}
