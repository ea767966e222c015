// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "server/task_pool.h"

using namespace std::chrono_literals;

TEST(TaskPool, ManyTasksRunOnFewThreads)
{
    task_pool pool(4);
    std::atomic<int> ran{0};
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(pool.post([&] { ++ran; }));
    ASSERT_TRUE(pool.wait_idle(30s));
    EXPECT_EQ(ran.load(), 10000);
    EXPECT_LE(pool.threads_peak(), 4u);
    EXPECT_EQ(pool.threads(), 0u) << "an idle pool holds no thread";
}

TEST(TaskPool, AStalledPoolDoesNotHoldUpAnother)
{
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    task_pool stalled(2), other(2);
    for (int i = 0; i < 4; ++i)
        stalled.post([&] {
            std::unique_lock l(m);
            cv.wait(l, [&] { return release; });
        });
    std::atomic<bool> done{false};
    other.post([&] { done = true; });
    EXPECT_TRUE(other.wait_idle(30s));
    EXPECT_TRUE(done);
    EXPECT_FALSE(stalled.wait_idle(0ms));
    {
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(stalled.wait_idle(30s));
}
