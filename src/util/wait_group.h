// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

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
