// SPDX-License-Identifier: GPL-3.0-or-later
// The output queue: messages of all threads in 68 KiB chunks for the console thread, the held
// messages of writers that will say more in a moment, and the bound on what is pending.
#include "console/output_queue.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "console/console_state.h"
#include "console/console_thread.h"
#include "console/terminal_text.h"
#include "util/text.h"

namespace console_detail {

namespace {

thread_local const void* t_holder = nullptr; // console_hold of this thread

// Whether a report of `name` that takes its place now carries its name; it becomes the last. `m` is held.
bool report_named(std::string_view name)
{
    if (g.last_report == name)
        return false;
    g.last_report.emplace(name);
    return true;
}

// The name comes from the configuration or a server: it must not drive the terminal.
std::string name_marker(std::string_view name) { return "[" + console_escape(name) + "]: "; }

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

// Keeps the written chunks of `batch` for reuse and empties it. `m` is held.
void chunks_recycle(std::vector<std::string>& batch)
{
    for (auto& c : batch)
        chunk_give(std::move(c));
    batch.clear();
}

void held_place(console_state::held_text& h)
{
    if (h.name_at == std::string::npos)
        return;
    if (report_named(h.first_name))
        h.text.insert(h.name_at, name_marker(h.first_name));
    g.last_report = h.last_name;
}

} // namespace console_detail

using namespace console_detail;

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
    std::unique_lock out(g.lrl);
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
        out.unlock(); // the close is over: no lock is held while the terminal takes it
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
    std::unique_lock out(g.lrl);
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
    out.unlock(); // the close is over: no lock is held while the terminal takes it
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

void console_write_in_place(const void* owner, std::string_view line)
{
    if (g_io.load() || !g.editor) {
        console_write(line);
        return;
    }
    winsize ws{};
    const size_t width = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    {
        std::string shown;
        std::lock_guard out(g.lrl);
        std::unique_lock lk(g.m);
        if (!g.close_requested) {
            // Up to the old line's first row and clear from there, so the new text takes its place
            // above the prompt.
            if (g.in_place_owner == owner && g.in_place_mark == g.appended)
                shown = g.in_place_rows == 1 ? "\x1b[1A\r\x1b[2K"
                                             : "\x1b[" + std::to_string(g.in_place_rows) + "A\r\x1b[J";
            const size_t from = shown.size();
            escape_append(shown, line);
            const size_t cols = str_columns(std::string_view(shown).substr(from));
            shown.push_back('\n');
            const bool need_wake = queue_locked(lk, shown);
            g.in_place_owner = owner;
            g.in_place_mark = g.appended;
            g.in_place_rows = std::max<size_t>(1, (cols + width - 1) / width);
            lk.unlock();
            if (need_wake)
                wake();
            return;
        }
    }
    console_write(line); // closed meanwhile: written as any write then
}

size_t console_pending()
{
    std::lock_guard lk(g.m);
    return g.out_size;
}
