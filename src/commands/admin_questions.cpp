// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/admin_questions.h"

#include <vector>

#include "commands/params.h"
#include "console/questions.h"
#include "console/registry.h"
#include "util/text.h"

namespace {

// What the server takes as a count or a time: a 32-bit signed number.
constexpr long long kNumberMax = 2147483647;

} // namespace

// The word is compared in lower case, so "Create" and "ADD" both give "add". Callers test the
// result against the three fixed words only, so a new synonym belongs here and nowhere else.
std::string action_of(const std::string& word)
{
    const std::string w = str_lower(word);
    if (w == "add" || w == "create")
        return "add";
    if (w == "change" || w == "modify" || w == "mod")
        return "change";
    if (w == "del" || w == "delete" || w == "remove")
        return "del";
    return "";
}

std::string action_read(const std::string& param, std::string_view what, const std::string& help_name)
{
    const std::vector<std::string> words = command_words(param);
    if (!words.empty()) {
        // An unknown word doesn't fall back to the menu: the help is shown and the empty result
        // makes the caller stop, just as an aborted menu does.
        std::string a = action_of(words.front());
        if (a.empty()) {
            console_write("Unrecognized parameter: " + words.front());
            console_write(commands.HelpText(help_name));
        }
        return a;
    }
    const std::string w(what);
    menu_result m =
        console_read_menu("Please select what you want to do.\r\n", {"add " + w, "change " + w, "delete " + w});
    if (m.aborted)
        return "";
    // The index follows the order of the entries passed to the menu above: 0 is add, 1 is change,
    // and the last one is del. Reordering the entries means changing this line too.
    return m.index == 0 ? "add" : m.index == 1 ? "change" : "del";
}

std::string after_first_word(const std::string& param)
{
    // Trimming comes first, so leading spaces aren't taken for the end of the first word: "  del
    // /Lobby/My Games " gives "/Lobby/My Games", with the inner space kept.
    const std::string_view t = str_trim(param, " ");
    const size_t sp = t.find(' ');
    return sp == std::string_view::npos ? "" : std::string(str_trim(t.substr(sp + 1), " "));
}

read_result read_new_password(std::string_view prompt)
{
    // A mismatch starts over with both prompts, since either entry may be the mistyped one.
    // Pressing enter twice agrees too and gives an empty password, which the channel commands
    // offer as "none".
    for (;;) {
        read_result first = console_read_prompt_hidden(prompt);
        if (!first.ok())
            return first;
        read_result again = console_read_prompt_hidden("Please enter the same password again.");
        if (!again.ok())
            return again;
        if (again.line == first.line)
            return first;
        console_write("The passwords don't match. Please try again.");
    }
}

number_answer read_number(std::string_view prompt, std::optional<long long> keep)
{
    // Empty on the first round; after a bad answer it holds the allowed range and goes in front of
    // the repeated prompt.
    std::string notice;
    for (;;) {
        read_result r = console_read_prompt(notice + std::string(prompt));
        if (!r.ok())
            return {0, true};
        long long v = 0;
        // The default is tried before parsing, so enter gives `keep` without a range check.
        if (r.line.empty() && keep)
            return {*keep, false};
        // Parsing into a long long lets the range be checked afterwards: 2147483647 passes, while
        // 2147483648 and -1 are asked again.
        if (str_to_int(r.line, v) && v >= 0 && v <= kNumberMax)
            return {v, false};
        notice = "Please enter a whole number from 0 to " + std::to_string(kNumberMax) + ".\r\n";
    }
}

read_result read_text_keep(std::string_view what, std::string_view noun, const std::optional<std::string>& current)
{
    const std::string w(what);
    if (!current)
        return console_read_prompt("Please enter " + w + ", or press enter for none.");
    const std::string now = current->empty() ? "There is no " + std::string(noun) + " now."
                                             : "The " + std::string(noun) + " is now: " + *current;
    read_result r = console_read_prompt(now + "\r\nPlease enter " + w +
                                        ", or press enter to keep it. Enter a single dash to clear it.");
    // With "Games" as the current text, enter returns "Games" and "-" returns an empty text, so
    // the caller gets the final value and needn't know the shortcuts. Without a current text the
    // function has already returned, and a dash there is ordinary text.
    if (r.ok() && r.line.empty())
        r.line = *current;
    else if (r.ok() && r.line == "-")
        r.line.clear();
    return r;
}

bool confirmed(std::string_view question)
{
    confirm_result q = console_read_confirm(question);
    // An abort returns false without a message from here; only a plain no is answered.
    if (!q.aborted && !q.answer)
        console_write("Aborted.");
    return q.answer && !q.aborted;
}
