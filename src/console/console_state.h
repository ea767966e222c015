// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The console's shared record: what callers and the console thread hand each other under `m`.
// Only the console's own files include this.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/console.h"

namespace console_detail {

enum class request { none, line, hidden };

// Past this much pending output a writer waits for the terminal to take some, at most
// kOutputFullWait per message; then its text is queued anyway, so nothing is lost.
constexpr size_t kOutputLimit = 4u << 20;
constexpr auto kOutputFullWait = std::chrono::seconds(10);
// How long closing waits for the queued output to reach the terminal: while it takes some, at
// most kCloseDrainWait; once it has taken nothing for kCloseStallWait, it is given up on.
constexpr auto kCloseDrainWait = std::chrono::seconds(10);
constexpr auto kCloseStallWait = std::chrono::seconds(2);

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
        std::string first_name{}, last_name{};
    };
    std::vector<held_text> held; // messages of writers that hold theirs, not yet in `out`
    std::optional<std::string> last_report; // whose report took its place last
    // The line that may be redrawn in place: whose it is, and `appended` just after it. Any other
    // output, or a line typed at the prompt, moves the screen on, and then it may not.
    const void* in_place_owner = nullptr;
    std::uint64_t in_place_mark = 0;
    std::size_t in_place_rows = 1; // screen rows that line took, wrapped at the terminal's width
    bool wake_pending = false; // a wake-up for `out` is on its way
    std::uint64_t appended = 0; // bytes ever queued
    std::uint64_t taken = 0;    // bytes ever taken by the console thread (and written before it goes on)
    std::uint64_t req_mark = 0; // `appended` when the pending request came: served once taken
    std::uint64_t req_id = 0;   // counts the requests, so a new one is never taken for the last
    bool closing = false; // a close is waiting for `lrl`: writers stop waiting for room
    bool close_requested = false;
    bool thread_done = false;
    bool thread_abandoned = false; // closing gave up on a thread stuck on the terminal
    std::atomic<std::uint64_t> written{0}; // bytes the console thread has written, for the close

    // Console thread only.
    std::string inbuf;
    bool in_eof = false;
    bool skip_lf = false;
    bool interrupted = false;
    std::string hidden;
};

// Holds a `T` that is never destroyed: a console thread left behind on a stalled terminal may
// still run while the process exits, so nothing it touches is freed under it.
template <typename T>
union never_destroyed {
    T value;
    never_destroyed() : value() {}
    ~never_destroyed() {}
};

extern console_state& g;
constexpr size_t kHoldLimit = 64u << 10;
// A new chunk's room. Chunks come back once written, as many as the queue may hold: the next
// flood then reuses memory instead of touching fresh pages, which are dear on some machines.
constexpr size_t kChunkSize = kHoldLimit + 4096;
constexpr size_t kSpareChunks = kOutputLimit / kChunkSize;
extern std::atomic<console_io*> g_io;
// Held while a message goes to the installed io, so that replacing it waits for writes already
// under way: a server thread must never write into an io its owner has just destroyed.
extern std::mutex g_io_m;

// Writes to standard output without stdio, holding no lock; what cannot be written (output gone,
// or a terminal that would block once the console thread is given up on) is dropped.
void write_stdout(std::string_view s);

} // namespace console_detail
