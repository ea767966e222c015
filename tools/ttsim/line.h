// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The test server's own reading and writing of protocol lines. It is kept apart from the bot's
// codec on purpose: two independent implementations catch each other's faults.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ttsim {

enum class value_kind { number, text, list };

struct param {
    std::string key;
    std::string value; // texts unescaped; numbers and lists as written
    value_kind kind = value_kind::text;
};

// One protocol line: the command word and its parameters in the order written.
struct proto_line {
    std::string cmd;
    std::vector<param> params;

    // The last parameter of that name, or null.
    const param* find(std::string_view key) const;
    // A number, or a text that holds only a whole decimal number.
    std::optional<long long> get_int(std::string_view key) const;
    std::optional<std::string> get_text(std::string_view key) const;
    // The numbers of a list ("[1,2]"); none when it is not a list of whole numbers.
    std::optional<std::vector<long long>> get_list(std::string_view key) const;
};

// Reads a line the way the server does, strictly: false on a syntax error (an unterminated or
// badly escaped text, a bare word as a value, a malformed key, invalid UTF-8). Spaces around
// the line are ignored; a line of spaces gives an empty command word.
bool parse_line(std::string_view text, proto_line& out);

bool valid_utf8(std::string_view s);

// At most the first `max_bytes` bytes of UTF-8 text, never ending inside a character (the real
// server counts bytes; keeping characters whole keeps the line valid UTF-8).
std::string cut_bytes(std::string_view s, size_t max_bytes);

std::string escape_text(std::string_view s);

// Builds one outgoing line without its line end; texts are always quoted.
class line_builder {
public:
    explicit line_builder(std::string_view cmd) : s_(cmd) {}
    line_builder& num(std::string_view key, long long v);
    line_builder& text(std::string_view key, std::string_view v);
    line_builder& list(std::string_view key, const std::vector<long long>& v);
    line_builder& raw(std::string_view key, std::string_view v); // written as given
    const std::string& str() const { return s_; }

private:
    std::string s_;
};

} // namespace ttsim
