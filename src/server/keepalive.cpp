// SPDX-License-Identifier: GPL-3.0-or-later
// Keep-alive: "ping" at half the server's user time-out, so the server does not drop us.
#include "server/tt_server.h"

#include "util/tasks.h"

namespace {

// Half the time-out. Without a time-out (0, or a negative value no server should send) we ping
// often rather than risk being dropped; absurdly large values are capped so the arithmetic holds.
std::chrono::milliseconds keepalive_interval(std::int64_t secs)
{
    constexpr std::int64_t max_secs = 1'000'000'000;
    std::int64_t ms = secs <= 0 ? 400 : std::min(secs, max_secs) * 1000;
    return std::chrono::milliseconds(ms / 2);
}

} // namespace

void tt_server::keepalive_stop_locked()
{
    if (keepalive_)
        keepalive_->stopped = true;
    keepaliveon_ = false;
    cv_.notify_all();
}

void tt_server::KeepAlive(std::int64_t secs)
{
    UserTimeout_set(secs);
    const auto interval = keepalive_interval(secs);
    auto run = std::make_shared<keepalive_run>();
    {
        // The old run is told to stop, never waited for: it needs this lock to send its ping.
        std::lock_guard lock(m_);
        keepalive_stop_locked();
        if (!conn_)
            return;
        keepalive_every_ = interval; // the reader's silence limit follows it
        keepalive_ = run;
        keepaliveon_ = true;
    }
    std::thread([self = shared_from_this(), run, interval] {
        thread_name_set("tt-keepalive");
        self->keepalive_loop(run, interval);
    }).detach();
}

void tt_server::keepalive_loop(const std::shared_ptr<keepalive_run>& run, std::chrono::milliseconds interval)
{
    using clock = std::chrono::steady_clock;
    auto tick = clock::now() + interval;
    for (;;) {
        {
            // Automatic work leaves room under the flood limit for the ping that falls due.
            std::lock_guard cl(cl_);
            keepalive_due_ = tick;
        }
        {
            std::unique_lock lock(m_);
            if (cv_.wait_until(lock, tick, [&] { return run->stopped; }))
                return;
        }
        std::unique_lock cl(cl_);
        clock::time_point retry;
        if (!flood_room(clock::now(), false, retry)) {
            // Only the operator's own commands can have taken the room: the ping follows them.
            tick = retry;
            continue;
        }
        flood_note(clock::now());
        tick = clock::now() + interval;
        keepalive_due_ = tick;
        static const std::string ping = "ping\r\n";
        lines_write(ping, Cmdfinish_read(), run.get(), cl);
    }
}
