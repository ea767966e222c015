// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/questions.h"

#include "util/text.h"

// Puts questions to the operator and reads the answers: a plain or hidden line, a yes or no, or a
// menu number. The single questions report an abort through the result's err, the other two
// through an aborted flag. Those two ask again with a notice after an unusable answer, and treat a
// failed read as an abort, so they cannot loop on a console that gives no more input. "abort" is
// matched in any letter case.
read_result console_read_prompt(std::string_view prompt)
{
    std::string q(prompt);
    q += "\r\nEnter abort to cancel.";
    console_write(q);
    read_result r = console_read_line();
    if (str_lower(r.line) == "abort") {
        console_write("Aborted.");
        r.err = kPromptAborted;
    }
    return r;
}

read_result console_read_prompt_hidden(std::string_view prompt)
{
    console_write(std::string(prompt) + "\r\nEnter abort to cancel.");
    read_result r = console_read_hidden();
    // Compared only after a successful read, so a failed one keeps its own error.
    if (r.ok() && str_lower(r.line) == "abort") {
        console_write("Aborted.");
        r.err = kPromptAborted;
    }
    return r;
}

read_result console_read_prompt_no_abort(std::string_view prompt)
{
    console_write(prompt);
    return console_read_line();
}

confirm_result console_read_confirm(std::string_view prompt, size_t own_prefix)
{
    std::string notice;
    for (;;) {
        std::string q = notice + "\r\n";
        q += prompt;
        q += "Enter yes, no, or abort to cancel.";
        read_result r;
        if (own_prefix == 0) {
            r = console_read_prompt_no_abort(q);
        } else {
            // After "Invalid entry." (14 bytes) and a prefix of 1, the first 14 + 2 + 1 = 17 bytes
            // are written as they are.
            console_write(q, notice.size() + 2 + own_prefix); // the notice and line end are ours too
            r = console_read_line();
        }
        if (!r.ok())
            return {false, true};
        std::string a = str_lower(r.line);
        if (a.empty())
            notice = "An empty value isn't supported.";
        else if (a == "y" || a == "yes")
            return {true, false};
        else if (a == "n" || a == "no")
            return {false, false};
        else if (a == "abort") {
            console_write("Aborted.");
            return {false, true};
        } else
            notice = "Invalid entry.";
    }
}

menu_result console_read_menu(std::string_view prompt, const std::vector<std::string>& menu)
{
    // No number could be valid here, so nothing is asked.
    if (menu.empty())
        return {-1, true};
    std::string list;
    bool first = true;
    for (size_t i = 0; i < menu.size(); ++i) {
        if (menu[i].empty())
            continue; // hidden, but keeps its number
        // A flag and not the index decides on the separator, since the first entry may be a hidden
        // one.
        if (!first)
            list += "\r\n";
        first = false;
        list += "[" + std::to_string(i + 1) + "]: " + menu[i];
    }
    list += "\r\n";

    std::string notice;
    for (;;) {
        std::string q = notice;
        q += prompt;
        q += list;
        q += "Enter abort to cancel.";
        read_result r = console_read_prompt_no_abort(q);
        if (!r.ok())
            return {-1, true};
        if (str_lower(r.line) == "abort") {
            console_write("Aborted.");
            return {-1, true};
        }
        if (r.line.empty()) {
            notice = "An empty value isn't accepted.\r\n";
            continue;
        }
        long long n = 0;
        // The range is checked before the cast to int. With three entries "3" gives index 2, while
        // "0" and "4" ask again.
        if (!str_to_int(r.line, n) || n < 1 || n > static_cast<long long>(menu.size())) {
            notice = "Invalid selection.\r\n";
            continue;
        }
        return {static_cast<int>(n - 1), false};
    }
}
