// SPDX-License-Identifier: GPL-3.0-or-later
// Texts of sizes and transfer progress, and the one progress line redrawn on a terminal.
#include "console/progress.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <unistd.h>

#include "console/console.h"

// Turns byte counts and durations into short text and decides when a running transfer is due
// another line. The caller passes the time to update, which returns a line or nothing, and
// progress_write sends that line as a new message or over the previous one. The object's own state
// has no lock; only the plain setting is atomic.
std::string bytes_readable(std::int64_t n)
{
    if (n == 1)
        return "1 byte";
    if (n < 1024)
        return std::to_string(n) + " bytes";
    static constexpr const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    double v = static_cast<double>(n) / 1024;
    int u = 0;
    // Stops at the last unit, so 2048 TiB stays in TiB instead of running past the table.
    while (v >= 1024 && u < 3) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    // Rounded down to a tenth: 1048575 bytes read "1023.9 KiB", where rounding to nearest would
    // give "1024.0 KiB".
    std::snprintf(buf, sizeof buf, "%.1f %s", std::floor(v * 10) / 10, units[u]);
    return buf;
}

std::string seconds_readable(std::chrono::steady_clock::duration d)
{
    const double s = std::chrono::duration<double>(d).count();
    char buf[48];
    if (s < 60)
        std::snprintf(buf, sizeof buf, "%.1f s", s);
    else
        std::snprintf(buf, sizeof buf, "%lld min %lld s", static_cast<long long>(s) / 60,
                      static_cast<long long>(s) % 60);
    return buf;
}

transfer_progress::transfer_progress(std::string name, std::int64_t total, style how, clock::time_point start)
    : name_(std::move(name)), total_(total), how_(how), start_(start)
{
}

std::string transfer_progress::line(std::int64_t done, clock::time_point now) const
{
    const double secs = std::chrono::duration<double>(now - start_).count();
    // With no time elapsed the rate is 0, which avoids the division and also leaves out the time
    // left below.
    const double rate = secs > 0 ? static_cast<double>(done) / secs : 0;
    // Integer division cuts off: 999 of 1000 bytes is 99 %. An empty transfer counts as complete.
    const int percent = total_ > 0 ? static_cast<int>(done * 100 / total_) : 100;
    std::string text = name_ + ": " + std::to_string(percent) + " %, " + bytes_readable(done) + " of " +
                       bytes_readable(total_) + ", " + bytes_readable(static_cast<std::int64_t>(rate)) + "/s";
    if (rate > 0 && done < total_) {
        const auto left = std::chrono::duration<double>(static_cast<double>(total_ - done) / rate);
        text += ", " + seconds_readable(std::chrono::duration_cast<clock::duration>(left)) + " left";
    }
    return text;
}

std::string transfer_progress::update(std::int64_t done, clock::time_point now)
{
    using namespace std::chrono_literals;
    if (now - start_ < 1s || done >= total_)
        return {}; // the end has a line of its own
    const int tenth = total_ > 0 ? static_cast<int>(done * 10 / total_) : 10;
    bool due;
    if (how_ == style::in_place)
        due = !shown_ || now - last_ >= 250ms;
    else
        due = !shown_ ? true : tenth > last_tenth_ || now - last_ >= 5s;
    if (!due)
        return {};
    // State changes only when a line is returned, so calls that give nothing do not push back the
    // next one. After a jump from tenth 2 to 5, one line covers all three.
    shown_ = true;
    last_ = now;
    last_tenth_ = tenth;
    return line(done, now);
}

namespace {
std::atomic<bool> plain_wanted{false}; // set by the configuration, read by every transfer
}

void progress_plain_set(bool on) { plain_wanted.store(on, std::memory_order_relaxed); }
bool progress_plain() { return plain_wanted.load(std::memory_order_relaxed); }

transfer_progress::style progress_style_for(bool terminal, bool plain)
{
    return terminal && !plain ? transfer_progress::style::in_place : transfer_progress::style::plain;
}

transfer_progress::style progress_style()
{
    // The terminal check is made once per run; the editor and the plain setting are looked at on
    // each call.
    static const bool tty = isatty(STDOUT_FILENO) != 0;
    return progress_style_for(tty && console_editor_open(), progress_plain());
}

void progress_write(const void* owner, std::string_view line, transfer_progress::style how)
{
    if (how == transfer_progress::style::plain) {
        console_write(line);
        return;
    }
    console_write_in_place(owner, line);
}
