// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

// The pauses between reconnection attempts, so that a dead server is not hammered. After a
// connection that stayed up long enough the first attempt goes at once; each later attempt waits
// `first`, then twice as long, up to `max`. A connection that is lost before it stayed up counts as
// a failed attempt: a server that accepts and drops at once is paced too.
class reconnect_backoff {
public:
    using clock = std::chrono::steady_clock;
    using ms = std::chrono::milliseconds;

    explicit reconnect_backoff(ms first = std::chrono::seconds(1), ms max = std::chrono::seconds(60),
                               ms stable = std::chrono::seconds(60))
        : first_(first), max_(max), stable_(stable)
    {
    }

    // A connection came up.
    void connected(clock::time_point at) { up_since_ = at; }
    // The connection that came up last was lost.
    void lost(clock::time_point at)
    {
        if (at - up_since_ >= stable_)
            next_ = ms(0);
    }
    // The pause before the next attempt; the pause after it grows.
    ms next()
    {
        ms wait = next_;
        next_ = next_.count() == 0 ? first_ : std::min(next_ * 2, max_);
        return wait;
    }

private:
    ms first_, max_, stable_;
    ms next_{0};
    clock::time_point up_since_{};
};

// `d` spread by up to 20 % either way, so that many clients of one server do not retry in step.
// `u` is a random number in [0, 1).
inline std::chrono::milliseconds backoff_jitter(std::chrono::milliseconds d, double u)
{
    return std::chrono::milliseconds(static_cast<long long>(static_cast<double>(d.count()) * (0.8 + 0.4 * u)));
}
