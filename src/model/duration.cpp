// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/duration.h"

#include <cstdint>

// Splits the span into seven units by integer division and joins the nonzero ones, largest first;
// fractions of a second are dropped.
std::string time_duration_str(std::chrono::nanoseconds duration)
{
    std::int64_t ns = duration.count();
    bool negative = ns < 0;
    // Work on the magnitude without overflowing at the most negative value.
    std::uint64_t mag = negative ? ~static_cast<std::uint64_t>(ns) + 1 : static_cast<std::uint64_t>(ns);
    std::uint64_t s = mag / 1000000000ULL;
    // These are running totals, and the table below keeps the remainders: 90,061 s gives m = 1501,
    // h = 25 and d = 1, so "1 day 1 hour 1 minute 1 second".
    std::uint64_t m = s / 60, h = m / 60, d = h / 24, w = d / 7, mo = w / 4, y = mo / 12;

    struct unit {
        std::uint64_t amount;
        const char* name;
    };
    const unit units[] = {{y, "year"},      {mo % 12, "month"},  {w % 4, "week"},  {d % 7, "day"},
                          {h % 24, "hour"}, {m % 60, "minute"}, {s % 60, "second"}};
    std::string out;
    for (const auto& u : units) {
        if (u.amount == 0)
            continue;
        if (!out.empty())
            out += ' ';
        out += std::to_string(u.amount) + ' ' + u.name;
        if (u.amount != 1)
            out += 's';
    }
    // A span shorter than one second ends here, without a sign even when negative.
    if (out.empty())
        return "0 seconds";
    return negative ? "-" + out : out;
}
