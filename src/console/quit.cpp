// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/quit.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

std::atomic<bool> closed{false};

int event_fd()
{
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

} // namespace

void quit_request()
{
    if (closed.load())
        return;
    std::uint64_t one = 1;
    ssize_t n = write(event_fd(), &one, sizeof one);
    (void)n; // a counter that is already set needs no second wake-up
}

int quit_fd() { return event_fd(); }

void quit_close() { closed = true; }
