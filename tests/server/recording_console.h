// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

// Replaces the terminal for one test and records every message, from any thread. Reads fail as
// if the operator pressed Ctrl+D.
class recording_console : public console_io {
public:
    recording_console() { prev_ = console_set_io(this); }
    ~recording_console() override { console_set_io(prev_); }

    void write(std::string_view text) override
    {
        std::lock_guard l(m_);
        out_.emplace_back(text);
        cv_.notify_all();
    }
    read_result read_line() override { return {"", kInputInterrupted}; }

    // The index of the first message at or after `from` that contains `text`, waiting for it.
    std::optional<size_t> wait_for(std::string_view text, size_t from = 0,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock l(m_);
        std::optional<size_t> found;
        cv_.wait_for(l, timeout, [&] {
            for (size_t i = from; i < out_.size(); ++i)
                if (out_[i].find(text) != std::string::npos) {
                    found = i;
                    return true;
                }
            return false;
        });
        return found;
    }

    std::vector<std::string> messages()
    {
        std::lock_guard l(m_);
        return out_;
    }
    size_t size()
    {
        std::lock_guard l(m_);
        return out_.size();
    }
    size_t count(std::string_view text)
    {
        std::lock_guard l(m_);
        size_t n = 0;
        for (const auto& m : out_)
            n += m.find(text) != std::string::npos;
        return n;
    }
    void clear()
    {
        std::lock_guard l(m_);
        out_.clear();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> out_;
    console_io* prev_;
};
