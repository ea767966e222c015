// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

// A hand-over without capacity between one taker and a putter. The taker announces itself
// (expect) before it makes the other side act, and a put() reaches it only while it is announced:
// put() waits until that taker has the value and never for a taker that has given up or is not
// there. Closing it wakes both sides for good, so neither waits on a peer that is gone.
template <class T>
class rendezvous {
public:
    // True once a taker has the value; false at once when no taker is announced or waiting,
    // and false when the rendezvous was closed first.
    bool put(T value)
    {
        std::unique_lock lock(m_);
        if (closed_ || !taker_ || slot_)
            return false;
        slot_ = std::move(value);
        ++put_count_;
        const unsigned long long mine = put_count_;
        cv_.notify_all();
        // An announced taker takes it as soon as it waits, or ends its wait by taking it: it only
        // withdraws on an empty slot.
        cv_.wait(lock, [&] { return closed_ || taken_count_ >= mine || !taker_; });
        if (taken_count_ >= mine)
            return true;
        slot_.reset();
        return false;
    }

    // Announces (or withdraws) the taker: from now on a put() waits for it.
    void expect(bool on)
    {
        std::lock_guard lock(m_);
        taker_ = on;
        cv_.notify_all();
    }

    // The next value put within `limit`; none at the limit or once closed. The taker is withdrawn
    // when it returns, so a late put() is refused at once.
    std::optional<T> take_for(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_);
        taker_ = true;
        cv_.notify_all();
        auto ready = [this] { return closed_ || slot_; };
        if (limit == limit.max())
            cv_.wait(lock, ready);
        else
            cv_.wait_until(lock, std::chrono::steady_clock::now() + limit, ready);
        taker_ = false;
        std::optional<T> v;
        if (slot_) {
            v = std::move(slot_);
            slot_.reset();
            ++taken_count_;
        }
        cv_.notify_all();
        return v;
    }

    // The next value put, waiting without limit; none once closed.
    std::optional<T> take() { return take_for(std::chrono::milliseconds::max()); }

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
    bool taker_ = false;
    bool closed_ = false;
};
