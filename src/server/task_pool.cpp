// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/task_pool.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

#include "util/tasks.h"

task_pool::task_pool(std::size_t max_threads, std::size_t max_pending)
    : max_pending_(max_pending == 0 ? 1 : max_pending), st_(std::make_shared<state>())
{
    st_->max_threads = max_threads == 0 ? 1 : max_threads;
}

task_pool::~task_pool()
{
    std::deque<state::queued> queue;
    std::multimap<clock::time_point, std::function<void()>> delayed;
    {
        std::lock_guard lock(st_->m);
        st_->stopped = true;
        queue.swap(st_->queue);
        delayed.swap(st_->delayed);
    }
    st_->wake.notify_all();
    // The tasks are destroyed here, outside the lock: what they hold may take it again.
}

bool task_pool::post(std::function<void()> task, bool keep) { return add(std::move(task), std::nullopt, keep); }

bool task_pool::post_after(std::chrono::milliseconds delay, std::function<void()> task)
{
    return add(std::move(task), clock::now() + delay, false);
}

bool task_pool::add(std::function<void()> task, std::optional<clock::time_point> due, bool keep)
{
    std::lock_guard lock(st_->m);
    if (st_->stopped)
        return false;
    if (st_->queue.size() + st_->delayed.size() >= max_pending_) {
        if (!st_->full) {
            st_->full = true;
            st_->full_notice = true;
        }
        return false;
    }
    if (due)
        st_->delayed.emplace(*due, std::move(task));
    else
        st_->queue.push_back({std::move(task), keep});
    // The timer's waiter takes a ready task or waits again for an earlier one.
    if (st_->timer_waiter)
        st_->wake.notify_one();
    // Busy workers end only when nothing is left, so below the cap another one may start; a
    // delayed task needs none when a worker already waits for the timer.
    if (st_->running >= st_->max_threads || (due && st_->timer_waiter))
        return true;
    if (spawn(st_) || st_->running > 0)
        return true;
    if (due)
        st_->delayed.erase(std::prev(st_->delayed.upper_bound(*due)));
    else
        st_->queue.pop_back();
    return false;
}

bool task_pool::spawn(const std::shared_ptr<state>& st)
{
    if (st->running >= st->max_threads)
        return false;
    ++st->running;
    st->peak = std::max(st->peak, st->running);
    wg.add(1);
    try {
        std::thread([st] {
            thread_name_set("tt-task");
            work(st);
        }).detach();
    } catch (const std::system_error&) {
        --st->running;
        wg.done();
        return false;
    }
    return true;
}

void task_pool::work(const std::shared_ptr<state>& st)
{
    std::unique_lock lock(st->m);
    for (;;) {
        std::function<void()> task;
        if (st->stopped) {
            // drops out below
        } else if (!st->queue.empty()) {
            task = std::move(st->queue.front().run);
            st->queue.pop_front();
        } else if (!st->delayed.empty()) {
            const clock::time_point due = st->delayed.begin()->first;
            if (due <= clock::now()) {
                task = std::move(st->delayed.begin()->second);
                st->delayed.erase(st->delayed.begin());
                // Later delayed tasks need a waiter while this one runs, which may take long.
                if (!st->delayed.empty() && !st->timer_waiter)
                    spawn(st);
            } else if (!st->timer_waiter) {
                st->timer_waiter = true;
                st->wake.wait_until(lock, due);
                st->timer_waiter = false;
                continue;
            }
        }
        if (!task) {
            wg.done(); // before we count as idle, so a waiter sees both at once
            if (--st->running == 0)
                st->idle.notify_all();
            return;
        }
        if (st->queue.empty() && st->delayed.empty())
            st->full = false;
        lock.unlock();
        try {
            task();
        } catch (const std::exception& e) {
            std::cout << "PANIC: " << e.what() << std::endl;
        } catch (...) {
            std::cout << "PANIC: unknown fault" << std::endl;
        }
        task = nullptr; // what it holds goes before the lock is taken again
        lock.lock();
    }
}

void task_pool::drop_pending()
{
    std::deque<state::queued> queue;
    std::multimap<clock::time_point, std::function<void()>> delayed;
    {
        std::lock_guard lock(st_->m);
        queue.swap(st_->queue);
        delayed.swap(st_->delayed);
        for (auto& q : queue)
            if (q.keep)
                st_->queue.push_back(std::move(q));
        st_->full = false;
        if (st_->running == 0)
            st_->idle.notify_all();
    }
    st_->wake.notify_all(); // the timer's waiter ends
}

bool task_pool::take_full_notice()
{
    std::lock_guard lock(st_->m);
    return std::exchange(st_->full_notice, false);
}

std::size_t task_pool::threads()
{
    std::lock_guard lock(st_->m);
    return st_->running;
}

std::size_t task_pool::threads_peak()
{
    std::lock_guard lock(st_->m);
    return st_->peak;
}

std::size_t task_pool::pending()
{
    std::lock_guard lock(st_->m);
    return st_->queue.size() + st_->delayed.size();
}

bool task_pool::wait_idle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(st_->m);
    return st_->idle.wait_for(lock, timeout,
                              [this] { return st_->running == 0 && st_->queue.empty() && st_->delayed.empty(); });
}
