// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/completion.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/live_commands_fixture.h"
#include "commands/select_fixture.h"
#include "commands/table.h"
#include "console/registry.h"
#include "support/temp_dir.h"

namespace {

struct completion_case {
    std::string line;
    std::vector<std::string> lines; // the lines each offered word makes, in any order
};

// The whole lines the completion offers for `line`, sorted.
std::vector<std::string> completed(const std::string& line)
{
    console_completion r = complete_command_line(line);
    std::vector<std::string> out;
    for (const auto& w : r.words)
        out.push_back(line.substr(0, r.start) + w);
    std::sort(out.begin(), out.end());
    return out;
}

void expect_cases(const std::vector<completion_case>& cases)
{
    for (auto c : cases) {
        std::sort(c.lines.begin(), c.lines.end());
        EXPECT_EQ(completed(c.line), c.lines) << "line: " << c.line;
    }
}

struct CompletionNames : seltest::with_config {
    void SetUp() override
    {
        with_config::SetUp();
        if (!commands.Has("message"))
            commands_register(commands);
        for (const char* name : {"Home", "Public 1", "public2", "Two  Spaces", "Ends\"", "Trail "})
            add_server(name);
    }
};

} // namespace

TEST(Completion, EveryRegisteredCommandHasARow)
{
    Commands reg;
    commands_register(reg);
    for (const auto& name : reg.Names())
        EXPECT_TRUE(completion_covers(name)) << name;
}

TEST_F(CompletionNames, CommandsWordsAndServerNames)
{
    expect_cases({
        {"", commands.Names()},
        {"CON", {"conf", "config", "configure", "connect"}},
        {"  HE", {"  help"}},
        {"help QU ex", {"help QU exit"}},
        {"nosuch x", {}},
        {"raw x", {}},
        {"nick x", {}},
        // A command's own words, ignoring case; a synonym only when no main word fits.
        {"DEBUG O", {"DEBUG on", "DEBUG off"}},
        {"debug dis", {"debug disable"}},
        {"server de", {"server del"}},
        {"server dele", {"server delete"}},
        {"config T", {"config timestamp"}},
        {"config timestamp Y", {"config timestamp yes"}},
        {"config nick x", {}},
        {"config P", {"config progress"}},
        {"config progress r", {"config progress redrawn"}},
        {"status a", {"status away"}},
        {"status away b", {}},
        // Lists of names: quoted where the name holds a space; names no quoting keeps are left out.
        {"connect pu", {"connect \"Public 1\"", "connect public2"}},
        {"connect home \"PUB", {"connect home \"Public 1\"", "connect home \"public2\""}},
        {"login \"public 1\" P", {"login \"public 1\" \"Public 1\"", "login \"public 1\" public2"}},
        {"logout t", {"logout \"Trail \""}}, // a run of spaces cannot be quoted, a space at the end can
        {"disconnect e", {"disconnect \"Ends\"\""}},
        // One name as the whole text: spaces stay as they are; spaces at the end would be lost.
        {"active t", {"active Two  Spaces"}},
        {"active  pub", {"active Public 1", "active public2"}},
        {"active CL", {"active clear"}},
        {"ping public 1", {"ping Public 1"}},
        {"server change A", {"server change all"}},
        {"server mod h", {"server mod Home"}},
        {"server del pub", {"server del Public 1", "server del public2"}},
        {"server add pub", {}},
        {"account c", {"account change"}},
        {"account change al", {}}, // account names are not known without asking the server
        {"channel REM", {"channel remove"}},
    });
}

namespace {

// The recorded world (/, /Lobby/, /Lobby/Games/, /Private/, /away/) with a channel whose name has
// a space, and users with a spaced, a plain and no nickname.
struct CompletionLive : cmdtest::live_commands {
    void SetUp() override
    {
        live_commands::SetUp();
        ttsim::new_channel quiet;
        quiet.path = "/Lobby/Quiet Room/";
        ASSERT_NE(srv.add_channel(quiet), 0);
        login("bot");
        user("alice", "Al Smith");
        user("bob", "alfred");
        user("admin", "");
    }
};

} // namespace

TEST_F(CompletionLive, NicknamesAndChannelPathsOfTheActiveServer)
{
    expect_cases({
        {"message al", {"message \"Al Smith\"", "message alfred"}},
        {"MESSAGE \"AL S", {"MESSAGE \"Al Smith\""}},
        {"message alfred hel", {}},
        {"who AL", {"who Al Smith", "who alfred"}},
        {"who ad", {"who admin"}},
        {"subs bo", {}}, // the bot itself, and bob goes by his nickname
        {"join /lobby/", {"join /Lobby/", "join /Lobby/Games/", "join /Lobby/Quiet Room/"}},
        {"join /LOBBY/q", {"join /Lobby/Quiet Room/"}},
        {"join /", {"join /", "join /Lobby/", "join /Lobby/Games/", "join /Lobby/Quiet Room/", "join /Private/",
                    "join /away/"}},
        {"move /lobby/q", {"move \"/Lobby/Quiet Room/\""}},
        {"move \"Al Smith\" /AW", {"move \"Al Smith\" /away/"}},
        {"move alfred /lobby/q", {"move alfred /Lobby/Quiet Room/"}},
        {"automove OF", {"automove off"}},
        {"automove /a", {"automove /away/"}},
        {"automove /away/ /p", {"automove /away/ /Private/"}},
        {"channel del /lobby/q", {"channel del /Lobby/Quiet Room/"}},
        {"channel add /P", {"channel add /Private/"}},
    });
    // Once disconnected, its names are no longer offered.
    home->Shutdown();
    expect_cases({{"who al", {}}, {"join /", {}}});
}

TEST_F(CompletionNames, UploadOffersLocalPathsAndFoldersEndInASlash)
{
    temp_dir d;
    std::filesystem::create_directory(d.path() + "/sub");
    std::ofstream(d.path() + "/notes.txt") << "x";
    std::ofstream(d.path() + "/my notes.txt") << "x";
    std::ofstream(d.path() + "/.hidden") << "x";
    const std::string p = d.path() + "/";
    expect_cases({
        {"upload " + p + "n", {"upload " + p + "notes.txt"}},
        {"upload " + p + "s", {"upload " + p + "sub/"}},
        {"upload " + p + "my", {"upload \"" + p + "my notes.txt\""}},
        {"upload " + p, {"upload " + p + "notes.txt", "upload \"" + p + "my notes.txt\"", "upload " + p + "sub/"}},
        {"upload " + p + ".h", {"upload " + p + ".hidden"}},
        {"download readme.txt " + p + "s", {"download readme.txt " + p + "sub/"}},
    });
}
