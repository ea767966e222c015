// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "console/console.h"
#include "util/text.h"

// Replaces the terminal for one test: answers reads from a script and records every message.
// When the script runs out, reads fail as if the operator pressed Ctrl+D.
class scripted_console : public console_io {
public:
    explicit scripted_console(std::vector<std::string> answers = {}) : answers_(answers.begin(), answers.end())
    {
        prev_ = console_set_io(this);
    }
    ~scripted_console() override { console_set_io(prev_); }

    // Server threads may write while the test does; read `out` only once they are done.
    void write(std::string_view text) override
    {
        std::lock_guard lock(m_);
        out.emplace_back(text);
        written_.notify_all();
    }
    // Waits until a message holding `text` was written.
    bool wait_for(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock lock(m_);
        return written_.wait_for(lock, timeout, [&] {
            for (const auto& m : out)
                if (m.find(text) != std::string::npos)
                    return true;
            return false;
        });
    }
    read_result read_line() override
    {
        ++reads;
        if (answers_.empty())
            return {"", kInputInterrupted};
        // Trimmed as the terminal's reads are.
        std::string a(str_trim(answers_.front(), "\r\n "));
        answers_.pop_front();
        return {a, ""};
    }

    // A copy of every message so far, safe while server threads still write.
    std::vector<std::string> messages() const
    {
        std::lock_guard lock(m_);
        return out;
    }
    // Every message joined by "\n", to compare against whole screens.
    std::string screen() const
    {
        std::lock_guard lock(m_);
        std::string s;
        for (const auto& m : out)
            s += m + "\n";
        return s;
    }

    std::vector<std::string> out;
    int reads = 0;

private:
    std::deque<std::string> answers_;
    console_io* prev_;
    mutable std::mutex m_;
    std::condition_variable written_;
};
