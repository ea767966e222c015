// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/limits.h"

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes)
{
    if (s.size() <= max_bytes)
        return s;
    std::size_t end = max_bytes;
    // A character is at most 4 bytes: step back over at most 3 continuation bytes.
    for (std::size_t back = 0; back < 3 && end > 0 && continuation(s[end]); ++back)
        --end;
    return s.substr(0, end);
}

std::string_view field_cut(std::string_view s)
{
    // Fewer bytes than the bound are fewer characters too: most fields end here.
    if (s.size() <= kFieldCharsMax)
        return s;
    std::size_t chars = 0;
    std::size_t run = 0; // continuation bytes in a row: past 3 each is a character of its own
    for (std::size_t i = 0; i < s.size(); ++i) {
        run = continuation(s[i]) ? run + 1 : 0;
        if ((run == 0 || run > 3) && ++chars > kFieldCharsMax)
            return s.substr(0, i);
    }
    return s;
}

std::string_view report_cut(std::string_view s, std::size_t max_bytes, std::string& buf)
{
    if (s.size() <= max_bytes)
        return s;
    const std::size_t room = max_bytes > kCutMark.size() ? max_bytes - kCutMark.size() : 0;
    buf.assign(utf8_prefix(s, room));
    buf += kCutMark;
    return buf;
}
