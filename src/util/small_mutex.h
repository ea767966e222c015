// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstdint>

// A mutex in four bytes, for records that exist by the ten thousand (a user, a channel): a
// std::mutex takes forty, and on a machine where a fresh page of memory costs microseconds, the
// size of a record is most of what a large login costs. Holders take it for a few field copies,
// so an uncontended lock is one compare-and-swap; a waiter sleeps in the kernel, never spins long.
class small_mutex {
public:
    small_mutex() = default;
    small_mutex(const small_mutex&) = delete;
    small_mutex& operator=(const small_mutex&) = delete;

    void lock() noexcept
    {
        std::uint32_t seen = kFree;
        if (state_.compare_exchange_strong(seen, kLocked, std::memory_order_acquire, std::memory_order_relaxed))
            return;
        // Contended: mark it so that the holder wakes us, and sleep until it is free.
        if (seen != kContended)
            seen = state_.exchange(kContended, std::memory_order_acquire);
        while (seen != kFree) {
            // Sequentially consistent here and in unlock: the waker's store and its look for
            // sleepers must not pass our announcement and our look at the word, on any processor.
            state_.wait(kContended, std::memory_order_seq_cst);
            seen = state_.exchange(kContended, std::memory_order_acquire);
        }
    }

    bool try_lock() noexcept
    {
        std::uint32_t seen = kFree;
        return state_.compare_exchange_strong(seen, kLocked, std::memory_order_acquire, std::memory_order_relaxed);
    }

    void unlock() noexcept
    {
        if (state_.exchange(kFree, std::memory_order_seq_cst) == kContended)
            state_.notify_one();
    }

private:
    static constexpr std::uint32_t kFree = 0;
    static constexpr std::uint32_t kLocked = 1;     // held, nobody waits
    static constexpr std::uint32_t kContended = 2;  // held, and someone may wait
    std::atomic<std::uint32_t> state_{kFree};
};
