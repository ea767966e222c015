// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The server's private parts, shared by the socket loop and the control API.

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>
#include <sys/eventfd.h>

#include "ttsim.h"
#include "world.h"

namespace ttsim {

// Owns one file descriptor.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    unique_fd(unique_fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    unique_fd& operator=(unique_fd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    ~unique_fd() { reset(); }
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

struct server::impl {
    mutable std::mutex m;
    mutable std::condition_variable cv;
    world w;
    unique_fd listener;
    unique_fd wake_fd{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    std::map<int, unique_fd> sockets; // open TCP connections by user id
    std::vector<int> tcp_ids;         // every TCP connection in the order accepted
    bool accept_paused = false;       // out of descriptors: wait for a connection to close
    std::jthread loop;

    void wake() const
    {
        uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wake_fd.get(), &one, sizeof one);
    }

    // After a change made outside the loop: the loop flushes, waiters look again.
    void changed() const
    {
        wake();
        cv.notify_all();
    }

    void run(std::stop_token st);
    void accept_all();
    void read_from(int id);
    void expire_idle();
    void flush_all();
    void close_finished();
    int poll_timeout_ms();
    int idle_timeout_ms();
    // When the next piece of a slow download is due, as the last pass over them found.
    clock::time_point next_paced = clock::time_point::max();
    user_info info(const session& s) const;
};

} // namespace ttsim
