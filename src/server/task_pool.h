// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// A few threads for the short tasks that one server's events start (the login, automatic
// subscribing and moving). Tasks run in the order posted; at most `max_threads` run at once, and a
// thread lives only while there is work, so an idle server holds none. Each server has its own
// pool: a server that stops answering only holds up its own tasks.
// Worker threads are counted in `wg`, so the program waits for a task that is still finishing.
class task_pool {
public:
    explicit task_pool(std::size_t max_threads);
    ~task_pool(); // queued tasks that have not started are dropped; running ones finish
    task_pool(const task_pool&) = delete;
    task_pool& operator=(const task_pool&) = delete;

    // Queues `task`; false when no thread could run it (none running and none could start).
    bool post(std::function<void()> task);
    // Threads running now, and the most that ever ran at once.
    std::size_t threads();
    std::size_t threads_peak();
    // Waits until no task is queued or running; false at the deadline.
    bool wait_idle(std::chrono::milliseconds timeout);

private:
    struct state {
        std::mutex m;
        std::condition_variable idle;
        std::deque<std::function<void()>> queue;
        std::size_t running = 0;
        std::size_t peak = 0;
        bool stopped = false;
    };
    static void work(const std::shared_ptr<state>& st);

    std::size_t max_;
    std::shared_ptr<state> st_; // shared with the workers, which may outlive the pool
};
