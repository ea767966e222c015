// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ctime>
#include <string>

// The local time `t` as the logs show it: "2017-01-05  14:03:09 (+0100 CET)". Where the zone has
// no abbreviation of letters, its offset stands in its place again.
std::string log_timestamp(std::time_t t);

// log_timestamp of the current time.
std::string log_timestamp_now();
