// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/registry.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "commands/table.h"
#include "console/command_loop.h"

TEST(Registry, FirstRegistrationWinsAndNamesStaySorted)
{
    Commands reg;
    std::string seen;
    reg.Add("zeta", [&](const std::string& p) { seen = "zeta1 " + p; });
    reg.Add("alpha", [&](const std::string&) { seen = "alpha"; });
    reg.Add("zeta", [&](const std::string&) { seen = "zeta2"; });
    reg.Add("Beta", [&](const std::string&) {});
    // Uppercase letters have lower byte values than lowercase ones, so "Beta" precedes "alpha";
    // the second "zeta" adds no entry.
    EXPECT_EQ(reg.Names(), (std::vector<std::string>{"Beta", "alpha", "zeta"})); // byte order
    EXPECT_TRUE(reg.Exec("zeta", " x"));
    // The two spaces show that the parameter reaches the handler untouched: the handler's own
    // "zeta1 " is followed by the " x" given to Exec. A "zeta2" here would mean that the later
    // registration had replaced the first.
    EXPECT_EQ(seen, "zeta1  x");
    // Exec compares names exactly as registered; typed words match in any case because
    // command_split lowers them first.
    EXPECT_FALSE(reg.Exec("ZETA", ""));
}

TEST(Registry, HelpTextLayout)
{
    Commands reg;
    reg.AddHelp("quit", {"Leaves."});
    reg.AddHelp("quit", {"Second help is ignored."});
    reg.AddHelp("none", {});
    reg.AddHelp("join", {"Joins.", "join\r\nPrompts.", "join /\r\nRoot."});
    EXPECT_EQ(reg.HelpText("quit"), "Command: quit\r\nDescription: Leaves.");
    EXPECT_EQ(reg.HelpText("none"), "");
    // The first text becomes the description and the rest follow under "Examples:", a heading left
    // out when there is only one text, as for "quit". Line breaks stand between parts, with none
    // at the end.
    EXPECT_EQ(reg.HelpText("join"), "Command: join\r\nDescription: Joins.\r\nExamples:\r\njoin\r\nPrompts.\r\njoin /\r\nRoot.");
}

TEST(Registry, FaultInCommandIsReportedAndContained)
{
    Commands reg;
    reg.Add("boom", [](const std::string&) { throw std::runtime_error("kaput"); });
    testing::internal::CaptureStderr();
    // An unknown name also gives false, so only the captured stderr text proves that the handler
    // ran and threw.
    EXPECT_FALSE(reg.Exec("boom", ""));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PANIC kaput\n");
}

TEST(Registry, OnlyBuiltCommandsAreRegistered)
{
    Commands reg;
    commands_register(reg);
    // The comparison is exact, so adding or removing a command means editing this list, with each
    // name at its place in byte order.
    EXPECT_EQ(reg.Names(), (std::vector<std::string>{
        "account", "accounts", "active", "automove", "autosub", "autosubs", "autosubscriptions", "ban", "bans", "broadcast", "channel", "channels", "clear", "conf", "config", "configure", "connect",
        "debug", "deletefile", "deop", "disconnect", "download", "exit", "files", "help", "join", "kick", "leave", "login", "logout", "message", "move", "nick", "op",
        "ping", "properties", "quit", "raw", "server", "servers", "stats", "status", "sub", "subs", "subscriptions", "unban", "upload", "version", "vlist", "who"}));
    EXPECT_EQ(reg.HelpText("exit"), "Command: exit\r\nDescription: Same as the quit command.");
}

TEST(CommandLoop, SplitsAtTheFirstSpace)
{
    struct {
        const char* line;
        const char* word;
        const char* param;
    } cases[] = {{"HELP", "help", ""},
                 {"message  hi there", "message", " hi there"},
                 {"Quit now please", "quit", "now please"},
                 {"ÜBER x", "über", "x"}};
    for (const auto& c : cases) {
        std::string w, p;
        // Only the first space is dropped: "message  hi there" keeps its second space in the
        // parameter. The word is lowered beyond ASCII too, as "ÜBER" shows.
        command_split(c.line, w, p);
        EXPECT_EQ(w, c.word);
        EXPECT_EQ(p, c.param);
    }
}
