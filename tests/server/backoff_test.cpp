// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/backoff.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(ReconnectBackoff, DoublesToTheCapAndStartsOverOnlyAfterAStableConnection)
{
    reconnect_backoff b;
    const auto t0 = reconnect_backoff::clock::time_point{} + 1000h;
    b.connected(t0);
    b.lost(t0 + 5s);
    std::vector<long long> waits;
    for (int i = 0; i < 9; ++i)
        waits.push_back(b.next().count());
    EXPECT_EQ(waits, (std::vector<long long>{0, 1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000}));

    // Accepted and dropped at once: still paced.
    b.connected(t0 + 100s);
    b.lost(t0 + 100s);
    EXPECT_EQ(b.next().count(), 60000);
    // Up for a minute: the next loss reconnects at once, then paces from the start.
    b.connected(t0 + 200s);
    b.lost(t0 + 260s);
    EXPECT_EQ(b.next().count(), 0);
    EXPECT_EQ(b.next().count(), 1000);
}

TEST(ReconnectBackoff, JitterStaysWithinTwentyPercent)
{
    EXPECT_EQ(backoff_jitter(1000ms, 0.0).count(), 800);
    EXPECT_EQ(backoff_jitter(1000ms, 0.5).count(), 1000);
    EXPECT_LT(backoff_jitter(1000ms, 0.9999).count(), 1200);
    EXPECT_EQ(backoff_jitter(0ms, 0.7).count(), 0);
}
