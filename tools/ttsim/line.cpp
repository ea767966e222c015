// SPDX-License-Identifier: GPL-3.0-or-later
#include "line.h"

#include "util/text.h"

namespace ttsim {

// Turns one protocol line into a command word with typed parameters and builds such lines for
// sending. parse_line checks the UTF-8 first, then fills a proto_line whose values stay strings;
// get_int, get_text and get_list convert them on request and go through find. Because find walks
// backwards, a key given twice yields its later value, while both stay in params. line_builder
// goes the other way: escape_text writes the same four escapes that parse_line undoes, so a quoted
// text survives the round trip.
const param* proto_line::find(std::string_view key) const
{
    for (auto it = params.rbegin(); it != params.rend(); ++it)
        if (it->key == key)
            return &*it;
    return nullptr;
}

std::optional<long long> proto_line::get_int(std::string_view key) const
{
    const param* p = find(key);
    long long v = 0;
    // The kind is checked before the conversion, so a list is refused here, while a quoted "12" is
    // converted just like a bare 12.
    if (!p || p->kind == value_kind::list || !str_to_int(p->value, v))
        return std::nullopt;
    return v;
}

std::optional<std::string> proto_line::get_text(std::string_view key) const
{
    const param* p = find(key);
    if (!p)
        return std::nullopt;
    return p->value;
}

std::optional<std::vector<long long>> proto_line::get_list(std::string_view key) const
{
    const param* p = find(key);
    if (!p || p->kind != value_kind::list)
        return std::nullopt;
    std::vector<long long> out;
    // The subtraction needs a value of at least two characters; parse_line ensures this by storing
    // a list with both brackets. "[]" leaves nothing to read and gives an empty vector, which is
    // different from nullopt.
    std::string_view rest = std::string_view(p->value).substr(1, p->value.size() - 2); // inside the brackets
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        long long v = 0;
        // parse_line checks just which characters a list holds, so its shape is tested here,
        // number by number. With no comma left, substr takes the whole rest.
        if (!str_to_int(rest.substr(0, comma), v))
            return std::nullopt;
        out.push_back(v);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
        if (rest.empty())
            return std::nullopt; // a trailing comma
    }
    return out;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_key_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-' || c == '.';
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not valid there.
size_t utf8_len(std::string_view s, size_t i)
{
    auto b = static_cast<unsigned char>(s[i]);
    size_t n;
    unsigned min;
    if (b < 0x80)
        return 1;
    // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII; 0xf5 and
    // above would exceed U+10FFFF.
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2;
        min = 0x80;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        min = 0x800;
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    // The shift leaves the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for lengths 2, 3 and
    // 4. For C3 A9 this gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    unsigned cp = b & (0x7f >> n);
    for (size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xc0) != 0x80)
            return 0;
        cp = (cp << 6) | (c & 0x3f);
    }
    // Refuses what the lead byte alone cannot rule out: overlong forms such as E0 80 80,
    // surrogates, and F4 sequences beyond the last code point.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
        return 0;
    return n;
}

} // namespace

bool valid_utf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_len(s, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string cut_bytes(std::string_view s, size_t max_bytes)
{
    if (s.size() <= max_bytes)
        return std::string(s);
    // s[i] is the first byte to be dropped. If it continues a character, the cut moves back to
    // that character's lead byte: 61 C3 A9 cut to 2 bytes steps from 2 to 1 and keeps just 61.
    size_t i = max_bytes;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80)
        --i;
    return std::string(s.substr(0, i));
}

// A single pass with i as the cursor and end as the limit. After a false return, out may hold the
// command word and the parameters read so far, so callers must not use it.
bool parse_line(std::string_view text, proto_line& out)
{
    out = {};
    if (!valid_utf8(text))
        return false;
    size_t i = 0, end = text.size();
    while (i < end && text[i] == ' ')
        ++i;
    while (end > i && text[end - 1] == ' ')
        --end;
    size_t w = i;
    while (i < end && text[i] != ' ')
        ++i;
    out.cmd = std::string(text.substr(w, i - w));
    while (true) {
        while (i < end && text[i] == ' ')
            ++i;
        if (i == end)
            return true;
        size_t k = i;
        while (i < end && is_key_char(text[i]))
            ++i;
        if (i == k || i == end || text[i] != '=')
            return false;
        param p;
        p.key = std::string(text.substr(k, i - k));
        ++i; // '='
        if (i == end)
            return false;
        char c = text[i];
        if (c == '"') {
            p.kind = value_kind::text;
            ++i;
            bool closed = false;
            while (i < end) {
                char d = text[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    p.value.push_back(d);
                    continue;
                }
                if (i == end)
                    return false;
                switch (text[i++]) {
                case 'n': p.value.push_back('\n'); break;
                case 'r': p.value.push_back('\r'); break;
                case '"': p.value.push_back('"'); break;
                case '\\': p.value.push_back('\\'); break;
                default: return false;
                }
            }
            if (!closed)
                return false;
        } else if (c == '[') {
            p.kind = value_kind::list;
            // v marks the opening bracket, so the stored value keeps both brackets, as get_list
            // expects.
            size_t v = i++;
            while (i < end && (is_digit(text[i]) || text[i] == ',' || text[i] == '-' || text[i] == '+'))
                ++i;
            if (i == end || text[i] != ']')
                return false;
            ++i;
            p.value = std::string(text.substr(v, i - v));
        } else {
            p.kind = value_kind::number;
            size_t v = i;
            if (c == '-' || c == '+')
                ++i;
            size_t digits = i;
            while (i < end && is_digit(text[i]))
                ++i;
            if (i == digits)
                return false;
            p.value = std::string(text.substr(v, i - v));
        }
        // A value must be followed by a space or the end, so a="x"b=1 and a=12b are both refused.
        if (i < end && text[i] != ' ')
            return false;
        out.params.push_back(std::move(p));
    }
}

std::string escape_text(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    // Going byte by byte cannot damage UTF-8, since the bytes of a multi-byte character are all
    // 0x80 or above and match none of these cases.
    for (char c : s) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

line_builder& line_builder::num(std::string_view key, long long v)
{
    return raw(key, std::to_string(v));
}

line_builder& line_builder::text(std::string_view key, std::string_view v)
{
    s_.append(" ").append(key).append("=\"").append(escape_text(v)).append("\"");
    return *this;
}

line_builder& line_builder::list(std::string_view key, const std::vector<long long>& v)
{
    std::string t = "[";
    // The comma goes before every number but the first: {1,2} becomes [1,2], and an empty vector
    // becomes [], which get_list reads back as an empty list.
    for (size_t i = 0; i < v.size(); ++i)
        t += (i ? "," : "") + std::to_string(v[i]);
    return raw(key, t + "]");
}

line_builder& line_builder::raw(std::string_view key, std::string_view v)
{
    s_.append(" ").append(key).append("=").append(v);
    return *this;
}

} // namespace ttsim
