// SPDX-License-Identifier: GPL-3.0-or-later
// The program on a terminal that takes no output (a stalled connection, Ctrl+S) while a server
// floods it with reports: a shutdown signal still ends it, in order.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Waits for the program to end without reading its terminal; wait_exit then reaps it.
bool ends_unread(const pty_process& p)
{
    return wait_until([&] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(p.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
    });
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
    ASSERT_TRUE(ends_unread(p)) << "still running 30 s after the signal";
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_TRUE(srv.wait_line_from(*id, ttsim::cmd_is("quit"), std::chrono::seconds(30)));
}

INSTANTIATE_TEST_SUITE_P(Signals, stalled_terminal, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& i) { return i.param == SIGTERM ? "Term" : "HangUp"; });

// Keys typed at a terminal that takes no output: the echo of them stops the console thread
// inside the line editor, which must hold nothing a writer or the close waits for.
TEST(StalledTerminal, SignalEndsTheProgramWhileTheEchoOfTypedKeysIsStuck)
{
    temp_dir dir;
    std::ofstream(dir.path() + "/config.xml") << "<config><servers><server><name>Home</name><host>127.0.0.1</host>"
                                                 "<port>10333</port><username>bot</username>"
                                                 "<password>secret</password></server></servers></config>";
    pty_process p({CORVANIS_BIN}, dir.path());
    ASSERT_TRUE(p.wait_for("> "));

    const int flags = fcntl(p.master(), F_GETFL);
    ASSERT_EQ(fcntl(p.master(), F_SETFL, flags | O_NONBLOCK), 0);
    char drop[4096];
    while (read(p.master(), drop, sizeof drop) > 0) {
    }
    const auto echo_unread = [&] {
        int n = 0;
        return ioctl(p.master(), FIONREAD, &n) == 0 && n > 0;
    };
    // Types until the program has taken no key for 2 s, or `limit` bytes. Returns the bytes taken.
    const std::string keys(4096, 'k');
    const auto type_until_untaken = [&](size_t limit) {
        size_t typed = 0;
        for (pollfd pf{p.master(), POLLOUT, 0}; typed < limit && poll(&pf, 1, 2000) > 0;) {
            ssize_t n = write(p.master(), keys.data(), keys.size());
            typed += n > 0 ? static_cast<size_t>(n) : 0;
        }
        return typed;
    };
    // Readline echoes nothing while typed keys wait (it inserts them all first), so a program
    // slower than the typing may take any amount: the typing stops at 1 MiB, far more than the
    // terminal holds, and the echo of that line begins once the program has caught up.
    type_until_untaken(size_t{1} << 20);
    ASSERT_TRUE(wait_until([&] { return echo_unread(); })) << "no echo of the typed keys";
    // The echo cannot fit: the console thread is stuck writing it and takes no more keys.
    ASSERT_LT(type_until_untaken(size_t{1} << 20), size_t{1} << 20) << "keys still taken after the echo filled the terminal";
    ASSERT_EQ(fcntl(p.master(), F_SETFL, flags), 0);

    p.signal(SIGTERM);
    ASSERT_TRUE(ends_unread(p)) << "still running 30 s after the signal";
    EXPECT_EQ(p.wait_exit(), 0);
}
