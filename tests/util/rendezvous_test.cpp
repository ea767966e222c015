// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/rendezvous.h"

#include <future>

#include <gtest/gtest.h>

TEST(Rendezvous, PutWaitsForTheTakerAndCloseWakesEitherSide)
{
    rendezvous<long long> r;
    auto put = std::async(std::launch::async, [&] { return r.put(7); });
    EXPECT_EQ(r.take(), 7);
    EXPECT_TRUE(put.get());

    // A giver whom nobody takes from, and a taker whom nobody gives to, both learn of the close.
    auto lonely_put = std::async(std::launch::async, [&] { return r.put(8); });
    rendezvous<long long> empty;
    auto lonely_take = std::async(std::launch::async, [&] { return empty.take(); });
    r.close();
    empty.close();
    EXPECT_FALSE(lonely_put.get());
    EXPECT_FALSE(lonely_take.get());
    EXPECT_FALSE(r.take());
    EXPECT_FALSE(r.put(9));
}
