// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Counts running tasks; wait() returns once the count is back at zero.
class wait_group {
public:
    void add(int n = 1)
    {
        std::lock_guard lock(m_);
        count_ += n;
    }
    void done()
    {
        std::lock_guard lock(m_);
        if (--count_ <= 0)
            cv_.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return count_ <= 0; });
    }
    // False when the count is not back at zero within `timeout`.
    template <class Rep, class Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout)
    {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, timeout, [this] { return count_ <= 0; });
    }
    int count()
    {
        std::lock_guard lock(m_);
        return count_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_ = 0;
};
