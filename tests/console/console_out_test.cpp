// SPDX-License-Identifier: GPL-3.0-or-later
// Output queued for the console thread: order, reads after output, the bound, and closing.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "console/console.h"
#include "support/process.h"

namespace {

// The numbers of the "m <k>" lines of a screen, in screen order. Typed keys share lines with
// them once control sequences are gone: "> quitm <k>" above the prompt, "m <k>quit" when the
// terminal echoes keys typed ahead.
std::vector<int> numbered_lines(const std::string& screen)
{
    std::vector<int> out;
    size_t pos = 0;
    while (pos < screen.size()) {
        size_t end = screen.find('\n', pos);
        if (end == std::string::npos)
            break;
        std::string_view line(screen.data() + pos, end - pos);
        for (size_t m = line.find("m "); m != std::string_view::npos; m = line.find("m ", m + 1)) {
            size_t digits = line.find_first_not_of("0123456789", m + 2);
            if (digits == std::string_view::npos)
                digits = line.size();
            if (digits > m + 2)
                out.push_back(std::stoi(std::string(line.substr(m + 2, digits - m - 2))));
        }
        pos = end + 1;
    }
    return out;
}

void expect_all_in_order(const std::string& screen, int count)
{
    std::vector<int> got = numbered_lines(screen);
    ASSERT_EQ(got.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(got[i], i + 1) << "at line " << i;
}

} // namespace

TEST(ConsoleOutput, BurstFromThreadsKeepsItsOrderAndComesBeforeTheNextRead)
{
    pty_process p({CONSOLE_PROBE_BIN, "burst", "4", "5000"});
    ASSERT_TRUE(p.wait_for("burst end\n"));
    ASSERT_TRUE(p.wait_for("> "));
    const std::string& screen = p.screen();
    expect_all_in_order(screen, 20000);
    // The prompt of the read appears only after everything queued before it.
    EXPECT_GT(screen.find("> "), screen.find("m 20000\n"));
    p.type("x\r");
    ASSERT_TRUE(p.wait_for("got [x]"));
    p.type("\x04");
    ASSERT_TRUE(p.wait_for("err [Input interrupted.]"));
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(ConsoleOutput, QuitDuringABurstLosesNothingAndShutdownIsLast)
{
    pty_process p({CONSOLE_PROBE_BIN, "burst", "3", "4000", "quit"});
    ASSERT_TRUE(p.wait_for("m 1\n"));
    ASSERT_TRUE(p.wait_for("> ")); // the read is served while the burst goes on
    p.type("quit\r");
    ASSERT_TRUE(p.wait_for("Shutdown complete.\n"));
    EXPECT_EQ(p.wait_exit(), 0);
    const std::string& screen = p.screen();
    expect_all_in_order(screen, 12000);
    EXPECT_TRUE(screen.ends_with("Shutdown complete.\n")) << screen.substr(screen.size() - 200);
}

// Standard output is a pipe nobody reads for a while: the queue fills, the writer waits, and
// once the pipe is drained it goes on and every message arrives.
TEST(ConsoleOutput, FullQueueHoldsTheWriterUntilThereIsRoomAndLosesNothing)
{
    int saved_in = dup(STDIN_FILENO);
    int saved_out = dup(STDOUT_FILENO);
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int pipe_fds[2];
    ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
    fflush(stdout);
    dup2(null_in, STDIN_FILENO);
    dup2(pipe_fds[1], STDOUT_FILENO);
    close(pipe_fds[1]);
    close(null_in);
    ASSERT_TRUE(console_open());

    const std::string text(1023, 'x');
    constexpr int kMessages = 10 * 1024; // 10 MiB, far past the 4 MiB bound
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; i < kMessages; ++i) {
            console_write(std::to_string(i) + text);
            ++written;
        }
    });
    bool filled = wait_until([] { return console_pending() >= (4u << 20); });
    int written_when_full = written.load();

    std::string got;
    std::thread reader([&] {
        char buf[65536];
        ssize_t n;
        while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
    });
    writer.join();
    console_close();
    fflush(stdout);
    dup2(saved_out, STDOUT_FILENO); // the pipe's last writer is gone: the reader sees its end
    dup2(saved_in, STDIN_FILENO);
    close(saved_out);
    close(saved_in);
    reader.join();
    close(pipe_fds[0]);

    ASSERT_TRUE(filled);
    EXPECT_LT(written_when_full, kMessages);
    size_t pos = 0;
    for (int i = 0; i < kMessages; ++i) {
        std::string line = std::to_string(i) + text + "\n";
        ASSERT_EQ(got.compare(pos, line.size(), line), 0) << "message " << i;
        pos += line.size();
    }
    EXPECT_EQ(pos, got.size());
}

// Lines typed ahead while other threads write: each answer is written while the next read is
// asked for, and every line still reaches its own read, in order.
TEST(ConsoleOutput, LinesTypedAheadDuringABurstEachReachTheirRead)
{
    pty_process p({CONSOLE_PROBE_BIN, "burst", "2", "20000", "quit"});
    ASSERT_TRUE(p.wait_for("> "));
    const int count = 300;
    std::string typed;
    for (int i = 1; i <= count; ++i)
        typed += "line " + std::to_string(i) + "\r";
    p.type(typed + "quit\r");
    ASSERT_TRUE(p.wait_for("Shutdown complete.\n"));
    EXPECT_EQ(p.wait_exit(), 0);
    const std::string& screen = p.screen();
    size_t at = 0;
    for (int i = 1; i <= count; ++i) {
        size_t next = screen.find("got [line " + std::to_string(i) + "]", at);
        ASSERT_NE(next, std::string::npos) << "line " << i << " lost";
        at = next;
    }
    EXPECT_EQ(screen.find("no handler"), std::string::npos);
}
