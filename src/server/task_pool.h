// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// A few threads for the short tasks that one server's events start (the login, automatic
// subscribing and moving). Tasks start in the order posted; at most `max_threads` run at once, and a
// thread lives only while there is work, so an idle server holds none. Each server has its own
// pool: a server that stops answering only holds up its own tasks.
// A delayed task (post_after) holds no thread while it waits: one worker at most waits on the
// condition variable for the earliest due time, and serves queued tasks meanwhile.
// Worker threads are counted in `wg`, so the program waits for a task that is still finishing.
// Posting never blocks: past `max_pending` tasks waiting, a post is refused (the reader that posts
// is the one that delivers the replies the tasks wait for).
class task_pool {
public:
    static constexpr std::size_t kDefaultMaxPending = 65536;

    explicit task_pool(std::size_t max_threads, std::size_t max_pending = kDefaultMaxPending);
    ~task_pool(); // queued and delayed tasks that have not started are dropped; running ones finish
    task_pool(const task_pool&) = delete;
    task_pool& operator=(const task_pool&) = delete;

    // Queues `task`; false when the queue is full or no thread could run it. A `keep` task is not
    // dropped by drop_pending: work the operator asked for, which must still end with its word.
    bool post(std::function<void()> task, bool keep = false);
    // Runs `task` once `delay` has passed (or later, when every thread is busy); false as for post.
    bool post_after(std::chrono::milliseconds delay, std::function<void()> task);
    // Drops every task that has not started yet, delayed ones included, but `keep` ones; the pool
    // stays usable.
    void drop_pending();
    // True once after posts began to be refused for a full queue, until the queue drains: callers
    // report an overflow once, not once per lost task.
    bool take_full_notice();
    // Threads running now, and the most that ever ran at once.
    std::size_t threads();
    std::size_t threads_peak();
    // Tasks waiting, delayed ones included.
    std::size_t pending();
    // Waits until no task is queued, delayed or running; false at the deadline.
    bool wait_idle(std::chrono::milliseconds timeout);

private:
    using clock = std::chrono::steady_clock;
    struct state {
        std::mutex m;
        std::condition_variable idle;
        std::condition_variable wake; // the timer's waiter: a new earliest task, or a drop
        struct queued {
            std::function<void()> run;
            bool keep = false;
        };
        std::deque<queued> queue;
        // By due time; equal times keep their posting order (multimap inserts after equals).
        std::multimap<clock::time_point, std::function<void()>> delayed;
        std::size_t max_threads = 1;
        std::size_t running = 0;
        std::size_t peak = 0;
        bool timer_waiter = false; // a worker waits for the earliest delayed task
        bool full = false;         // posts are being refused; cleared when the queue drains
        bool full_notice = false;
        bool stopped = false;
    };
    bool add(std::function<void()> task, std::optional<clock::time_point> due, bool keep);
    // Starts one more worker below the cap; false when none could start. Under the lock.
    static bool spawn(const std::shared_ptr<state>& st);
    static void work(const std::shared_ptr<state>& st);

    std::size_t max_pending_;
    std::shared_ptr<state> st_; // shared with the workers, which may outlive the pool
};
