// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The questions the administration commands ask beyond the common ones: sub-commands, passwords
// typed twice, numbers, texts that keep their current value.

#include <optional>
#include <string>
#include <string_view>

#include "console/console.h"

// A sub-command word: "add", "change" or "del" with their synonyms; empty for anything else.
std::string action_of(const std::string& word);
// The sub-command from the first word of `param`, or from a menu of `what` when there is none.
// Empty when the menu was aborted or the word is unknown (which is said, with the help of
// `help_name`).
std::string action_read(const std::string& param, std::string_view what, const std::string& help_name);
// The text after the first word, without the spaces around it.
std::string after_first_word(const std::string& param);
// A new password, typed twice without echo until both agree.
read_result read_new_password(std::string_view prompt);

struct number_answer {
    long long value = 0;
    bool aborted = false;
};
// A whole number from 0 to the largest a server takes; an empty answer gives `keep` when there
// is one.
number_answer read_number(std::string_view prompt, std::optional<long long> keep);
// A text; with `current`, an empty answer keeps it and a single dash clears it. `what` is what
// to enter, `noun` what it is called.
read_result read_text_keep(std::string_view what, std::string_view noun, const std::optional<std::string>& current);
// A yes to `question`; a no says "Aborted.", as an abort does.
bool confirmed(std::string_view question);
