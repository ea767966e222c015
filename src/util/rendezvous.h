// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

// A hand-over without capacity: put() waits until a taker has the value. Closing it wakes both
// sides for good, so neither waits on a peer that is gone.
template <class T>
class rendezvous {
public:
    // True once a taker has the value; false when the rendezvous was closed first.
    bool put(T value)
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return closed_ || !slot_; });
        if (closed_)
            return false;
        slot_ = std::move(value);
        ++put_count_;
        const unsigned long long mine = put_count_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return closed_ || taken_count_ >= mine; });
        if (taken_count_ >= mine)
            return true;
        slot_.reset(); // closed before anyone took it
        return false;
    }

    // The next value put; none once closed.
    std::optional<T> take()
    {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return closed_ || slot_; });
        if (!slot_)
            return std::nullopt;
        std::optional<T> v = std::move(slot_);
        slot_.reset();
        ++taken_count_;
        cv_.notify_all();
        return v;
    }

    void close()
    {
        std::lock_guard lock(m_);
        closed_ = true;
        cv_.notify_all();
    }

    bool closed()
    {
        std::lock_guard lock(m_);
        return closed_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<T> slot_;
    unsigned long long put_count_ = 0, taken_count_ = 0;
    bool closed_ = false;
};
