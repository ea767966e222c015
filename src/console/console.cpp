// SPDX-License-Identifier: GPL-3.0-or-later
// The console's entry points: opening and closing it, reads, and plain standard input when the
// line editor is not open.
#include "console/console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "console/console_state.h"
#include "console/console_thread.h"
#include "util/text.h"

namespace console_detail {

never_destroyed<console_state> g_state;
console_state& g = g_state.value;
std::atomic<console_io*> g_io{nullptr};
std::mutex g_io_m;

void write_stdout(std::string_view s)
{
    while (!s.empty()) {
        ssize_t n = write(STDOUT_FILENO, s.data(), s.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        s.remove_prefix(static_cast<size_t>(n));
    }
}

} // namespace console_detail

using namespace console_detail;

namespace {

// The console thread is stuck on a terminal that takes nothing: from now on standard output, when
// it is a terminal, never blocks (a description of its own, opened non-blocking, so the shell's is
// left as it was); what the terminal cannot take is dropped. Files and pipes are left alone.
void terminal_stop_blocking()
{
    if (!isatty(STDOUT_FILENO))
        return;
    int fd = open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const char* name = ttyname(STDOUT_FILENO);
        fd = name ? open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC) : -1;
    }
    if (fd < 0)
        fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        close(fd);
    }
}

// Waits for the console thread to write what is queued and end: as long as the terminal takes
// output, within kCloseDrainWait. Returns whether it ended.
bool thread_end_wait()
{
    const auto deadline = std::chrono::steady_clock::now() + kCloseDrainWait;
    std::unique_lock lk(g.m);
    std::uint64_t seen = g.written;
    for (;;) {
        if (g.cv.wait_for(lk, kCloseStallWait, [] { return g.thread_done; }))
            return true;
        const std::uint64_t now_written = g.written;
        if (now_written == seen || std::chrono::steady_clock::now() >= deadline)
            return false;
        seen = now_written;
    }
}

// Plain mode: bytes read past the last line end.
std::mutex plain_m;
std::string plain_buf;

read_result plain_read_line()
{
    std::lock_guard lk(plain_m);
    for (;;) {
        size_t p = plain_buf.find('\n');
        if (p != std::string::npos) {
            std::string line = plain_buf.substr(0, p);
            plain_buf.erase(0, p + 1);
            return {stringFormatWithBS(str_trim(line, "\r\n ")), ""};
        }
        char buf[4096];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            plain_buf.clear(); // a last line without its line end is dropped
            return {"", n == 0 ? "EOF" : "read error"};
        }
        plain_buf.append(buf, static_cast<size_t>(n));
    }
}

} // namespace

bool console_open()
{
    std::unique_lock lk(g.lrl);
    if (g.editor)
        return true;
    if (g.thread_abandoned)
        return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::string msg = "Warning: the line editor could not be opened. ";
        msg += strerror(errno);
        msg += ". Plain standard input and output are used instead.\n";
        lk.unlock();
        write_stdout(msg);
        return false;
    }
    if (g.wake_r >= 0) { // opened again after a close
        close(g.wake_r);
        close(g.wake_w);
    }
    g.wake_r = fds[0];
    g.wake_w = fds[1];
    g.tty = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
    {
        std::lock_guard lk(g.m);
        g.req = request::none;
        g.reading = false;
        g.result_ready = false;
        g.out.clear();
        g.out_size = 0;
        g.held.clear();
        g.appended = g.taken = g.req_mark = 0;
        g.wake_pending = false;
        g.closing = false;
        g.close_requested = false;
        g.thread_done = false;
        g.inbuf.clear();
        g.in_eof = false;
        g.skip_lf = false;
    }
    g.thread = std::thread(console_thread_main);
    g.editor = true;
    return true;
}

read_result console_read_line()
{
    if (console_io* io = g_io.load())
        return io->read_line();
    if (g.editor)
        return editor_request(request::line);
    return plain_read_line();
}

read_result console_read_hidden()
{
    if (console_io* io = g_io.load())
        return io->read_hidden();
    if (g.editor)
        return editor_request(request::hidden);
    return plain_read_line();
}

void console_clear()
{
    console_write(std::string(499, '\n'));
}

void console_close()
{
    {
        // Writers that wait for room hold `lrl`; they give up waiting so the close gets it soon.
        std::lock_guard lk(g.m);
        g.closing = true;
        g.cv.notify_all();
    }
    std::lock_guard out(g.lrl);
    try {
        if (g.editor.exchange(false)) {
            {
                std::lock_guard lk(g.m);
                g.close_requested = true;
                g.cv.notify_all();
            }
            wake();
            if (g.thread.joinable() && g.thread.get_id() != std::this_thread::get_id()) {
                // The thread writes what is queued before it ends; a terminal that takes nothing
                // (output stopped with Ctrl+S, a stalled connection) must not hold the shutdown.
                if (thread_end_wait()) {
                    g.thread.join();
                } else {
                    {
                        std::lock_guard lk(g.m);
                        g.thread_abandoned = true; // a pending read fails now
                        g.cv.notify_all();
                    }
                    g.thread.detach();
                    terminal_stop_blocking();
                }
            }
        }
        // Standard input now reads as empty; the descriptor stays taken so nothing else reuses it.
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            dup2(fd, STDIN_FILENO);
            close(fd);
        }
    } catch (...) {
    }
}

bool console_editor_open() { return g.editor.load(); }

console_io* console_set_io(console_io* io)
{
    std::lock_guard l(g_io_m);
    return g_io.exchange(io);
}
