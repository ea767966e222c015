// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

// The questions every command asks through. Each can be aborted by typing "abort".

// Shows `prompt` and "Enter abort to cancel."; "abort" gives the error "Prompt aborted.".
read_result console_read_prompt(std::string_view prompt);

// Shows `prompt` and reads one line.
read_result console_read_prompt_no_abort(std::string_view prompt);

// console_read_prompt without echo, for passwords.
read_result console_read_prompt_hidden(std::string_view prompt);

struct confirm_result {
    bool answer = false;
    bool aborted = false;
};

// Asks until the answer is yes, no or abort. The first `own_prefix` bytes of `prompt` are the
// program's own and written as they are (a BEL that beeps); the rest shows controls as escapes.
confirm_result console_read_confirm(std::string_view prompt, size_t own_prefix = 0);

struct menu_result {
    int index = -1; // counted from 0
    bool aborted = false;
};

// Shows the non-empty entries numbered from 1 and asks until a valid number or abort.
menu_result console_read_menu(std::string_view prompt, const std::vector<std::string>& menu);
