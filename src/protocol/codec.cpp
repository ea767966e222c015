// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "util/text.h"

namespace {

enum char_class : unsigned char { key_char = 1, list_char = 2 };

constexpr std::array<unsigned char, 256> make_classes()
{
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum || c == '.' || c == '_' || c == '-')
            t[c] |= key_char;
        if ((c >= 44 && c <= 63) || c == '+') // ",-./" digits ":;<=>?" and '+'
            t[c] |= list_char;
    }
    return t;
}
constexpr std::array<unsigned char, 256> classes = make_classes();

bool is(char c, char_class cls)
{
    return (classes[static_cast<unsigned char>(c)] & cls) != 0;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The end of a list value "[...]" starting at p, or nullptr when there is none.
const char* match_list(const char* p, const char* end)
{
    ++p; // '['
    while (p < end && is(*p, list_char))
        ++p;
    return p < end && *p == ']' ? p + 1 : nullptr;
}

// The end of an integer value starting at p, or nullptr. Whatever follows the last digit is not looked at.
const char* match_integer(const char* p, const char* end)
{
    if (p < end && *p == '-')
        ++p;
    const char* digits = p;
    while (p < end && is_digit(*p))
        ++p;
    return p == digits ? nullptr : p;
}

// Copies 8 bytes at a time while they hold no quote and no backslash; stops at the word that does, with `p`
// and `out` on its first such byte. Writing a whole word is safe: `out` never runs ahead of `p`.
void copy_plain_words(const char*& p, const char* end, char*& out)
{
    if constexpr (std::endian::native != std::endian::little)
        return;
    constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        std::memcpy(out, &w, 8);
        std::uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
        // A zero byte of q or b marks a quote or backslash; the lowest marked byte is always exact.
        std::uint64_t hits = ((q - ones) & ~q & highs) | ((b - ones) & ~b & highs);
        if (hits) {
            int n = std::countr_zero(hits) / 8;
            p += n;
            out += n;
            return;
        }
        p += 8;
        out += 8;
    }
}

// Decodes a quoted value starting at the opening quote to `out`, which has room for it. Returns the end past
// the closing quote, or nullptr when the text is not closed or holds a backslash that is none of the four
// escapes.
const char* match_quoted(const char* p, const char* end, char*& out)
{
    ++p; // opening quote
    for (;;) {
        copy_plain_words(p, end, out);
        while (p < end && *p != '"' && *p != '\\')
            *out++ = *p++;
        if (p == end)
            return nullptr;
        if (*p == '"')
            return p + 1;
        if (p + 1 == end)
            return nullptr;
        switch (p[1]) {
        case 'n': *out++ = '\n'; break;
        case 'r': *out++ = '\r'; break;
        case '"': *out++ = '"'; break;
        case '\\': *out++ = '\\'; break;
        default: return nullptr;
        }
        p += 2;
    }
}

// The first 8 bytes of the key as a big-endian number, zero-padded, so that ordering by it agrees with the
// byte order of the keys up to a tie. The 8 bytes at `key` may be read when they lie before `limit`.
std::uint64_t key_prefix(const char* key, std::size_t len, const char* limit)
{
    std::uint64_t v = 0;
    if (len >= 1 && limit - key >= 8) {
        std::memcpy(&v, key, 8);
        if constexpr (std::endian::native == std::endian::little)
            v = __builtin_bswap64(v);
        return len >= 8 ? v : v & ~std::uint64_t{0} << 8 * (8 - len);
    }
    for (std::size_t i = 0; i < 8; ++i)
        v = v << 8 | (i < len ? static_cast<unsigned char>(key[i]) : 0u);
    return v;
}

bool is_list(std::string_view v)
{
    if (v.size() < 2 || v.front() != '[' || v.back() != ']')
        return false;
    return std::all_of(v.begin() + 1, v.end() - 1, [](char c) { return is(c, list_char); });
}

// A value that goes on the wire bare. An integer with a '+' is quoted: the line grammar has no '+'.
bool is_bare(std::string_view v)
{
    long long n = 0;
    if (!v.empty() && v.front() != '+' && str_to_int(v, n))
        return true;
    return is_list(v);
}

template <typename Seq> std::string format_cmd(std::string_view cmd, const Seq& params)
{
    std::string out(cmd);
    auto it = params.begin();
    for (std::size_t pairs = params.size() / 2; pairs > 0; --pairs) {
        std::string_view key = *it++;
        std::string_view value = *it++;
        out += ' ';
        out += key;
        out += '=';
        if (is_bare(value)) {
            out += value;
        } else {
            out += '"';
            out += teamtalk_format_to_param(value);
            out += '"';
        }
    }
    return out;
}

} // namespace

tt_params::tt_params(const tt_params& other)
    : buf_(std::make_unique_for_overwrite<char[]>(other.buf_size_)), buf_size_(other.buf_size_),
      buf_cap_(other.buf_size_), entries_(other.entries_), sorted_(other.sorted_), complete_(other.complete_)
{
    if (buf_size_)
        std::memcpy(buf_.get(), other.buf_.get(), buf_size_);
}

tt_params::tt_params(tt_params&& other) noexcept
    : buf_(std::move(other.buf_)), buf_size_(std::exchange(other.buf_size_, 0)),
      buf_cap_(std::exchange(other.buf_cap_, 0)), entries_(std::move(other.entries_)), sorted_(other.sorted_),
      complete_(other.complete_)
{
    other.entries_.clear();
}

tt_params& tt_params::operator=(tt_params&& other) noexcept
{
    if (this != &other) {
        buf_ = std::move(other.buf_);
        buf_size_ = std::exchange(other.buf_size_, 0);
        buf_cap_ = std::exchange(other.buf_cap_, 0);
        entries_ = std::move(other.entries_);
        other.entries_.clear();
        sorted_ = other.sorted_;
        complete_ = other.complete_;
    }
    return *this;
}

tt_params& tt_params::operator=(const tt_params& other)
{
    if (this != &other)
        *this = tt_params(other);
    return *this;
}

// Most lines carry a dozen parameters: a linear scan over them, which mostly compares prefixes, beats sorting.
// Larger tables are sorted so that neither removing repeated keys nor a lookup takes quadratic time.
constexpr std::size_t small_table = 24;

void tt_params::drop_repeated_keys()
{
    auto same_key = [this](const entry& a, const entry& b) { return a.prefix == b.prefix && key_of(a) == key_of(b); };
    auto& es = entries_;
    if (es.size() <= small_table) {
        std::uint64_t prefixes[small_table];
        for (std::size_t i = 0; i < es.size(); ++i)
            prefixes[i] = es[i].prefix;
        bool shared = false; // usually not: without a shared prefix no key repeats
        for (std::size_t i = 0; i < es.size(); ++i) {
            for (std::size_t j = i + 1; j < es.size(); ++j)
                shared |= prefixes[i] == prefixes[j];
        }
        if (!shared)
            return;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < es.size(); ++i) {
            bool later = std::any_of(es.begin() + static_cast<std::ptrdiff_t>(i) + 1, es.end(),
                                     [&](const entry& e) { return same_key(es[i], e); });
            if (!later)
                es[kept++] = es[i];
        }
        es.resize(kept);
        return;
    }
    // Equal keys stay in the order read, so the last of each run is the value that counts.
    std::stable_sort(es.begin(), es.end(), [this](const entry& a, const entry& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : key_of(a) < key_of(b);
    });
    auto kept = es.begin();
    for (auto it = es.begin(); it != es.end(); ++it) {
        if (it + 1 == es.end() || !same_key(*it, it[1]))
            *kept++ = *it;
    }
    es.erase(kept, es.end());
    sorted_ = true;
}

const tt_params::entry* tt_params::find(std::string_view key) const
{
    const std::uint64_t prefix = key_prefix(key.data(), key.size(), key.data() + key.size());
    if (!sorted_) {
        for (const entry& e : entries_) {
            if (e.prefix == prefix && key_of(e) == key)
                return &e;
        }
        return nullptr;
    }
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, [&](const entry& e, std::string_view k) {
        return e.prefix != prefix ? e.prefix < prefix : key_of(e) < k;
    });
    return it != entries_.end() && it->prefix == prefix && key_of(*it) == key ? &*it : nullptr;
}

std::string_view tt_params::text(std::string_view key) const
{
    const entry* e = find(key);
    return e ? value_of(*e) : std::string_view{};
}

bool tt_params::contains(std::string_view key) const
{
    return find(key) != nullptr;
}

std::string teamtalk_get_cmd(std::string_view str)
{
    return std::string(str.substr(0, str.find(' ')));
}

tt_params teamtalk_get_params(std::string_view cmdline)
{
    tt_params t;
    teamtalk_get_params(cmdline, t);
    return t;
}

void teamtalk_get_params(std::string_view cmdline, tt_params& t)
{
    t.entries_.clear();
    t.buf_size_ = 0;
    t.sorted_ = false;
    t.complete_ = true;
    std::size_t space = cmdline.find(' ');
    if (space == std::string_view::npos)
        return;
    std::string_view rest = cmdline.substr(space + 1);
    // Keys and decoded values never outgrow the text they come from.
    if (t.buf_cap_ < rest.size()) {
        t.buf_ = std::make_unique_for_overwrite<char[]>(rest.size());
        t.buf_cap_ = rest.size();
    }
    char* const base = t.buf_.get();
    char* out = base;
    t.entries_.reserve(std::min<std::size_t>(16, rest.size() / 4 + 1));
    const char* p = rest.data();
    const char* const end = p + rest.size();

    // At text that is not a parameter the parser stops and keeps what it has read: resuming at the next
    // space could read parameters out of the middle of a text value that failed to parse.
    for (;;) {
        const char* key = p;
        while (p < end && is(*p, key_char))
            ++p;
        if (p == key || p == end || *p != '=') {
            t.complete_ = false;
            break;
        }
        const std::size_t key_len = static_cast<std::size_t>(p - key);
        char* const key_out = out;
        if (key_len <= 16 && end - key >= 16) // most keys: two fixed-size copies, no call
            std::memcpy(out, key, 16);
        else
            std::memcpy(out, key, key_len);
        out += key_len;
        ++p; // '='
        char* const value_out = out;
        const char* next = nullptr;
        if (p < end && *p == '"') {
            next = match_quoted(p, end, out);
        } else {
            next = p < end && *p == '[' ? match_list(p, end) : match_integer(p, end);
            for (const char* c = p; next && c < next; ++c)
                *out++ = *c;
        }
        if (!next) {
            out = key_out;
            t.complete_ = false;
            break;
        }
        t.entries_.push_back({key_prefix(key, key_len, end), static_cast<std::size_t>(key_out - base), key_len,
                              static_cast<std::size_t>(value_out - base), static_cast<std::size_t>(out - value_out)});
        if (next == end)
            break;
        p = next + 1; // the one separator, whatever it is
    }
    t.buf_size_ = static_cast<std::size_t>(out - base);

    t.drop_repeated_keys();
}

std::pair<long long, bool> teamtalk_param_int(const tt_params& params, std::string_view param)
{
    // A missing key (and the empty key, which no parameter has) reads as the empty text: no integer.
    long long v = 0;
    if (!str_to_int(params.text(param), v))
        return {0, false};
    return {v, true};
}

std::vector<long long> teamtalk_param_list(const tt_params& params, std::string_view param)
{
    std::vector<long long> out;
    std::string_view v = params.text(param);
    if (v.size() < 2 || v.front() != '[' || v.back() != ']')
        return out;
    v = v.substr(1, v.size() - 2);
    for (;;) {
        std::size_t comma = v.find(',');
        long long n = 0;
        if (str_to_int(v.substr(0, comma), n))
            out.push_back(n);
        if (comma == std::string_view::npos)
            break;
        v.remove_prefix(comma + 1);
    }
    return out;
}

std::string teamtalk_format_cmd(std::string_view cmd, std::initializer_list<std::string_view> params)
{
    return format_cmd(cmd, params);
}

std::string teamtalk_format_cmd(std::string_view cmd, const std::vector<std::string>& params)
{
    return format_cmd(cmd, params);
}

std::string teamtalk_format_to_param(std::string_view str)
{
    std::string out;
    out.reserve(str.size() + 8);
    for (char c : str) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        default: out += c;
        }
    }
    return out;
}

std::string teamtalk_format_from_param(std::string_view str)
{
    std::string out;
    out.reserve(str.size());
    for (std::size_t i = 0; i < str.size(); ++i) {
        char c = str[i];
        if (c == '\\' && i + 1 < str.size()) {
            char n = str[i + 1];
            char decoded = n == 'n' ? '\n' : n == 'r' ? '\r' : n == '"' ? '"' : n == '\\' ? '\\' : 0;
            if (decoded) {
                out += decoded;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}
