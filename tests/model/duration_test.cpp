// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/duration.h"

#include <gtest/gtest.h>

using namespace std::chrono;

// Units are fixed: a month is 4 weeks and a year 12 such months, or 336 days. So 365 days are 336
// + 28 + 1. Units of zero are left out, and parts of a second are dropped before the sign is
// chosen. The smallest span has no positive counterpart in nanoseconds, so it cannot simply be
// negated.
TEST(Duration, WordsForSpans)
{
    struct {
        nanoseconds span;
        const char* text;
    } cases[] = {
        {nanoseconds(0), "0 seconds"},
        {milliseconds(500), "0 seconds"},
        {seconds(1), "1 second"},
        {seconds(2), "2 seconds"},
        {seconds(61), "1 minute 1 second"},
        {hours(1) + minutes(2) + seconds(5), "1 hour 2 minutes 5 seconds"},
        {hours(25) + minutes(1) + seconds(1), "1 day 1 hour 1 minute 1 second"},
        {hours(24 * 7), "1 week"},
        {hours(24 * 28), "1 month"},
        {hours(24 * 29), "1 month 1 day"},
        {hours(24 * 336), "1 year"},
        {hours(24 * 365), "1 year 1 month 1 day"},
        {hours(24 * 14 + 3), "2 weeks 3 hours"},
        {-minutes(5), "-5 minutes"},
        {-milliseconds(500), "0 seconds"},
        {nanoseconds::min(), "-317 years 8 months 2 weeks 1 day 23 hours 47 minutes 16 seconds"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time_duration_str(c.span), c.text) << c.span.count();
}
