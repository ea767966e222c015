// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/timestamp.h"

#include <cstdio>

namespace {

// The C library reads the time zone and allocates its names on first use, under a lock of its own
// that the thread checker cannot see. Doing it during start-up, before any thread exists, orders
// that before every later reader.
const bool zone_loaded = [] {
    tzset();
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    return localtime_r(&now, &tm) != nullptr;
}();

} // namespace

std::string log_timestamp(std::time_t t)
{
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return {};
    long off = tm.tm_gmtoff / 60;
    char sign = off < 0 ? '-' : '+';
    if (off < 0)
        off = -off;
    char offset[8];
    std::snprintf(offset, sizeof offset, "%c%02ld%02ld", sign, (off / 60) % 100, off % 60);
    // tzdata writes "+03" where a zone has no abbreviation of its own.
    std::string zone = tm.tm_zone ? tm.tm_zone : "";
    if (zone.empty() || zone[0] == '+' || zone[0] == '-')
        zone = offset;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d  %02d:%02d:%02d (%s ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, offset);
    return buf + zone + ")";
}

std::string log_timestamp_now()
{
    // Every log entry asks; the text changes once a second.
    thread_local std::time_t last = -1;
    thread_local std::string text;
    std::time_t now = std::time(nullptr);
    if (now != last) {
        text = log_timestamp(now);
        last = now;
    }
    return text;
}
