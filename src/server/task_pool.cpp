// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/task_pool.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <system_error>
#include <thread>

#include "util/tasks.h"

task_pool::task_pool(std::size_t max_threads)
    : max_(max_threads == 0 ? 1 : max_threads), st_(std::make_shared<state>())
{
}

task_pool::~task_pool()
{
    std::lock_guard lock(st_->m);
    st_->stopped = true;
    st_->queue.clear();
}

bool task_pool::post(std::function<void()> task)
{
    std::unique_lock lock(st_->m);
    if (st_->stopped)
        return false;
    st_->queue.push_back(std::move(task));
    // Workers end when the queue is empty, so every running one is busy: below the cap, start one.
    if (st_->running >= max_)
        return true;
    ++st_->running;
    st_->peak = std::max(st_->peak, st_->running);
    wg.add(1);
    try {
        std::thread([st = st_] { work(st); }).detach();
    } catch (const std::system_error&) {
        --st_->running;
        wg.done();
        if (st_->running == 0) {
            st_->queue.pop_back();
            return false;
        }
    }
    return true;
}

void task_pool::work(const std::shared_ptr<state>& st)
{
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(st->m);
            if (st->queue.empty()) {
                wg.done(); // before we count as idle, so a waiter sees both at once
                if (--st->running == 0)
                    st->idle.notify_all();
                break;
            }
            task = std::move(st->queue.front());
            st->queue.pop_front();
        }
        try {
            task();
        } catch (const std::exception& e) {
            std::cout << "PANIC: " << e.what() << std::endl;
        } catch (...) {
            std::cout << "PANIC: unknown fault" << std::endl;
        }
    }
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

bool task_pool::wait_idle(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(st_->m);
    return st_->idle.wait_for(lock, timeout, [this] { return st_->running == 0 && st_->queue.empty(); });
}
