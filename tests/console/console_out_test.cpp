// SPDX-License-Identifier: GPL-3.0-or-later
// Output queued for the console thread: order, reads after output, the bound, and closing.
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <malloc.h>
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
    // Between two reads the terminal is in cooked mode, where Ctrl+D is taken by the terminal
    // itself and never reaches the program as a key: it waits for the next prompt.
    ASSERT_TRUE(p.wait_for("> "));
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

// Standard output on a pipe, read by a thread of its own until the console is closed and the pipe's
// last writer gone. With `stalled`, nobody reads the pipe until start_reading.
class piped_console {
public:
    explicit piped_console(bool stalled = false)
    {
        saved_in_ = dup(STDIN_FILENO);
        saved_out_ = dup(STDOUT_FILENO);
        int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        read_end_ = fds[0];
        fflush(stdout);
        dup2(null_in, STDIN_FILENO);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        close(null_in);
        if (!stalled)
            start_reading();
    }
    void start_reading()
    {
        if (reader_.joinable())
            return;
        reader_ = std::thread([this] {
            char buf[65536];
            ssize_t n;
            while ((n = read(read_end_, buf, sizeof buf)) > 0) {
                std::lock_guard l(m_);
                got_.append(buf, static_cast<size_t>(n));
            }
        });
    }
    bool has(const std::string& text)
    {
        std::lock_guard l(m_);
        return got_.find(text) != std::string::npos;
    }
    // Everything written, once the console is closed.
    const std::string& finish()
    {
        start_reading();
        fflush(stdout);
        dup2(saved_out_, STDOUT_FILENO);
        dup2(saved_in_, STDIN_FILENO);
        close(saved_out_);
        close(saved_in_);
        reader_.join();
        close(read_end_);
        return got_;
    }

private:
    int saved_in_ = -1, saved_out_ = -1, read_end_ = -1;
    std::mutex m_;
    std::string got_;
    std::thread reader_;
};

// A reader holding its reports: they reach the terminal together, escaped, when released from
// any thread, after what others wrote meanwhile; a hold past 64 KiB goes out by itself; closing
// writes what is still held.
TEST(ConsoleOutput, HeldMessagesGoOutWhenReleasedFromAnyThreadAndAtClose)
{
    piped_console pipe;
    ASSERT_TRUE(console_open());
    const int holder_a = 0, holder_b = 0;
    std::thread([&] {
        console_hold(&holder_a);
        console_write("held 1 \x1b[2J");
        console_write("held 2");
        console_hold(nullptr); // ends the holding; what is held waits for the release
        console_write("not held");
    }).join();
    console_write("from another thread");
    console_release(&holder_a);
    console_write("after the release");

    std::thread([&] {
        console_hold(&holder_b);
        const std::string big(1023, 'y');
        for (int i = 0; i < 70; ++i) // 70 KiB: past the hold's bound
            console_write("big " + std::to_string(i) + big);
        console_write("held at close");
    }).join();
    EXPECT_TRUE(wait_until([&] { return pipe.has("big 60y"); }));
    EXPECT_FALSE(pipe.has("held at close"));
    console_close();
    const std::string& got = pipe.finish();

    const size_t not_held = got.find("not held\n");
    const size_t other = got.find("from another thread\n");
    const size_t held = got.find("held 1 \\x1b[2J\nheld 2\n");
    const size_t after = got.find("after the release\n");
    ASSERT_NE(held, std::string::npos) << got.substr(0, 300);
    EXPECT_LT(not_held, other);
    EXPECT_LT(other, held);
    EXPECT_LT(held, after);
    for (int i = 0; i < 70; ++i)
        EXPECT_NE(got.find("big " + std::to_string(i) + "y"), std::string::npos) << i;
    EXPECT_LT(after, got.find("big 0y"));
    EXPECT_TRUE(got.ends_with("held at close\n")) << got.substr(got.size() - 100);
}

// The name of a report is decided where it takes its place: a held report whose server was last
// when it was held, but which another server's report overtook before the release, still carries
// its name; a report after the same server's carries none.
TEST(ConsoleOutput, ReportNamesFollowTheOrderOnTheTerminal)
{
    piped_console pipe;
    ASSERT_TRUE(console_open());
    console_report_forget();
    const int reader = 0;
    console_write_report("", "Second", "Connected.");
    std::thread([&] {
        console_hold(&reader);
        console_write_report("\a", "Second", "Logged in."); // Second was last when it was held
        console_hold(nullptr);
    }).join();
    console_write_report("", "Home", "Logged in.");
    console_release(&reader);
    console_write_report("", "Second", "Joined.");
    std::thread([&] {
        console_hold(&reader); // a held report after its own server's: no name
        console_write_report("", "Second", "Left.");
        console_write("not a report");
        console_hold(nullptr);
    }).join();
    console_release(&reader);
    console_report_forget();
    console_write_report("", "Second", "Back.");
    console_close();
    EXPECT_EQ(pipe.finish(), "[Second]: Connected.\n[Home]: Logged in.\n\a[Second]: Logged in.\nJoined.\nLeft.\n"
                             "not a report\n[Second]: Back.\n");
}

// A progress line replaces its own last line only while nothing else came after it: another
// message, or another transfer's line, starts a new line.
TEST(ConsoleOutput, InPlaceLineReplacesOnlyItsOwnLastLine)
{
    piped_console pipe;
    ASSERT_TRUE(console_open());
    const int a = 0, b = 0;
    console_write_in_place(&a, "a 10%");
    console_write_in_place(&a, "a 20%");
    console_write("a report");
    console_write_in_place(&a, "a 30%");
    console_write_in_place(&b, "b 50%");
    console_write_in_place(&a, "a 40%");
    console_close();
    const std::string up = "\x1b[1A\r\x1b[2K";
    EXPECT_EQ(pipe.finish(), "a 10%\n" + up + "a 20%\na report\na 30%\nb 50%\na 40%\n");
}

// A line wider than the terminal (80 columns when its width is unknown) takes more rows, and its
// replacement clears them all; a wide character takes two columns.
TEST(ConsoleOutput, InPlaceLineWiderThanTheTerminalIsReplacedWhole)
{
    piped_console pipe;
    ASSERT_TRUE(console_open());
    const int a = 0;
    const std::string long_line(81, 'x');
    std::string wide;
    for (int i = 0; i < 41; ++i)
        wide += "\xe6\x96\x87"; // U+6587, two columns each: 82 in all
    console_write_in_place(&a, long_line);
    console_write_in_place(&a, std::string(80, 'y'));
    console_write_in_place(&a, wide);
    console_write_in_place(&a, "done");
    console_close();
    EXPECT_EQ(pipe.finish(), long_line + "\n\x1b[2A\r\x1b[J" + std::string(80, 'y') + "\n\x1b[1A\r\x1b[2K" + wide +
                                 "\n\x1b[2A\r\x1b[Jdone\n");
}

// Standard output is a pipe nobody reads for a while: the queue fills, the writer waits, and
// once the pipe is drained it goes on and every message arrives.
TEST(ConsoleOutput, FullQueueHoldsTheWriterUntilThereIsRoomAndLosesNothing)
{
    piped_console pipe(true);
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

    pipe.start_reading();
    writer.join();
    console_close();
    const std::string& got = pipe.finish();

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

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) // their allocators keep no such count
// Readers that hold a few KiB at a time and release them, while the terminal takes nothing: the
// memory the queue takes stays near its bound, not a chunk's room for every small release.
TEST(ConsoleOutput, SmallReleasesToAStalledTerminalStayNearTheBound)
{
    piped_console pipe(true);
    ASSERT_TRUE(console_open());
    const auto heap = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    const size_t before = heap();

    constexpr int kThreads = 4, kReleases = 400; // 6.7 MB in all, past the 4 MiB bound
    std::atomic<int> finished{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back([t, &finished] {
            const std::string text = "r" + std::to_string(t) + std::string(4200, 'z');
            for (int i = 0; i < kReleases; ++i) {
                console_hold(&text);
                console_write(text);
                console_hold(nullptr);
                console_release(&text);
            }
            ++finished;
        });
    }
    // No assertion until standard output is back: its failure message would wait on the pipe.
    const bool settled = wait_until([&] { return console_pending() >= (4u << 20) || finished == kThreads; });
    const size_t queued_heap = heap() - before;

    pipe.start_reading();
    for (auto& r : readers)
        r.join();
    console_close();
    const std::string& got = pipe.finish();

    ASSERT_TRUE(settled);
    EXPECT_LT(queued_heap, size_t{24} << 20);
    EXPECT_EQ(got.size(), size_t{kThreads} * kReleases * 4203);
}
#endif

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
