// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting for commands in flight: the hand-over of a finished command, writes held back while a
// thread has more in hand, and a latch for many queued commands.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "util/rendezvous.h"

class tt_server;

// The hand-over of a finished command from the reader to the waiting sender.
using cmd_completion = rendezvous<std::int64_t>;

// Set by a thread that has more work in hand that frees or queues commands (the reader with
// answers in its buffer, the automatic looks): its writes wait in one piece until Cmds_flush.
void cmd_writes_defer(bool on);

// Defers this thread's writes for its lifetime: a throw does not leave a worker's writes parked.
class cmd_writes_deferral {
public:
    cmd_writes_deferral() { cmd_writes_defer(true); }
    ~cmd_writes_deferral() { cmd_writes_defer(false); }
    cmd_writes_deferral(const cmd_writes_deferral&) = delete;
    cmd_writes_deferral& operator=(const cmd_writes_deferral&) = delete;
};

// Counts queued commands whose continuation has not run; wait() returns once every one has, and
// meanwhile ends the commands whose reply is overdue, so it needs no other thread to finish.
class cmd_latch {
public:
    void add(std::size_t n = 1);
    void done();
    void wait(tt_server& s);

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::size_t pending_ = 0;
};
