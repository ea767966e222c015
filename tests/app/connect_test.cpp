// SPDX-License-Identifier: GPL-3.0-or-later
// The real program against ttsim: connecting at start, logging, and shutting down.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/process.h"
#include "ttsim.h"

using namespace std::chrono_literals;

namespace {

std::string server_xml(const std::string& name, uint16_t port)
{
    return "<server><name>" + name + "</name><host>127.0.0.1</host><port>" + std::to_string(port) +
           "</port><username>bot</username><password>secret</password>"
           "<autoConnectOnStart>true</autoConnectOnStart><logServerEvents>true</logServerEvents></server>";
}

// A working folder whose configuration lists `servers`, each set to connect at start.
struct work_dir : temp_dir {
    explicit work_dir(const std::vector<std::pair<std::string, uint16_t>>& servers)
    {
        std::string xml = "<config><ActiveServer>" + servers.front().first + "</ActiveServer><servers>";
        for (const auto& [name, port] : servers)
            xml += server_xml(name, port);
        std::ofstream(path() + "/config.xml") << xml << "</servers></config>";
    }
    std::string read(const std::string& rel) const
    {
        std::ifstream in(path() + "/" + rel, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// Shows the screen when the test fails, at any assertion: ASSERT_ returns at once.
struct screen_on_failure {
    const pty_process& p;
    ~screen_on_failure()
    {
        if (testing::Test::HasFailure())
            std::cerr << "screen:\n" << p.screen() << "\n";
    }
};

} // namespace

TEST(ProgramConnect, ConnectsAtStartAndQuitClosesEveryServer)
{
    ttsim::server a, b;
    a.add_account(ttsim::plain_account("bot", "secret"));
    b.add_account(ttsim::plain_account("bot", "secret"));
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    work_dir dir({{"Alpha", a.port()}, {"Beta", b.port()}});
    pty_process p({CORVANIS_BIN}, dir.path());
    screen_on_failure shown{p};
    ASSERT_TRUE(a.wait_connection(20s));
    ASSERT_TRUE(b.wait_connection(20s));
    // Both login replies read before the connections close, or a log could end with the report
    // of a line still in hand. The servers run on their own, so Beta's reports may come before or
    // after Alpha's summary: the screen's "Connected." lines are checked once the program is done.
    // The inactive server's summary is not shown; its log tells instead, since the bot's own
    // report is the last one its reply makes.
    ASSERT_TRUE(p.wait_for("on this server."));
    ASSERT_TRUE(wait_until(
        [&] { return dir.read("logs/Beta/server.log").find("bot is connected.") != std::string::npos; }));
    ASSERT_TRUE(p.wait_for("> "));
    p.type("quit\r");
    ASSERT_TRUE(p.wait_for("Locally initiated shutdown received."));
    ASSERT_TRUE(p.wait_for("Disconnected."));
    ASSERT_TRUE(p.wait_for("Disconnected."));
    ASSERT_TRUE(p.wait_for("Shutdown complete.\n"));
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_TRUE(a.wait_line_from(*a.wait_connection(1s), ttsim::cmd_is("quit"), 10s));
    EXPECT_TRUE(b.wait_line_from(*b.wait_connection(1s), ttsim::cmd_is("quit"), 10s));
    EXPECT_EQ(p.screen().find("Currently not connected"), std::string::npos);
    // A server's first report names it, whichever server spoke before.
    for (const char* line : {"[Alpha]: Connected.\n", "[Beta]: Connected.\n"})
        EXPECT_NE(p.screen().find(line), std::string::npos) << line;
    for (const char* name : {"Alpha", "Beta"}) {
        std::string log = dir.read(std::string("logs/") + name + "/server.log");
        EXPECT_NE(log.find("\r\nConnected.\r\n\r\n"), std::string::npos) << name << ":\n" << log;
        EXPECT_TRUE(log.ends_with("\r\nDisconnected.\r\n\r\n")) << name << ":\n" << log;
    }
}

TEST(ProgramConnect, QuitWhileServersConnectStillEnds)
{
    ttsim::server a, b;
    ASSERT_TRUE(a.start());
    ASSERT_TRUE(b.start());
    b.set_answer_new_connections(false); // connects, but never says a word
    work_dir dir({{"Alpha", a.port()}, {"Beta", b.port()}});
    // "quit" is read at once, so the shutdown races the connections being made.
    for (int i = 0; i < 3; ++i) {
        run_result r = run_program({CORVANIS_BIN}, "quit\n", dir.path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(r.out.ends_with("Shutdown complete.\n")) << r.out;
    }
}
