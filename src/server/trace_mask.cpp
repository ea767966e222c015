// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/trace_mask.h"

namespace {

constexpr std::string_view mask = "\"********\"";

bool key_char(char ch)
{
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
           ch == '_' || ch == '-';
}

bool space(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// The end of the value starting at `i`: after the closing quote of a quoted text, else at the next
// white space.
size_t value_end(std::string_view s, size_t i)
{
    if (i < s.size() && s[i] == '"') {
        for (++i; i < s.size(); ++i) {
            if (s[i] == '\\')
                ++i;
            else if (s[i] == '"')
                return i + 1;
        }
        return s.size();
    }
    while (i < s.size() && !space(s[i]))
        ++i;
    return i;
}

} // namespace

std::string trace_mask_secrets(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    // The command word.
    while (i < s.size() && !space(s[i]))
        out += s[i++];
    while (i < s.size()) {
        if (space(s[i])) {
            out += s[i++];
            continue;
        }
        size_t k = i;
        while (k < s.size() && key_char(s[k]))
            ++k;
        if (k == i || k == s.size() || s[k] != '=') {
            // Not a parameter: copy a whole quoted text, or up to the next white space.
            size_t e = value_end(s, i);
            out.append(s, i, e - i);
            i = e;
            continue;
        }
        std::string_view key = s.substr(i, k - i);
        size_t e = value_end(s, k + 1);
        out.append(s, i, k + 1 - i);
        if (key == "password" || key == "oppassword")
            out += mask;
        else
            out.append(s, k + 1, e - k - 1);
        i = e;
    }
    return out;
}
