// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// Sizes and the progress of a file transfer, as the operator reads them.

// "1 byte", "42 bytes", "1.5 KiB", "10.0 MiB", "4.0 GiB".
std::string bytes_readable(std::int64_t n);
// "0.1 s", "12.0 s", "2 min 5 s".
std::string seconds_readable(std::chrono::steady_clock::duration d);

// Which lines one transfer shows while it runs, with the clock passed in. Nothing in the first
// second, so a short transfer shows only its start and end. In place (a terminal) the line is
// redrawn at most four times a second; plain (no terminal, or a screen reader) a new line comes
// at each further tenth of the size or after 5 seconds without one, never more often.
class transfer_progress {
public:
    using clock = std::chrono::steady_clock;
    enum class style { in_place, plain };

    transfer_progress(std::string name, std::int64_t total, style how, clock::time_point start);

    // The line to show for `done` bytes at `now`; empty for none.
    std::string update(std::int64_t done, clock::time_point now);
    style how() const { return how_; }

    // "readme.txt: 45 %, 4.5 MiB of 10.0 MiB, 2.1 MiB/s, 3 s left".
    std::string line(std::int64_t done, clock::time_point now) const;

private:
    std::string name_;
    std::int64_t total_;
    style how_;
    clock::time_point start_;
    clock::time_point last_{};
    int last_tenth_ = 0;
    bool shown_ = false;
};

// Plain lines even on a terminal, for screen readers; the configuration sets it on load and on change.
void progress_plain_set(bool on);
bool progress_plain();
// In place when the output is a terminal with the line editor and plain lines are not asked for.
transfer_progress::style progress_style_for(bool terminal, bool plain_wanted);
// progress_style_for with this program's output and setting.
transfer_progress::style progress_style();
// Shows a progress line of transfer `owner`; in place, it replaces the line that transfer showed
// last while nothing else reached the terminal after it.
void progress_write(const void* owner, std::string_view line, transfer_progress::style how);
