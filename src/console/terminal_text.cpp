// SPDX-License-Identifier: GPL-3.0-or-later
// Text for the terminal: server text shown with its control characters as escapes, and the
// plain mode's backspaces.
#include "console/terminal_text.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "console/console.h"

namespace console_detail {

namespace {

// Length of the valid UTF-8 sequence that starts at `i`, or 0.
size_t utf8_len(std::string_view s, size_t i)
{
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return 0;
    unsigned cp = len == 1 ? c : c & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    static const unsigned min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

// Bytes written as they are without a look at their neighbours: printable ASCII, TAB, CR, LF.
constexpr std::array<bool, 256> kPlainByte = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x7f; ++c)
        t[c] = true;
    t['\t'] = t['\r'] = t['\n'] = true;
    return t;
}();

// Whether the 8 bytes at `p` are all printable ASCII, 0x20 to 0x7e, tested together.
bool printable8(const char* p)
{
    std::uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
    const std::uint64_t below_space = (x - ones * 0x20) & ~x & highs; // exact for a "less than 0x20" test
    const std::uint64_t del_or_high = ((x + ones) | x) & highs;       // 0x7f becomes 0x80; 0x80 up are set
    return (below_space | del_or_high) == 0;
}

} // namespace

// Appends `text` to `out` as console_escape shows it. Runs of plain bytes, most of any report,
// are copied at once.
void escape_append(std::string& out, std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    auto escape = [&](const char* lead, unsigned char c) {
        out += lead;
        out += hex[c >> 4];
        out += hex[c & 15];
    };
    size_t i = 0;
    while (i < text.size()) {
        size_t run = i;
        for (;;) {
            while (run + 8 <= text.size() && printable8(text.data() + run))
                run += 8;
            if (run == text.size() || !kPlainByte[static_cast<unsigned char>(text[run])])
                break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        if (i == text.size())
            break;
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            escape("\\x", c); // the other C0 controls and DEL
            ++i;
            continue;
        }
        size_t len = utf8_len(text, i);
        if (len == 0) {
            // Not UTF-8: an 8-bit terminal would take 0x80 to 0x9f for C1 controls.
            if (c <= 0x9f)
                escape("\\x", c);
            else
                out.push_back(static_cast<char>(c));
            ++i;
        } else if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            escape("\\u00", static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
}

} // namespace console_detail

std::string console_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    console_detail::escape_append(out, text);
    return out;
}

std::string stringFormatWithBS(std::string_view str)
{
    // Each element is one character: a valid UTF-8 sequence, or U+FFFD for a stray byte.
    std::vector<std::string> chars;
    size_t i = 0;
    while (i < str.size()) {
        const size_t len = console_detail::utf8_len(str, i);
        if (len == 0) {
            chars.emplace_back("\xEF\xBF\xBD");
            ++i;
            continue;
        }
        if (str[i] == 8) {
            if (!chars.empty())
                chars.pop_back();
        } else {
            chars.emplace_back(str.substr(i, len));
        }
        i += len;
    }
    std::string out;
    for (const auto& ch : chars)
        out += ch;
    return out;
}
