// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/console.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <readline/history.h>
#include <readline/readline.h>

#include "console/tty_completion.h"
#include "util/tasks.h"
#include "util/text.h"

namespace {

// Hidden input: echo off, bytes handled by hand; the terminal is restored on every way out.
struct termios_guard {
    termios saved{};
    bool ok = false;
    termios_guard()
    {
        if (tcgetattr(STDIN_FILENO, &saved) != 0)
            return;
        termios t = saved;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ok = tcsetattr(STDIN_FILENO, TCSADRAIN, &t) == 0;
    }
    ~termios_guard()
    {
        if (ok)
            tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    }
};

enum class request { none, line, hidden };

// Past this much pending output a writer waits for the terminal to take some, at most
// kOutputFullWait per message; then its text is queued anyway, so nothing is lost.
constexpr size_t kOutputLimit = 4u << 20;
constexpr auto kOutputFullWait = std::chrono::seconds(10);
// How long closing waits for the queued output to reach a terminal that takes nothing.
constexpr auto kCloseDrainWait = std::chrono::seconds(10);

// GNU readline is not thread-safe: once open, only the console thread touches it, the terminal
// settings and standard input. Other threads hand it requests under `m`.
struct console_state {
    std::mutex lrl; // serializes all output and the closing
    std::mutex m;   // guards the fields below
    std::condition_variable cv;

    std::atomic<bool> editor{false}; // `rl`: the editor is open
    bool tty = false;                // readline on a terminal; otherwise lines are cut from the stream
    int wake_r = -1;
    int wake_w = -1;
    std::thread thread;

    request req = request::none;
    bool reading = false; // the prompt is on screen (console thread only)
    bool result_ready = false;
    read_result result;
    // Messages not yet written, each ending in LF, in the order written: whole chunks, so that a
    // large held text is queued without a copy and the queue never moves what it holds.
    std::vector<std::string> out;
    size_t out_size = 0;                // bytes in `out`
    std::vector<std::string> spare;     // emptied chunks kept for the next writes
    struct held_text {
        const void* holder;
        std::string text;
        // Its first report's name is decided when the chunk takes its place in the queue.
        size_t name_at = std::string::npos;
        std::string first_name, last_name;
    };
    std::vector<held_text> held; // messages of writers that hold theirs, not yet in `out`
    std::optional<std::string> last_report; // whose report took its place last
    bool wake_pending = false; // a wake-up for `out` is on its way
    std::uint64_t appended = 0; // bytes ever queued
    std::uint64_t taken = 0;    // bytes ever taken by the console thread (and written before it goes on)
    std::uint64_t req_mark = 0; // `appended` when the pending request came: served once taken
    std::uint64_t req_id = 0;   // counts the requests, so a new one is never taken for the last
    bool closing = false; // a close is waiting for `lrl`: writers stop waiting for room
    bool close_requested = false;
    bool thread_done = false;
    bool thread_abandoned = false; // closing gave up on a thread stuck on the terminal

    // Console thread only.
    std::string inbuf;
    bool in_eof = false;
    bool skip_lf = false;
    bool interrupted = false;
    std::string hidden;
};

console_state g;
thread_local const void* t_holder = nullptr; // console_hold of this thread
constexpr size_t kHoldLimit = 64u << 10;

// Whether a report of `name` that takes its place now carries its name; it becomes the last. `m` is held.
bool report_named(std::string_view name)
{
    const bool named = g.last_report != name;
    g.last_report.emplace(name);
    return named;
}

std::string name_marker(std::string_view name) { return "[" + std::string(name) + "]: "; }

// A held chunk takes its place in the queue: now its first report's name is decided. `m` is held.
void held_place(console_state::held_text& h)
{
    if (h.name_at == std::string::npos)
        return;
    if (report_named(h.first_name))
        h.text.insert(h.name_at, name_marker(h.first_name));
    g.last_report = h.last_name;
}

// A new chunk's room. Chunks come back once written, as many as the queue may hold: the next
// flood then reuses memory instead of touching fresh pages, which are dear on some machines.
constexpr size_t kChunkSize = kHoldLimit + 4096;
constexpr size_t kSpareChunks = kOutputLimit / kChunkSize;
std::optional<termios_guard> hidden_tty; // console thread only: echo off during a hidden read
std::atomic<console_io*> g_io{nullptr};
// Held while a message goes to the installed io, so that replacing it waits for writes already
// under way: a server thread must never write into an io its owner has just destroyed.
std::mutex g_io_m;

// Plain mode: bytes read past the last line end.
std::mutex plain_m;
std::string plain_buf;

void write_stdout(std::string_view s)
{
    fwrite(s.data(), 1, s.size(), stdout);
    fflush(stdout);
}

void wake()
{
    char c = 1;
    ssize_t n = write(g.wake_w, &c, 1);
    (void)n; // a full pipe already wakes the thread
}

void drain_wake()
{
    char buf[64];
    while (read(g.wake_r, buf, sizeof buf) > 0) {
    }
}

// Called by the console thread with `m` held.
void finish_read(read_result r)
{
    g.req = request::none;
    g.result = std::move(r);
    g.result_ready = true;
    g.cv.notify_all();
}

read_result interrupted_result() { return {"", kInputInterrupted}; }

read_result line_result(std::string_view line)
{
    return {std::string(str_trim(line, "\r\n ")), ""};
}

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
    if (!r.line.empty())
        add_history(r.line.c_str());
    finish_read(std::move(r));
}

// Ctrl+C and Ctrl+D reach us as keys: the terminal's signal keys are off while a line is read.
int tty_key_interrupt(int, int)
{
    rl_point = rl_end;
    rl_redisplay();
    write_stdout("^C\n");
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
        write_stdout("^D");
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
    rl_outstream = stdout;
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    tty_completion_before_init();
    rl_initialize();
    tty_completion_init();
    rl_prep_term_function = tty_prep;
    rl_bind_key(3, tty_key_interrupt);
    rl_getc_function = tty_getc;
    using_history();
    stifle_history(500);
}

void tty_start_read()
{
    g.interrupted = false;
    rl_reset_screen_size();
    rl_callback_handler_install("> ", tty_on_line);
    g.reading = true;
}

// An empty chunk with room for at least `n` bytes: a spare one when it is big enough. `m` is held.
std::string chunk_take(size_t n)
{
    if (!g.spare.empty() && g.spare.back().capacity() >= n) {
        std::string c = std::move(g.spare.back());
        g.spare.pop_back();
        return c;
    }
    std::string c;
    c.reserve(std::max(n, kChunkSize));
    return c;
}

// Keeps a chunk that is no longer needed for reuse, while the bound allows. `m` is held.
void chunk_give(std::string&& c)
{
    // A chunk that grew past its room is let go, so the spares stay within twice the queue's bound.
    if (g.spare.size() < kSpareChunks && c.capacity() >= kChunkSize && c.capacity() < 2 * kChunkSize) {
        c.clear();
        g.spare.push_back(std::move(c));
    }
}

// Keeps the written chunks of `batch` for reuse and empties it. `m` is held.
void chunks_recycle(std::vector<std::string>& batch)
{
    for (auto& c : batch)
        chunk_give(std::move(c));
    batch.clear();
}

// Writes a batch of messages: above the prompt and the partly typed line, which are hidden once
// and drawn again once, when a line is being read.
void write_batch(const std::vector<std::string>& batch, bool above_prompt)
{
    if (above_prompt)
        rl_clear_visible_line();
    // The chunks go out in as few writes as the descriptor takes, after what the stream holds
    // (the cleared line).
    fflush(stdout);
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
        fflush(stdout);
    }
}

// Returns true when the hidden read has finished.
bool hidden_feed_byte(unsigned char c)
{
    switch (c) {
    case '\r':
    case '\n':
        write_stdout("\n");
        finish_read({g.hidden, ""});
        return true;
    case 3:
        write_stdout("^C\n");
        finish_read(interrupted_result());
        return true;
    case 4:
        if (!g.hidden.empty())
            return false;
        write_stdout("^D\n");
        finish_read(interrupted_result());
        return true;
    case 8:
    case 127:
        // Remove one whole UTF-8 character.
        while (!g.hidden.empty()) {
            unsigned char last = static_cast<unsigned char>(g.hidden.back());
            g.hidden.pop_back();
            if ((last & 0xC0) != 0x80)
                break;
        }
        return false;
    default:
        g.hidden.push_back(static_cast<char>(c));
        return false;
    }
}

// ---- lines cut from a pipe or file, with the editor's rules ----

// Tries to finish the pending read from the buffered bytes. Called with `m` held.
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

void start_request()
{
    if (g.req == request::line) {
        if (g.tty)
            tty_start_read();
        else
            stream_try_finish();
    } else if (g.req == request::hidden) {
        g.hidden.clear();
        if (g.tty)
            hidden_tty.emplace();
        else
            stream_try_finish();
    }
}

// Reads what standard input has for the pending request. Called with `m` held.
void feed_input()
{
    if (g.tty && g.req == request::line) {
        rl_callback_read_char();
        return;
    }
    if (g.tty && g.req == request::hidden) {
        unsigned char c;
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                return;
            finish_read(interrupted_result());
            return;
        }
        hidden_feed_byte(c);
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

void console_thread_main()
{
    thread_name_set("console");
    std::unique_lock lk(g.m);
    if (g.tty)
        tty_init();
    std::uint64_t started = 0; // the request whose read has begun
    std::vector<std::string> batch; // the chunks being written

    for (;;) {
        if (g.close_requested) {
            if (g.reading) {
                rl_callback_handler_remove(); // restores the terminal
                g.reading = false;
                write_stdout("\n");
            }
            if (g.req != request::none)
                finish_read(interrupted_result());
            // Everything queued or held before the close still reaches the terminal.
            for (auto& h : g.held) {
                held_place(h);
                g.out.push_back(std::move(h.text));
            }
            g.held.clear();
            batch.swap(g.out);
            g.out_size = 0;
            lk.unlock();
            write_batch(batch, false);
            lk.lock();
            chunks_recycle(batch);
            hidden_tty.reset();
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
        if (g.req != request::hidden)
            hidden_tty.reset();
        // A request that came while a batch was written may follow the one just finished: its
        // read begins anew.
        if (g.req != request::none && started != g.req_id && g.taken >= g.req_mark) {
            started = g.req_id;
            start_request();
            if (g.req == request::none)
                continue;
        }

        // During a flood of output, keys are still read between two batches.
        bool want_input = g.req != request::none && started == g.req_id;
        pollfd fds[2] = {{g.wake_r, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int timeout = g.out.empty() ? -1 : 0;
        lk.unlock();
        int n = poll(fds, want_input ? 2 : 1, timeout);
        lk.lock();
        if (n < 0)
            continue;
        if (fds[0].revents)
            drain_wake();
        if (want_input && g.req != request::none && !g.close_requested &&
            (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            feed_input();
    }
}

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
    g.cv.wait(lk, [] { return g.result_ready || g.thread_done; });
    if (!g.result_ready)
        return interrupted_result();
    g.result_ready = false;
    return std::move(g.result);
}

} // namespace

bool console_open()
{
    std::lock_guard lk(g.lrl);
    if (g.editor)
        return true;
    if (g.thread_abandoned)
        return false;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::string msg = "Warning: the line editor could not be opened. ";
        msg += strerror(errno);
        msg += ". Plain standard input and output are used instead.\n";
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

namespace {

// Length of the valid UTF-8 sequence that starts at `i`, or 0.
size_t utf8_len(std::string_view s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return 0;
    unsigned cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    static const unsigned min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

} // namespace

namespace {

// Bytes written as they are without a look at their neighbours: printable ASCII, TAB, CR, LF.
constexpr std::array<bool, 256> kPlainByte = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x7f; ++c)
        t[c] = true;
    t['\t'] = t['\r'] = t['\n'] = true;
    return t;
}();

// Whether the 8 bytes at `p` are all printable ASCII, 0x20 to 0x7e, tested together.
bool printable8(const char* p)
{
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    const std::uint64_t below_space = (x - ones * 0x20) & ~x & highs; // exact for a "less than 0x20" test
    const std::uint64_t del_or_high = ((x + ones) | x) & highs;       // 0x7f becomes 0x80; 0x80 up are set
    return (below_space | del_or_high) == 0;
}

// Appends `text` to `out` as console_escape shows it. Runs of plain bytes, most of any report,
// are copied at once.
void escape_append(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    auto escape = [&](const char* lead, unsigned char c) {
        out += lead;
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    size_t i = 0;
    while (i < text.size()) {
        size_t run = i;
        for (;;) {
            while (run + 8 <= text.size() && printable8(text.data() + run))
                run += 8;
            if (run == text.size() || !kPlainByte[static_cast<unsigned char>(text[run])])
                break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size())
            break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            escape("\\x", c); // the other C0 controls and DEL
            ++i;
            continue;
        }
        size_t len = utf8_len(text, i);
        if (len == 0) {
            // Not UTF-8: an 8-bit terminal would take 0x80 to 0x9f for C1 controls.
            if (c <= 0x9f)
                escape("\\x", c);
            else
                out.push_back(static_cast<char>(c));
            ++i;
        } else if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            escape("\\u00", static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
}

} // namespace

std::string console_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    escape_append(out, text);
    return out;
}

namespace {

// Waits, within limits, for room in the queue; `lrl` and `m` (as `lk`) are held.
void wait_for_room(std::unique_lock<std::mutex>& lk)
{
    if (g.out_size >= kOutputLimit)
        g.cv.wait_for(lk, kOutputFullWait, [] { return g.out_size < kOutputLimit || g.closing; });
}

// Counts `n` bytes queued; returns whether the console thread needs a wake-up.
bool queued(size_t n)
{
    g.out_size += n;
    g.appended += n;
    bool need_wake = !g.wake_pending;
    g.wake_pending = true;
    return need_wake;
}

// Appends `text`, whole messages each ending in LF, to the queue; `lrl` and `m` (as `lk`) are held.
// Returns whether the console thread needs a wake-up.
bool queue_locked(std::unique_lock<std::mutex>& lk, std::string_view text)
{
    wait_for_room(lk);
    if (g.out.empty() || g.out.back().capacity() - g.out.back().size() < text.size())
        g.out.push_back(chunk_take(text.size()));
    g.out.back().append(text);
    return queued(text.size());
}

// As queue_locked, for a whole chunk: one at least half full is queued as it is, not copied. A
// smaller one is copied, so that the queue's memory stays within twice what the bound counts.
bool queue_chunk_locked(std::unique_lock<std::mutex>& lk, std::string&& text)
{
    if (text.size() < kChunkSize / 2) {
        const bool need_wake = queue_locked(lk, text);
        chunk_give(std::move(text));
        return need_wake;
    }
    wait_for_room(lk);
    const size_t n = text.size();
    g.out.push_back(std::move(text));
    return queued(n);
}

console_state::held_text* held_of(const void* holder)
{
    for (auto& h : g.held)
        if (h.holder == holder)
            return &h;
    return nullptr;
}

} // namespace

void console_hold(const void* holder) { t_holder = holder; }

void console_release(const void* holder)
{
    {
        // Mostly nothing is held (a task started during a login reply): then the release need not
        // wait behind writers that wait for room.
        std::lock_guard lk(g.m);
        if (!held_of(holder))
            return;
    }
    std::lock_guard out(g.lrl);
    std::unique_lock lk(g.m);
    console_state::held_text* h = held_of(holder);
    if (!h)
        return;
    held_place(*h);
    std::string text = std::move(h->text);
    g.held.erase(g.held.begin() + (h - g.held.data()));
    if (text.empty())
        return;
    if (!g.editor || g.close_requested) { // closed meanwhile: written directly, as any write then
        lk.unlock();
        write_stdout(text);
        return;
    }
    bool need_wake = queue_chunk_locked(lk, std::move(text));
    lk.unlock();
    if (need_wake)
        wake();
}

void console_write(std::string_view raw, size_t own_prefix)
{
    own_prefix = std::min(own_prefix, raw.size());
    console_write_marked(raw.substr(0, own_prefix), raw.substr(own_prefix));
}

namespace {

// console_write_marked; with a `name`, a report whose "[name]: " follows `own` unless the report
// that took its place last was of the same name. The choice is made as the report takes its
// place, under the lock that orders the queue, so no report can follow another's without its name.
void write_message(std::string_view own, std::string_view text, const std::string_view* name)
{
    // One trailing CR LF of the whole message is dropped, wherever it falls.
    if (text.size() >= 2 && text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text == "\n" && own.ends_with('\r'))
        text = {}, own.remove_suffix(1);
    else if (text.empty() && own.ends_with("\r\n"))
        own.remove_suffix(2);
    if (own.empty() && text.empty())
        return;
    if (g_io.load()) {
        std::lock_guard l(g_io_m);
        if (console_io* io = g_io.load()) {
            std::string shown(own);
            if (name) {
                std::lock_guard lk(g.m);
                if (report_named(*name))
                    shown += name_marker(*name);
            }
            escape_append(shown, text);
            io->write(shown);
            return;
        }
    }
    if (t_holder && g.editor) {
        std::unique_lock lk(g.m);
        if (!g.close_requested) {
            console_state::held_text* h = held_of(t_holder);
            if (!h)
                h = &g.held.emplace_back(console_state::held_text{t_holder, chunk_take(kChunkSize)});
            h->text.append(own);
            if (name) {
                if (h->name_at == std::string::npos) {
                    h->name_at = h->text.size();
                    h->first_name.assign(*name);
                } else if (h->last_name != *name) {
                    h->text += name_marker(*name);
                }
                h->last_name.assign(*name);
            }
            escape_append(h->text, text);
            h->text.push_back('\n');
            if (h->text.size() < kHoldLimit)
                return;
            lk.unlock();
            console_release(t_holder);
            return;
        }
    }
    std::string shown;
    shown.reserve(own.size() + text.size() + 1);
    shown.append(own);
    escape_append(shown, text);
    shown.push_back('\n');
    std::lock_guard out(g.lrl);
    std::unique_lock lk(g.m);
    if (name && report_named(*name))
        shown.insert(own.size(), name_marker(*name));
    if (g.editor && !g.close_requested) {
        // The console thread writes it; the writer goes on at once unless much is pending.
        bool need_wake = queue_locked(lk, shown);
        lk.unlock();
        if (need_wake)
            wake();
        return;
    }
    lk.unlock();
    write_stdout(shown);
}

} // namespace

void console_write_marked(std::string_view own, std::string_view text) { write_message(own, text, nullptr); }

void console_write_report(std::string_view head, std::string_view name, std::string_view text)
{
    write_message(head, text, &name);
}

void console_report_forget()
{
    std::lock_guard lk(g.m);
    g.last_report.reset();
}

void console_report_shown(std::string_view name)
{
    std::lock_guard lk(g.m);
    g.last_report.emplace(name);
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
                // (output stopped with Ctrl+S) must not hold the shutdown for ever.
                std::unique_lock lk(g.m);
                bool done = g.cv.wait_for(lk, kCloseDrainWait, [] { return g.thread_done; });
                lk.unlock();
                if (done) {
                    g.thread.join();
                } else {
                    g.thread_abandoned = true;
                    g.thread.detach();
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

size_t console_pending()
{
    std::lock_guard lk(g.m);
    return g.out_size;
}

std::string stringFormatWithBS(std::string_view str)
{
    // Each element is one character: a valid UTF-8 sequence, or U+FFFD for a stray byte.
    std::vector<std::string> chars;
    size_t i = 0;
    while (i < str.size()) {
        unsigned char c = static_cast<unsigned char>(str[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = len > 0 && i + len <= str.size();
        for (size_t k = 1; valid && k < len; ++k)
            valid = (static_cast<unsigned char>(str[i + k]) & 0xC0) == 0x80;
        if (valid && len > 1) {
            // Reject overlong forms, surrogates and values past U+10FFFF.
            unsigned cp = c & (0x7F >> len);
            for (size_t k = 1; k < len; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(str[i + k]) & 0x3F);
            static const unsigned min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = cp >= min_for_len[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (!valid) {
            chars.emplace_back("\xEF\xBF\xBD");
            ++i;
            continue;
        }
        if (c == 8) {
            if (!chars.empty())
                chars.pop_back();
        } else {
            chars.emplace_back(str.substr(i, len));
        }
        i += len;
    }
    std::string out;
    for (const auto& ch : chars)
        out += ch;
    return out;
}

console_io* console_set_io(console_io* io)
{
    std::lock_guard l(g_io_m);
    return g_io.exchange(io);
}
