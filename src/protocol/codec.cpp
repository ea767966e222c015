// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Bytes allocated past the text of a table: word-at-a-time scans may read them, and the first holds
// a NUL, which ends every loop over key, digit or list characters.
constexpr std::size_t kPad = 16;

// The end of the run of key characters starting at p. The NUL after a table's text ends the run; 16
// bytes are looked at a time where the processor allows it (the padding makes that safe).
char* skip_key_chars(char* p)
{
#if defined(__SSE2__)
    const __m128i case_bit = _mm_set1_epi8(0x20), before_a = _mm_set1_epi8('a' - 1), after_z = _mm_set1_epi8('z' + 1),
                  before_0 = _mm_set1_epi8('0' - 1), after_9 = _mm_set1_epi8('9' + 1), dot = _mm_set1_epi8('.'),
                  underscore = _mm_set1_epi8('_'), minus = _mm_set1_epi8('-');
    for (;;) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Bytes from 0x80 up compare as negative, so they fall outside every range.
        const __m128i lower = _mm_or_si128(v, case_bit);
        const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, before_a), _mm_cmplt_epi8(lower, after_z));
        const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, before_0), _mm_cmplt_epi8(v, after_9));
        const __m128i other = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dot), _mm_cmpeq_epi8(v, underscore)),
                                           _mm_cmpeq_epi8(v, minus));
        const unsigned key = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(letter, digit), other)));
        if (key != 0xFFFF)
            return p + std::countr_one(key);
        p += 16;
    }
#else
    while (is(*p, key_char))
        ++p;
    return p;
#endif
}

// The end of a list value "[...]" starting at p, or nullptr when there is none.
char* match_list(char* p, const char* end)
{
    ++p; // '['
    while (is(*p, list_char))
        ++p;
    return p < end && *p == ']' ? p + 1 : nullptr;
}

// The end of an integer value starting at p, or nullptr. Whatever follows the last digit is not looked at.
char* match_integer(char* p)
{
    if (*p == '-')
        ++p;
    char* const digits = p;
    while (is_digit(*p))
        ++p;
    return p == digits ? nullptr : p;
}

// The first quote or backslash in [p, end), or end; 8 bytes at a time, so it may read up to 7 bytes past
// `end`.
char* find_quote_or_backslash(char* p, char* end)
{
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
        for (; p < end; p += 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            std::uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
            // A zero byte of q or b marks a quote or backslash; the lowest marked byte is always exact.
            std::uint64_t hits = ((q - ones) & ~q & highs) | ((b - ones) & ~b & highs);
            if (hits) {
                char* hit = p + std::countr_zero(hits) / 8;
                return hit < end ? hit : end;
            }
        }
        return end;
    }
    while (p < end && *p != '"' && *p != '\\')
        ++p;
    return p;
}

// Reads a quoted value in place, starting at its opening quote; the decoded text ends at `value_end` and is
// never longer than its source, so a text without escapes stays where it is. Returns the end past the
// closing quote, or nullptr when the text is not closed or holds a backslash that is none of the four
// escapes.
char* match_quoted(char* p, char* end, char*& value_end)
{
    p = find_quote_or_backslash(p + 1, end);
    char* out = p;
    for (;;) {
        if (p == end)
            return nullptr;
        if (*p == '"') {
            value_end = out;
            return p + 1;
        }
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
        char* next = find_quote_or_backslash(p, end);
        std::memmove(out, p, static_cast<std::size_t>(next - p));
        out += next - p;
        p = next;
    }
}

// teamtalk_key_prefix of a key inside a table's text, whose 8 bytes may all be read.
std::uint64_t key_prefix_padded(const char* key, std::size_t len)
{
    if constexpr (std::endian::native != std::endian::little)
        return teamtalk_key_prefix({key, len});
    std::uint64_t v;
    std::memcpy(&v, key, 8);
    v = __builtin_bswap64(v);
    return len >= 8 ? v : v & ~std::uint64_t{0} << 8 * (8 - len);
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
    : buf_(std::make_unique_for_overwrite<char[]>(other.buf_size_ + kPad)), buf_size_(other.buf_size_),
      buf_cap_(other.buf_size_), entries_(other.entries_), sorted_(other.sorted_), complete_(other.complete_)
{
    if (buf_size_)
        std::memcpy(buf_.get(), other.buf_.get(), buf_size_);
    std::memcpy(index_, other.index_, sizeof index_);
}

tt_params::tt_params(tt_params&& other) noexcept
    : buf_(std::move(other.buf_)), buf_size_(std::exchange(other.buf_size_, 0)),
      buf_cap_(std::exchange(other.buf_cap_, 0)), entries_(std::move(other.entries_)), sorted_(other.sorted_),
      complete_(other.complete_)
{
    std::memcpy(index_, other.index_, sizeof index_);
    other.entries_.clear();
    std::memset(other.index_, 0, sizeof other.index_);
}

tt_params& tt_params::operator=(tt_params&& other) noexcept
{
    if (this != &other) {
        buf_ = std::move(other.buf_);
        buf_size_ = std::exchange(other.buf_size_, 0);
        buf_cap_ = std::exchange(other.buf_cap_, 0);
        entries_ = std::move(other.entries_);
        other.entries_.clear();
        std::memcpy(index_, other.index_, sizeof index_);
        std::memset(other.index_, 0, sizeof other.index_);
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

// Most lines carry a dozen parameters: a hash index on the key prefix finds each in a probe or two, and
// building it finds repeated keys on the way. Larger tables are sorted, so that neither removing repeated
// keys nor a lookup takes quadratic time whatever keys a line holds.
void tt_params::build_index()
{
    constexpr unsigned mask = (1u << index_bits) - 1;
    bool repeated = false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const entry& e = entries_[i];
        for (unsigned s = slot_of(e.prefix);; s = (s + 1) & mask) {
            const unsigned at = index_[s];
            if (at == 0 || same_key(entries_[at - 1], key_of(e), e.prefix)) {
                repeated |= at != 0;
                index_[s] = static_cast<std::uint8_t>(i + 1); // the later value counts
                break;
            }
        }
    }
    if (!repeated)
        return;
    // Rare: keep the entries the index names, in the order read, and index them afresh.
    bool named[small_table] = {};
    for (std::uint8_t at : index_) {
        if (at != 0)
            named[at - 1] = true;
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (named[i])
            entries_[kept++] = entries_[i];
    }
    entries_.resize(kept);
    std::memset(index_, 0, sizeof index_);
    build_index();
}

void tt_params::drop_repeated_keys()
{
    // Equal keys stay in the order read, so the last of each run is the value that counts.
    std::stable_sort(entries_.begin(), entries_.end(), [this](const entry& a, const entry& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : key_of(a) < key_of(b);
    });
    auto kept = entries_.begin();
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it + 1 == entries_.end() || !same_key(it[1], key_of(*it), it->prefix))
            *kept++ = *it;
    }
    entries_.erase(kept, entries_.end());
    sorted_ = true;
}

const tt_params::entry* tt_params::find(std::string_view key, std::uint64_t prefix) const
{
    if (!sorted_) {
        constexpr unsigned mask = (1u << index_bits) - 1;
        // The index is never full, so the probing ends at an empty slot.
        for (unsigned s = slot_of(prefix);; s = (s + 1) & mask) {
            const unsigned at = index_[s];
            if (at == 0)
                return nullptr;
            if (same_key(entries_[at - 1], key, prefix))
                return &entries_[at - 1];
        }
    }
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key, [&](const entry& e, std::string_view k) {
        return e.prefix != prefix ? e.prefix < prefix : key_of(e) < k;
    });
    return it != entries_.end() && same_key(*it, key, prefix) ? &*it : nullptr;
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
    std::memset(t.index_, 0, sizeof t.index_);
    t.buf_size_ = 0;
    t.sorted_ = false;
    t.complete_ = true;
    std::size_t space = cmdline.find(' ');
    if (space == std::string_view::npos)
        return;
    std::string_view rest = cmdline.substr(space + 1);
    // One copy of the text, read in place: keys and values are pieces of it, and a quoted value is
    // decoded where it stands.
    if (t.buf_cap_ < rest.size() || !t.buf_) {
        t.buf_ = std::make_unique_for_overwrite<char[]>(rest.size() + kPad);
        t.buf_cap_ = rest.size();
    }
    char* const base = t.buf_.get();
    std::memcpy(base, rest.data(), rest.size());
    std::memset(base + rest.size(), 0, kPad);
    t.buf_size_ = rest.size();
    t.entries_.reserve(16);
    char* p = base;
    char* const end = base + rest.size();

    // At text that is not a parameter the parser stops and keeps what it has read: resuming at the next
    // space could read parameters out of the middle of a text value that failed to parse.
    for (;;) {
        char* const key = p;
        p = skip_key_chars(p);
        if (p == key || p == end || *p != '=') {
            t.complete_ = false;
            break;
        }
        const std::size_t key_len = static_cast<std::size_t>(p - key);
        ++p; // '='
        char* value = p;
        char* value_end = nullptr;
        char* next = nullptr;
        if (*p == '"') {
            next = match_quoted(p, end, value_end);
            ++value;
        } else {
            next = *p == '[' ? match_list(p, end) : match_integer(p);
            value_end = next;
        }
        if (!next) {
            t.complete_ = false;
            break;
        }
        t.entries_.push_back({key_prefix_padded(key, key_len), static_cast<std::size_t>(key - base), key_len,
                              static_cast<std::size_t>(value - base), static_cast<std::size_t>(value_end - value)});
        if (next >= end)
            break;
        p = next + 1; // the one separator, whatever it is
    }

    if (t.entries_.size() <= tt_params::small_table)
        t.build_index();
    else
        t.drop_repeated_keys();
}

bool teamtalk_int(std::string_view text, long long& out)
{
    // Most values are short plain numbers, read here; anything else goes the careful way.
    const bool minus = !text.empty() && text.front() == '-';
    const std::size_t digits = text.size() - minus;
    if (digits >= 1 && digits <= 18) {
        long long v = 0;
        std::size_t i = minus;
        for (; i < text.size(); ++i) {
            const unsigned d = static_cast<unsigned char>(text[i]) - unsigned{'0'};
            if (d > 9)
                break;
            v = v * 10 + d;
        }
        if (i == text.size()) {
            out = minus ? -v : v;
            return true;
        }
    }
    return str_to_int(text, out);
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
