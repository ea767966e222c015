// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Full Unicode lower-casing of UTF-8 text; bytes that are not valid UTF-8 pass through unchanged.
std::string str_lower(std::string_view s);

// Removes every character of `set` from both ends of `s`.
std::string_view str_trim(std::string_view s, std::string_view set);

// Reads a whole decimal integer: an optional sign and digits only, within the signed 64-bit range.
bool str_to_int(std::string_view s, long long& out);

std::string str_join(const std::vector<std::string>& parts, std::string_view sep);
// "1 user", "3 users": a count and a noun that takes an "s" for any other number.
std::string plural(long long n, std::string_view one);

// Terminal columns that `s` takes: a wide character two, a combining mark none, and one for each
// other character or stray byte. For text without control characters.
std::size_t str_columns(std::string_view s);

// True when `s` is well-formed UTF-8 (no stray, overlong or surrogate sequences).
bool str_utf8_valid(std::string_view s);

// Version order: the empty text first, then dotted numbers by their numbers ("5.2" before "5.10",
// "5.2" before "5.2.0"), then every other text in byte order. Texts with the same numbers ("5.02",
// "5.2") fall back to byte order, so only equal texts are equivalent.
bool version_less(std::string_view a, std::string_view b);
