// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/text.h"

#include <algorithm>
#include <charconv>

#include <utf8proc.h>

// Text helpers for lower-casing, trimming, parsing numbers, joining and checking UTF-8. They share
// no state, so they can be called in any order and from any thread. str_lower and str_utf8_valid
// walk the bytes with the same utf8proc_iterate loop, but an invalid byte is copied by the first
// and ends the second.
std::string str_lower(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        if (*p < 0x80) { // ASCII fast path
            char c = static_cast<char>(*p);
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            ++p;
            --left;
            continue;
        }
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // Steps over one byte, so that decoding picks up again right after it: FF C3 89 becomes FF
        // C3 A9.
        if (n <= 0) {
            out.push_back(static_cast<char>(*p));
            ++p;
            --left;
            continue;
        }
        // The result may differ in length from the source, so `w` and `n` are kept apart: the
        // Kelvin sign takes three bytes, its lower case "k" one.
        utf8proc_uint8_t buf[4];
        utf8proc_ssize_t w = utf8proc_encode_char(utf8proc_tolower(cp), buf);
        out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(w));
        p += n;
        left -= n;
    }
    return out;
}

std::size_t str_columns(std::string_view s)
{
    std::size_t cols = 0;
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = *p;
        utf8proc_ssize_t n = *p < 0x80 ? 1 : utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            ++cols;
            n = 1;
        } else if (cp >= 0x80) {
            cols += static_cast<std::size_t>(std::max(0, utf8proc_charwidth(cp)));
        } else {
            ++cols;
        }
        p += n;
        left -= n;
    }
    return cols;
}

std::string_view str_trim(std::string_view s, std::string_view set)
{
    size_t b = s.find_first_not_of(set);
    if (b == std::string_view::npos)
        return {};
    size_t e = s.find_last_not_of(set);
    // Still points into the caller's bytes and must not outlive them.
    return s.substr(b, e - b + 1);
}

bool str_to_int(std::string_view s, long long& out)
{
    if (s.empty())
        return false;
    std::string_view digits = s;
    if (digits.front() == '+')
        digits.remove_prefix(1);
    // from_chars takes a minus but no plus; a sign followed by another sign is not a number.
    if (digits.empty() || digits.front() == '+' || (digits.front() == '-' && s.front() == '+'))
        return false;
    long long v = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
    // from_chars stops at the first non-digit, so "12x" is caught by `ptr` and an overflow by
    // `ec`. `out` keeps its old value on failure.
    if (ec != std::errc() || ptr != digits.data() + digits.size())
        return false;
    out = v;
    return true;
}

std::string str_join(const std::vector<std::string>& parts, std::string_view sep)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += sep;
        out += parts[i];
    }
    return out;
}

bool str_utf8_valid(std::string_view s)
{
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

namespace {

// Digits separated by single dots, at least one digit in each part.
bool dotted_numbers(std::string_view s)
{
    if (s.empty())
        return false;
    bool digit_before = false;
    for (char ch : s) {
        if (ch >= '0' && ch <= '9')
            digit_before = true;
        else if (ch == '.' && digit_before)
            digit_before = false;
        else
            return false;
    }
    return digit_before;
}

// Compares two runs of digits by value, whatever their length; negative, zero or positive.
int number_compare(std::string_view a, std::string_view b)
{
    a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
    b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

bool version_less(std::string_view a, std::string_view b)
{
    const int rank_a = a.empty() ? 0 : dotted_numbers(a) ? 1 : 2;
    const int rank_b = b.empty() ? 0 : dotted_numbers(b) ? 1 : 2;
    if (rank_a != rank_b)
        return rank_a < rank_b;
    if (rank_a == 1) {
        std::string_view x = a, y = b;
        while (!x.empty() && !y.empty()) {
            const size_t dx = std::min(x.find('.'), x.size()), dy = std::min(y.find('.'), y.size());
            if (int c = number_compare(x.substr(0, dx), y.substr(0, dy)); c != 0)
                return c < 0;
            x.remove_prefix(std::min(dx + 1, x.size()));
            y.remove_prefix(std::min(dy + 1, y.size()));
        }
        if (x.empty() != y.empty())
            return x.empty();
    }
    return a < b;
}

std::string plural(long long n, std::string_view one)
{
    return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}
