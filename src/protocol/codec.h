// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The TeamTalk text protocol, one line at a time: splitting a received line into its command word and
// parameters, typed reading of parameter values, and building a line to send.
//
// A line is a command word, then parameters separated by one space:
//     key=123   key=-7   key=[1,2,3]   key="text with \" \\ \r \n escapes"
// Keys are ASCII letters, digits, '.', '_' and '-'. Integers and lists keep their written form in the table;
// quoted texts are stored without their quotes and with their escapes replaced.
//
// Every function here is pure and safe to call from any thread. Parsing takes time linear in the length of
// the line and accepts any bytes (NUL, invalid UTF-8, unterminated quotes): it never fails, it only stops.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The first 8 bytes of a key as a big-endian number, zero-padded: tables compare keys by it first.
// Inline, so that it folds to a constant for the literal keys handlers look up.
constexpr std::uint64_t teamtalk_key_prefix(std::string_view key)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i)
        v = v << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
    return v;
}

// The parameters of one received line: key to value, keys case-sensitive; of a key given twice the later
// value counts. Views returned by it stay valid while the table lives.
class tt_params {
public:
    tt_params() = default;
    tt_params(const tt_params& other);
    tt_params& operator=(const tt_params& other);
    tt_params(tt_params&& other) noexcept;
    tt_params& operator=(tt_params&& other) noexcept;

    // The value of `key`; empty when the key is missing (a present empty value reads the same: use contains).
    std::string_view text(std::string_view key) const
    {
        const entry* e = find(key, teamtalk_key_prefix(key));
        return e ? value_of(*e) : std::string_view{};
    }
    bool contains(std::string_view key) const { return find(key, teamtalk_key_prefix(key)) != nullptr; }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    // False when the parser stopped before the end of the line at something that is not a parameter.
    bool complete() const { return complete_; }

    // Every parameter once, in no particular order.
    template <typename F> void for_each(F&& f) const
    {
        for (const entry& e : entries_)
            f(key_of(e), value_of(e));
    }

private:
    struct entry {
        std::uint64_t prefix; // teamtalk_key_prefix of the key: most comparisons end here
        std::size_t key_off, key_len, value_off, value_len;
    };
    // Tables up to this size are found through a small hash index; larger ones are sorted by key.
    static constexpr std::size_t small_table = 24;
    static constexpr unsigned index_bits = 6;
    static unsigned slot_of(std::uint64_t prefix)
    {
        return static_cast<unsigned>((prefix * 0x9E3779B97F4A7C15ULL) >> (64 - index_bits));
    }

    std::string_view key_of(const entry& e) const { return {buf_.get() + e.key_off, e.key_len}; }
    std::string_view value_of(const entry& e) const { return {buf_.get() + e.value_off, e.value_len}; }
    const entry* find(std::string_view key, std::uint64_t prefix) const;
    bool same_key(const entry& e, std::string_view key, std::uint64_t prefix) const
    {
        // Keys hold no NUL, so up to 8 bytes the prefix and the length decide.
        return e.prefix == prefix && e.key_len == key.size() && (key.size() <= 8 || key_of(e) == key);
    }
    void build_index();
    void drop_repeated_keys();

    std::unique_ptr<char[]> buf_; // the parameters' text, keys and values read in place
    std::size_t buf_size_ = 0;    // bytes of buf_ in use
    std::size_t buf_cap_ = 0;     // bytes of buf_ allocated, kept for the next parse into this table
    std::vector<entry> entries_; // one per key
    // For small tables: entry number + 1 by slot_of(prefix), 0 for an empty slot (linear probing).
    std::uint8_t index_[1u << index_bits] = {};
    bool sorted_ = false; // entries_ in key order, for large tables
    bool complete_ = true;

    friend void teamtalk_get_params(std::string_view cmdline, tt_params& into);
};

// A received line without the white space (space, tab, LF, VT, FF, CR) at either end.
inline std::string_view teamtalk_trim_line(std::string_view line)
{
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!line.empty() && space(line.back()))
        line.remove_suffix(1);
    while (!line.empty() && space(line.front()))
        line.remove_prefix(1);
    return line;
}

// The command word: the text before the first space, or the whole line without a space.
std::string teamtalk_get_cmd(std::string_view str);

// The parameters of a received line (trimmed by the caller); empty when the line has no space. Reading stops
// at the first text that is not a parameter and keeps what came before; complete() is then false.
tt_params teamtalk_get_params(std::string_view cmdline);
// The same into an existing table, which is replaced whole. Its memory is reused, so a reader that
// parses line after line into one table stops allocating once the table fits its longest line.
void teamtalk_get_params(std::string_view cmdline, tt_params& into);

// A text read as an integer: an optional sign and digits only, in the signed 64-bit range. False, leaving
// `out` alone, when it is no such integer.
bool teamtalk_int(std::string_view text, long long& out);

// The value of `param` read as an integer by teamtalk_int. (value, true) on success; (0, false) when the
// key is empty, missing, or the value is no such integer.
inline std::pair<long long, bool> teamtalk_param_int(const tt_params& params, std::string_view param)
{
    // A missing key (and the empty key, which no parameter has) reads as the empty text: no integer.
    long long v = 0;
    if (!teamtalk_int(params.text(param), v))
        return {0, false};
    return {v, true};
}

// The value of `param` read as a list "[1,2,3]": the integers between the brackets, in order. Pieces that
// are empty or no integer are skipped; a missing key or a value without brackets gives the empty list.
std::vector<long long> teamtalk_param_list(const tt_params& params, std::string_view param);

// A line to send, without line end: `cmd`, then " key=value" for each key/value pair. A value goes bare
// when it is an integer ('-' and digits, leading zeros kept, signed 64-bit) or a list that the line grammar
// accepts; anything else goes quoted and escaped, "" for the empty text. Text values that look like numbers
// therefore go bare too. A last key without a value is ignored; the command word and keys go as given.
std::string teamtalk_format_cmd(std::string_view cmd, std::initializer_list<std::string_view> params);
std::string teamtalk_format_cmd(std::string_view cmd, const std::vector<std::string>& params);

// Escapes a text for a quoted value: backslash, double quote, CR and LF become \\, \", \r and \n.
std::string teamtalk_format_to_param(std::string_view str);

// Replaces the four escapes in one left-to-right pass; any other backslash is kept as it is.
std::string teamtalk_format_from_param(std::string_view str);
