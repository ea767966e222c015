// SPDX-License-Identifier: GPL-3.0-or-later
// Tab at the real program's prompt on a pseudo-terminal, with and without the user's ~/.inputrc.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "support/process.h"
#include "ttsim.h"

using namespace std::chrono_literals;

namespace {

// "Home" (active, logged in at start) and "Public 1" (not connected), each on a ttsim of its own;
// Home has a channel with a space in its name and users with a spaced and a hostile nickname.
struct tab_completion : testing::Test {
    ttsim::server home, pub;
    temp_dir dir;
    std::unique_ptr<pty_process> p;

    void start(const std::string& inputrc)
    {
        for (auto* t : {&home, &pub}) {
            t->add_account(ttsim::plain_account("bot", "pw"));
            ASSERT_TRUE(t->start());
        }
        for (const char* name : {"alice", "eve"})
            home.add_account(ttsim::plain_account(name, "pw"));
        ttsim::new_channel quiet;
        quiet.path = "/Quiet Room/";
        ASSERT_NE(home.add_channel(quiet), 0);
        std::ofstream(dir.path() + "/config.xml")
            << "<config><ActiveServer>Home</ActiveServer><servers>"
               "<server><name>Home</name><host>127.0.0.1</host><port>"
            << home.port()
            << "</port><username>bot</username><password>pw</password>"
               "<autoConnectOnStart>true</autoConnectOnStart></server>"
               "<server><name>Public 1</name><host>127.0.0.1</host><port>"
            << pub.port() << "</port><username>bot</username><password>pw</password></server></servers></config>";
        // A home of its own: started in its home folder the program would move into a folder below.
        const std::string homedir = dir.path() + "/home";
        ASSERT_TRUE(std::filesystem::create_directory(homedir));
        const std::string rc = homedir + "/.inputrc";
        if (!inputrc.empty())
            std::ofstream(rc) << inputrc;
        // Named even when missing: readline would read the tester's own ~/.inputrc or /etc/inputrc.
        p = std::make_unique<pty_process>(std::vector<std::string>{CORVANIS_BIN}, dir.path(),
                                          std::vector<std::string>{"INPUTRC=" + rc, "HOME=" + homedir});
        ASSERT_TRUE(see(" on this server."));
        ASSERT_TRUE(home.wait_login("bot", 30s));
    }
    // Types `keys` at the prompt and waits for `answer` and the next prompt.
    void answers(const std::string& keys, const std::string& answer)
    {
        p->type(keys);
        EXPECT_TRUE(see(answer)) << keys;
        ASSERT_TRUE(see("> ")) << keys;
    }
    bool see(const std::string& text) { return p->wait_for(text); }
    void TearDown() override
    {
        if (!p)
            return;
        p->type("\x15quit\r");
        EXPECT_TRUE(see("Shutdown complete."));
        EXPECT_EQ(p->wait_exit(), 0);
        if (HasFailure())
            std::cerr << "screen:\n" << p->screen() << "\n";
    }
};

} // namespace

TEST_F(tab_completion, WithoutAnInputrcTabInsertsATab)
{
    start("");
    answers("NOSUCH\tx\r", "The command nosuch\tx doesn't exist.\n");
}

TEST_F(tab_completion, TabBoundToCompleteInTheProgramsSection)
{
    start("$if corvanis\nTAB: complete\n$endif\n$if other\nTAB: self-insert\n$endif\n");
    ASSERT_NE(home.login_user("eve", "pw", "Al\x1b[2J"), 0);
    ASSERT_NE(home.login_user("alice", "pw", "Al Smith"), 0);
    ASSERT_TRUE(see("Al Smith")); // the bot knows both once the second login is shown

    answers("CONN\t\r", "Already connected.\n");          // a command name
    answers("debug O\tF\t\r", "Debugging already disabled.\n"); // one of its words, by steps
    answers("disconnect pub\t\r", "Already disconnected from Public 1.\n");
    // The nickname with a control character is never offered, so the other one is the only match.
    answers("who al\t\r", "Displaying information for Al Smith");
    answers("join /QUI\t\r", "Command successful.\n");

    // A list of choices shows the words alone, without the line before them.
    p->type("connect \t\t");
    ASSERT_TRUE(see("\"Public 1\""));
    ASSERT_TRUE(see("> connect "));
    EXPECT_EQ(p->screen().find("connect \"Public 1\""), std::string::npos) << p->screen();
    answers("\x15servers\r", "2 servers are available.\n");
}

TEST_F(tab_completion, TabBoundToMenuCompleteForEveryProgram)
{
    start("\"\\t\": menu-complete\n");
    answers("vers\t\r", "Corvanis DuzuRodi Roz, version ");
}
