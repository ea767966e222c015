// SPDX-License-Identifier: GPL-3.0-or-later
// The program on a terminal that takes no output (a stalled connection, Ctrl+S) while a server
// floods it with reports: a shutdown signal still ends it, in order.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "support/process.h"
#include "ttsim.h"

namespace {

namespace fs = std::filesystem;

// A server whose every line after the login is a critical report on the console and in the log.
std::string flood_block(int block)
{
    std::string out;
    for (int i = 0; out.size() < (64u << 10); ++i)
        out += "floodevent block=" + std::to_string(block) + " n=" + std::to_string(i) + " text=\"" +
               std::string(120, 'f') + "\"\r\n";
    return out;
}

class stalled_terminal : public testing::TestWithParam<int> {};

} // namespace

TEST_P(stalled_terminal, SignalEndsTheProgramThoughTheTerminalIsNeverRead)
{
    ttsim::server srv;
    srv.add_account(ttsim::plain_account("bot", "secret"));
    ASSERT_TRUE(srv.start());
    temp_dir dir;
    std::ofstream(dir.path() + "/config.xml")
        << "<config><servers><server><name>Home</name><host>127.0.0.1</host><port>" << srv.port()
        << "</port><username>bot</username><password>secret</password>"
           "<autoConnectOnStart>true</autoConnectOnStart><logServerEvents>true</logServerEvents></server></servers>"
           "</config>";
    pty_process p({CORVANIS_BIN}, dir.path());
    auto id = srv.wait_login("bot", std::chrono::seconds(30));
    ASSERT_TRUE(id) << p.screen();
    ASSERT_TRUE(p.wait_for("> "));

    // From here on the terminal is never read. 10 MiB of reports: more than twice the console's
    // queue, far more than the terminal holds.
    for (int b = 0; b < 160; ++b)
        ASSERT_TRUE(srv.send_raw(*id, flood_block(b)));
    // Once the reports logged reach the queue's bound, the terminal has long stopped taking them:
    // the console thread is stuck on it, and the reader soon waits for room in the queue.
    const fs::path log = fs::path(dir.path()) / "logs" / "Home" / "server.log";
    ASSERT_TRUE(wait_until([&] {
        std::error_code ec;
        return fs::file_size(log, ec) > (4u << 20) && !ec;
    }));

    p.signal(GetParam());
    // Looked at without reading the terminal or reaping the program; wait_exit reaps it after.
    ASSERT_TRUE(wait_until([&] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(p.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    })) << "still running 30 s after the signal";
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_TRUE(srv.wait_line_from(*id, ttsim::cmd_is("quit"), std::chrono::seconds(30)));
}

INSTANTIATE_TEST_SUITE_P(Signals, stalled_terminal, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& i) { return i.param == SIGTERM ? "Term" : "HangUp"; });
