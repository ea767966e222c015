// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>

// A span of time in words: "1 year 1 month 1 day", with 28-day months and 336-day years.
std::string time_duration_str(std::chrono::nanoseconds duration);
