// SPDX-License-Identifier: GPL-3.0-or-later
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "server/task_pool.h"
#include "util/tasks.h"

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

namespace {

// Records the order in which tasks ran and lets a test wait for a number of them.
struct run_log {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> order;

    std::function<void()> task(int n)
    {
        return [this, n] {
            std::lock_guard l(m);
            order.push_back(n);
            cv.notify_all();
        };
    }
    bool wait(size_t n)
    {
        std::unique_lock l(m);
        return cv.wait_for(l, 30s, [&] { return order.size() >= n; });
    }
};

} // namespace

TEST(TaskPool, DelayedTasksRunInDueOrderWithoutHoldingThreads)
{
    // One thread: tasks due together would otherwise run side by side and finish in either order.
    task_pool pool(1);
    run_log log;
    // Posted out of due order, equal delays kept in posting order; a plain task goes first.
    ASSERT_TRUE(pool.post_after(300ms, log.task(4)));
    ASSERT_TRUE(pool.post_after(100ms, log.task(2)));
    ASSERT_TRUE(pool.post_after(100ms, log.task(3)));
    ASSERT_TRUE(pool.post(log.task(1)));
    // Many waiting tasks need no thread each: one worker waits for the earliest and still serves
    // the plain task.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(pool.post_after(400ms, [] {}));
    EXPECT_LE(pool.threads(), 1u);
    ASSERT_TRUE(log.wait(4));
    {
        std::lock_guard l(log.m);
        EXPECT_EQ(log.order, (std::vector<int>{1, 2, 3, 4}));
    }
    ASSERT_TRUE(pool.wait_idle(30s));
    EXPECT_EQ(pool.threads(), 0u) << "a thread ends once nothing is queued or delayed";
    EXPECT_EQ(pool.pending(), 0u);
}

TEST(TaskPool, DroppingAndDestroyingDiscardTasksNotStarted)
{
    std::atomic<int> ran{0};
    {
        task_pool pool(2);
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(pool.post_after(1h, [&] { ++ran; }));
        pool.drop_pending();
        EXPECT_TRUE(pool.wait_idle(30s)) << "the worker waiting for the timer ends";
        EXPECT_EQ(pool.pending(), 0u);
        ASSERT_TRUE(pool.post([&] { ++ran; })) << "the pool stays usable";
        ASSERT_TRUE(pool.wait_idle(30s));
        EXPECT_EQ(ran.load(), 1);
        ASSERT_TRUE(pool.post_after(1h, [&] { ++ran; }));
    }
    // The destroyed pool's worker ends without running the delayed task.
    EXPECT_TRUE(wg.wait_for(30s));
    EXPECT_EQ(ran.load(), 1);
}

TEST(TaskPool, DroppingKeepsTheTasksTheOperatorAskedFor)
{
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> kept{0}, dropped{0};
    task_pool pool(1);
    ASSERT_TRUE(pool.post([&] {
        std::unique_lock l(m);
        cv.wait(l, [&] { return release; });
    }));
    ASSERT_TRUE(pool.post([&] { ++dropped; }));
    ASSERT_TRUE(pool.post([&] { ++kept; }, true));
    pool.drop_pending();
    {
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(pool.wait_idle(30s));
    EXPECT_EQ(kept.load(), 1);
    EXPECT_EQ(dropped.load(), 0);
}

TEST(TaskPool, AFullQueueRefusesWithOneNotice)
{
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    task_pool pool(1, 3);
    bool started = false;
    auto blocker = [&] {
        std::unique_lock l(m);
        started = true;
        cv.notify_all();
        cv.wait(l, [&] { return release; });
    };
    ASSERT_TRUE(pool.post(blocker));
    {
        // Once the one worker holds the blocker, nothing leaves the queue until it is released.
        std::unique_lock l(m);
        ASSERT_TRUE(cv.wait_for(l, 30s, [&] { return started; }));
    }
    int accepted = 0;
    while (pool.post([] {}))
        ++accepted;
    EXPECT_EQ(accepted, 3);
    EXPECT_FALSE(pool.post_after(1ms, [] {}));
    EXPECT_TRUE(pool.take_full_notice());
    EXPECT_FALSE(pool.take_full_notice()) << "one notice per overflow";
    {
        std::lock_guard l(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(pool.wait_idle(30s));
    EXPECT_TRUE(pool.post([] {}));
    EXPECT_TRUE(pool.wait_idle(30s)) << "no worker may outlive the test";
}
