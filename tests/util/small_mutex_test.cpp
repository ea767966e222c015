// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/small_mutex.h"

#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(SmallMutex, ExcludesUnderContentionAndWakesEveryWaiter)
{
    small_mutex m;
    // A plain counter: without exclusion, increments from four threads are lost, and the sanitizer
    // builds report the race.
    long counter = 0;
    constexpr int kThreads = 4, kRounds = 50000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard lock(m);
                ++counter;
            }
        });
    for (std::thread& t : threads)
        t.join(); // a waiter never woken would hang here
    EXPECT_EQ(counter, long{kThreads} * kRounds);

    EXPECT_TRUE(m.try_lock());
    EXPECT_FALSE(m.try_lock());
    m.unlock();
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}
