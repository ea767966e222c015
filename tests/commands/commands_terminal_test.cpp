// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's commands typed into the real program on a pseudo-terminal, against ttsim.
#include <chrono>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "support/process.h"
#include "ttsim.h"

using namespace std::chrono_literals;

namespace {

struct typed_commands : testing::Test {
    ttsim::server srv, srv2; // one server each: two names on one address would be duplicates
    temp_dir dir;
    std::unique_ptr<pty_process> p;

    void start(const std::vector<std::string>& names)
    {
        for (auto* t : {&srv, &srv2}) {
            t->add_account(ttsim::plain_account("bot", "pw"));
            ASSERT_TRUE(t->start());
        }
        std::ofstream f(dir.path() + "/config.xml");
        f << "<config><servers>";
        for (size_t i = 0; i < names.size(); ++i)
            f << "<server><name>" << names[i] << "</name><host>127.0.0.1</host><port>"
              << (i == 0 ? srv : srv2).port() << "</port><username>bot</username><password>pw</password></server>";
        f << "</servers></config>";
        f.close();
        p = std::make_unique<pty_process>(std::vector<std::string>{CORVANIS_BIN}, dir.path());
        ASSERT_TRUE(p->wait_for("> "));
    }
    // Types one line once the prompt is up, so the line editor reads it.
    void type(const std::string& line)
    {
        p->type(line + "\r");
    }
    bool see(const std::string& text) { return p->wait_for(text); }
    void TearDown() override
    {
        if (!p)
            return;
        p->type("quit\r");
        EXPECT_TRUE(p->wait_for("Shutdown complete."));
        EXPECT_EQ(p->wait_exit(), 0);
        if (HasFailure())
            std::cerr << "screen:\n" << p->screen() << "\n";
    }
};

} // namespace

TEST_F(typed_commands, MenusAbortAndConnectionCommands)
{
    start({"Home", "Public 1"});
    type("connect");
    ASSERT_TRUE(see("No active server is currently selected. You must select a server for this command.\n"
                    "Please select a server.\n[1]: Home\n[2]: Public 1\nEnter abort to cancel.\n"));
    ASSERT_TRUE(see("> "));
    type("ABORT");
    ASSERT_TRUE(see("Aborted.\n"));
    ASSERT_TRUE(see("> "));
    type("servers");
    const std::string port = std::to_string(srv.port()), port2 = std::to_string(srv2.port());
    ASSERT_TRUE(see("2 servers are available.\nHome (127.0.0.1:" + port + ") (not connected)\nPublic 1 (127.0.0.1:" +
                    port2 + ") (not connected)\n"));
    ASSERT_TRUE(see("> "));
    type("active public 1");
    ASSERT_TRUE(see("Active server set to Public 1\n"));
    ASSERT_TRUE(see("> "));
    type("connect");
    ASSERT_TRUE(see("Connected."));
    ASSERT_TRUE(see("Logged in."));
    ASSERT_TRUE(srv2.wait_login("bot", 30s));
    ASSERT_TRUE(see("> "));
    type("servers");
    ASSERT_TRUE(see("Public 1 (127.0.0.1:" + port2 + ") (connected) (1 user connected) (1 channel found)\n"));
    ASSERT_TRUE(see("> "));
    type("raw");
    ASSERT_TRUE(see("This command requires data.\nCommand: raw\nDescription: Send a raw command"));
    ASSERT_TRUE(see("> "));
    type("help active debug");
    ASSERT_TRUE(see("Command: active\n"));
    ASSERT_TRUE(see("\n\nCommand: debug\n"));
    ASSERT_TRUE(see("> "));
    type("disconnect \"public 1\" nosuch");
    ASSERT_TRUE(see("Disconnected."));
    ASSERT_TRUE(see("Unable to disconnect from nosuch. The server doesn't exist.\n"));
    ASSERT_TRUE(see("> "));
    type("active");
    ASSERT_TRUE(see("The currently active server is Public 1. Do you wish to clear it?\n"));
    ASSERT_TRUE(see("> "));
    type("yes");
    ASSERT_TRUE(see("Active server cleared.\n"));
    ASSERT_TRUE(see("> "));
}

TEST_F(typed_commands, TheOnlyServerIsSelectedAutomatically)
{
    start({"Home"});
    type("disconnect");
    ASSERT_TRUE(see("Only 1 server is available. Automatically selecting Home\nAlready disconnected.\n"));
    ASSERT_TRUE(see("> "));
    type("active Home");
    ASSERT_TRUE(see("Active server set to Home\n"));
    ASSERT_TRUE(see("> "));
    type("active");
    ASSERT_TRUE(see("Only one server available. Active server was Home. Active server cleared.\n"));
    ASSERT_TRUE(see("> "));
}
