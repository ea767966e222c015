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
    std::string_view text(std::string_view key) const;
    bool contains(std::string_view key) const;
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
        std::uint64_t prefix; // the key's first 8 bytes, big-endian: most comparisons end here
        std::size_t key_off, key_len, value_off, value_len;
    };
    std::string_view key_of(const entry& e) const { return {buf_.get() + e.key_off, e.key_len}; }
    std::string_view value_of(const entry& e) const { return {buf_.get() + e.value_off, e.value_len}; }
    const entry* find(std::string_view key) const;
    void drop_repeated_keys();

    std::unique_ptr<char[]> buf_; // keys and values back to back, in the order read
    std::size_t buf_size_ = 0;    // bytes of buf_ in use
    std::size_t buf_cap_ = 0;     // bytes of buf_ allocated, kept for the next parse into this table
    std::vector<entry> entries_; // one per key
    bool sorted_ = false; // entries_ in key order, for large tables
    bool complete_ = true;

    friend void teamtalk_get_params(std::string_view cmdline, tt_params& into);
};

// The command word: the text before the first space, or the whole line without a space.
std::string teamtalk_get_cmd(std::string_view str);

// The parameters of a received line (trimmed by the caller); empty when the line has no space. Reading stops
// at the first text that is not a parameter and keeps what came before; complete() is then false.
tt_params teamtalk_get_params(std::string_view cmdline);
// The same into an existing table, which is replaced whole. Its memory is reused, so a reader that
// parses line after line into one table stops allocating once the table fits its longest line.
void teamtalk_get_params(std::string_view cmdline, tt_params& into);

// The value of `param` read as an integer: an optional sign and digits only, in the signed 64-bit range.
// (value, true) on success; (0, false) when the key is empty, missing, or the value is no such integer.
std::pair<long long, bool> teamtalk_param_int(const tt_params& params, std::string_view param);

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
