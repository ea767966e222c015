// SPDX-License-Identifier: GPL-3.0-or-later
// The console thread: it alone drives GNU readline, the terminal settings and standard input,
// serves the read requests and writes the queued output above the prompt.
#include "console/console_thread.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <poll.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

#include "console/console_state.h"
#include "console/hidden_input.h"
#include "console/output_queue.h"
#include "console/history.h"
#include "console/tty_completion.h"
#include "util/tasks.h"
#include "util/text.h"

namespace console_detail {

void wake()
{
    char c = 1;
    ssize_t n = write(g.wake_w, &c, 1);
    (void)n; // a full pipe already wakes the thread
}

namespace {

void drain_wake()
{
    char buf[64];
    while (read(g.wake_r, buf, sizeof buf) > 0) {
    }
}

read_result line_result(std::string_view line)
{
    return {std::string(str_trim(line, "\r\n ")), ""};
}

// The console thread's own stream on standard output, for readline and the echoes. It follows
// whatever descriptor 1 is at the time of each write, and its lock is not stdout's: a thread left
// behind on a terminal that takes nothing never holds a lock any other thread needs.
ssize_t tty_stream_write(void*, const char* buf, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t w = write(STDOUT_FILENO, buf + done, n - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break; // output is gone or would block: the rest is dropped
        done += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(n);
}

FILE* tty_stream()
{
    static FILE* const f = [] {
        FILE* s = fopencookie(nullptr, "w", cookie_io_functions_t{nullptr, tty_stream_write, nullptr, nullptr});
        if (!s)
            return stdout;
        setvbuf(s, nullptr, _IOLBF, BUFSIZ);
        return s;
    }();
    return f;
}

} // namespace

void tty_write(std::string_view s)
{
    fwrite(s.data(), 1, s.size(), tty_stream());
    fflush(tty_stream());
}

namespace {

// ---- readline, on a terminal ----

void tty_on_line(char* raw)
{
    bool failed = raw == nullptr || g.interrupted;
    std::string line = raw ? raw : "";
    free(raw);
    rl_callback_handler_remove();
    g.reading = false;
    if (failed) {
        finish_read(interrupted_result());
        return;
    }
    read_result r = line_result(line);
    history_keep(r.line);
    finish_read(std::move(r));
}

// Ctrl+C and Ctrl+D reach us as keys: the terminal's signal keys are off while a line is read.
int tty_key_interrupt(int, int)
{
    rl_point = rl_end;
    rl_redisplay();
    tty_write("^C\n");
    g.interrupted = true;
    rl_done = 1;
    return 0;
}

// Readline takes Ctrl+D on an empty line as the end of input before any key binding runs, so
// the echo is written as the key is read.
int tty_getc(FILE*)
{
    unsigned char c;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        return EOF;
    }
    if (c == 4 && rl_end == 0)
        tty_write("^D");
    return c;
}

void tty_prep(int meta)
{
    rl_prep_terminal(meta);
    termios t;
    if (tcgetattr(STDIN_FILENO, &t) == 0) {
        t.c_lflag &= ~static_cast<tcflag_t>(ISIG);
        tcsetattr(STDIN_FILENO, TCSADRAIN, &t);
    }
}

void tty_init()
{
    rl_readline_name = "corvanis";
    rl_instream = stdin;
    rl_outstream = tty_stream();
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    tty_completion_before_init();
    rl_initialize();
    tty_completion_init();
    rl_prep_term_function = tty_prep;
    rl_bind_key(3, tty_key_interrupt);
    rl_getc_function = tty_getc;
    history_start();
}

void tty_start_read()
{
    g.interrupted = false;
    history_load_pending();
    rl_reset_screen_size();
    rl_callback_handler_install("> ", tty_on_line);
    g.reading = true;
}

// Writes a batch of messages: above the prompt and the partly typed line, which are hidden once
// and drawn again once, when a line is being read.
void write_batch(const std::vector<std::string>& batch, bool above_prompt)
{
    if (above_prompt)
        rl_clear_visible_line();
    // The chunks go out in as few writes as the descriptor takes, after what the stream holds
    // (the cleared line).
    fflush(tty_stream());
    std::array<iovec, 64> iov;
    size_t next = 0;   // the first chunk not yet in `iov`
    size_t done = 0;   // bytes of that chunk already written, when a write ended inside it
    while (next < batch.size()) {
        size_t n_iov = 0;
        for (size_t i = next; i < batch.size() && n_iov < iov.size(); ++i) {
            const size_t skip = i == next ? done : 0;
            if (batch[i].size() > skip)
                iov[n_iov++] = {const_cast<char*>(batch[i].data() + skip), batch[i].size() - skip};
        }
        if (n_iov == 0)
            break;
        ssize_t n = writev(STDOUT_FILENO, iov.data(), static_cast<int>(n_iov));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // output is gone (closed, hung up): nothing to be done about it
        g.written += static_cast<size_t>(n);
        auto left = static_cast<size_t>(n);
        while (next < batch.size() && left >= batch[next].size() - done) {
            left -= batch[next].size() - done;
            done = 0;
            ++next;
        }
        done += left;
    }
    if (above_prompt) {
        rl_on_new_line();
        rl_redisplay();
        fflush(tty_stream());
    }
}

// ---- lines cut from a pipe or file, with the editor's rules ----

// Tries to finish the pending read from the buffered bytes. Runs without `m`: finish_read takes it.
void stream_try_finish()
{
    std::string& in = g.inbuf;
    size_t i = 0;
    if (g.skip_lf && !in.empty()) {
        if (in[0] == '\n')
            i = 1;
        g.skip_lf = false;
    }
    size_t start = i;
    while (true) {
        size_t p = in.find_first_of(std::string_view("\r\n\x03\x04", 4), i);
        if (p == std::string::npos)
            break;
        char c = in[p];
        if (c == '\x04' && p > start) { // Ctrl+D within a line deletes nothing at its end
            in.erase(p, 1);
            i = p;
            continue;
        }
        std::string line = in.substr(start, p - start);
        in.erase(0, p + 1);
        if (c == '\r') {
            if (!in.empty() && in[0] == '\n')
                in.erase(0, 1);
            else if (in.empty())
                g.skip_lf = true;
        }
        if (c == '\x03' || c == '\x04')
            finish_read(interrupted_result());
        else
            finish_read(line_result(line));
        return;
    }
    if (start)
        in.erase(0, start);
    if (g.in_eof) {
        if (in.empty()) {
            finish_read(interrupted_result());
        } else {
            // As the editor does, input ending inside a line accepts that line.
            std::string line;
            line.swap(in);
            finish_read(line_result(line));
        }
    }
}

// Begins the read of the request `kind`; runs without `m`, since it may write to the terminal.
void start_request(request kind)
{
    if (kind == request::line) {
        if (g.tty)
            tty_start_read();
        else
            stream_try_finish();
    } else if (kind == request::hidden) {
        g.hidden.clear();
        if (g.tty)
            hidden_echo_off();
        else
            stream_try_finish();
    }
}

// Reads what standard input has for the pending request `kind`. Runs without `m`: readline echoes
// keys to the terminal, which may block.
void feed_input(request kind)
{
    if (g.tty && kind == request::line) {
        rl_callback_read_char();
        return;
    }
    if (g.tty && kind == request::hidden) {
        hidden_read();
        return;
    }
    char buf[65536];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0)
        g.in_eof = true;
    else
        g.inbuf.append(buf, static_cast<size_t>(n));
    stream_try_finish();
}

} // namespace

void console_thread_main()
{
    thread_name_set("console");
    if (g.tty)
        tty_init();
    std::unique_lock lk(g.m);
    std::uint64_t started = 0; // the request whose read has begun
    std::vector<std::string> batch; // the chunks being written

    // `m` is dropped for everything that may write to the terminal or change its settings, so a
    // terminal that takes nothing stops this thread alone, never a writer or the close.
    for (;;) {
        if (g.close_requested) {
            if (g.req != request::none)
                finish_read_locked(interrupted_result());
            // Everything queued or held before the close still reaches the terminal.
            for (auto& h : g.held) {
                held_place(h);
                g.out.push_back(std::move(h.text));
            }
            g.held.clear();
            batch.swap(g.out);
            g.out_size = 0;
            lk.unlock();
            if (g.reading) {
                rl_callback_handler_remove(); // restores the terminal
                g.reading = false;
                tty_write("\n");
            }
            write_batch(batch, false);
            hidden_echo_restore();
            if (g.tty)
                history_save();
            lk.lock();
            chunks_recycle(batch);
            g.thread_done = true;
            g.cv.notify_all();
            return;
        }
        if (!g.out.empty()) {
            // Everything pending goes at once; a read waits until what came before it is out.
            batch.swap(g.out);
            g.taken += g.out_size;
            g.out_size = 0;
            g.wake_pending = false;
            g.cv.notify_all(); // writers waiting for room
            lk.unlock();
            write_batch(batch, g.reading);
            lk.lock();
            chunks_recycle(batch);
            if (g.close_requested)
                continue;
        }
        const request kind = g.req;
        // A request that came while a batch was written may follow the one just finished: its
        // read begins anew.
        const bool start = kind != request::none && started != g.req_id && g.taken >= g.req_mark;
        if (start)
            started = g.req_id;
        const bool restore = kind != request::hidden && hidden_echo_is_off();
        if (restore || start) {
            lk.unlock();
            if (restore)
                hidden_echo_restore();
            if (start)
                start_request(kind);
            lk.lock();
            if (start)
                continue;
        }

        // During a flood of output, keys are still read between two batches.
        bool want_input = g.req != request::none && started == g.req_id;
        pollfd fds[2] = {{g.wake_r, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int timeout = g.out.empty() ? -1 : 0;
        lk.unlock();
        int n = poll(fds, want_input ? 2 : 1, timeout);
        if (n > 0 && fds[0].revents)
            drain_wake();
        lk.lock();
        if (n < 0)
            continue;
        if (want_input && g.req == kind && started == g.req_id && !g.close_requested &&
            (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
            lk.unlock();
            feed_input(kind);
            lk.lock();
        }
    }
}

void finish_read_locked(read_result r)
{
    g.req = request::none;
    g.in_place_owner = nullptr; // the typed line's echo stands below any line shown before
    g.result = std::move(r);
    g.result_ready = true;
    g.cv.notify_all();
}

void finish_read(read_result r)
{
    std::lock_guard lk(g.m);
    finish_read_locked(std::move(r));
}

read_result interrupted_result() { return {"", kInputInterrupted}; }

read_result editor_request(request kind)
{
    std::unique_lock lk(g.m);
    if (g.close_requested || g.thread_done)
        return interrupted_result();
    g.req = kind;
    ++g.req_id;
    g.req_mark = g.appended; // what was written before the question is shown before it is read
    g.result_ready = false;
    wake();
    // A thread left behind by the close will not answer: the read fails then, too.
    g.cv.wait(lk, [] { return g.result_ready || g.thread_done || g.thread_abandoned; });
    if (!g.result_ready)
        return interrupted_result();
    g.result_ready = false;
    return std::move(g.result);
}

} // namespace console_detail
