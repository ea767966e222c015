// SPDX-License-Identifier: GPL-3.0-or-later
// Which command lines the history file may keep: what was typed stays on disk across runs.
#include "commands/history_filter.h"

#include <string>

#include "commands/params.h"
#include "util/text.h"

namespace {

// The first word, lower-cased, and the text after the space that ends it.
std::string first_word(std::string_view text, std::string_view& rest)
{
    const std::size_t sp = text.find(' ');
    rest = sp == std::string_view::npos ? std::string_view() : text.substr(sp + 1);
    return str_lower(text.substr(0, sp));
}

} // namespace

bool command_line_keepable(std::string_view line)
{
    std::string_view rest;
    const std::string word = first_word(line, rest);
    if (word == "server") {
        std::string_view values;
        const std::string sub = first_word(rest, values);
        // name, host, port, user name, password, nickname
        return !((sub == "add" || sub == "create") && stringSeperateParam(values, " ", "\"").size() >= 5);
    }
    if (word == "raw")
        return str_lower(rest).find("password=") == std::string::npos;
    return true;
}
