// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/rendezvous.h"

#include <future>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(Rendezvous, PutWaitsForTheTakerAndCloseWakesEitherSide)
{
    rendezvous<long long> r;
    r.expect(true); // announced before the put, as a sender does before writing its line
    auto put = std::async(std::launch::async, [&] { return r.put(7); });
    EXPECT_EQ(r.take(), 7);
    EXPECT_TRUE(put.get());

    // A taker whom nobody gives to learns of the close; so does a giver whose taker is waiting.
    rendezvous<long long> empty;
    auto lonely_take = std::async(std::launch::async, [&] { return empty.take(); });
    empty.close();
    EXPECT_FALSE(lonely_take.get());
    r.close();
    EXPECT_FALSE(r.take());
    EXPECT_FALSE(r.put(9));
}

TEST(Rendezvous, PutNeverWaitsForATakerThatIsNotThere)
{
    rendezvous<long long> r;
    EXPECT_FALSE(r.put(1)) << "nobody announced";
    EXPECT_FALSE(r.take_for(1ms)) << "nobody gave";
    EXPECT_FALSE(r.put(2)) << "the taker gave up: a late value is refused at once";
    r.expect(true);
    r.expect(false);
    EXPECT_FALSE(r.put(3)) << "withdrawn";
    // The next taker is not handed anything left over.
    r.expect(true);
    auto put = std::async(std::launch::async, [&] { return r.put(4); });
    EXPECT_EQ(r.take_for(30s), 4);
    EXPECT_TRUE(put.get());
}
