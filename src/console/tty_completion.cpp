// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/tty_completion.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <readline/readline.h>

#include "console/console.h"
#include "console/history.h"

namespace {

std::mutex completer_m; // guards `completer`, set from the main thread while the editor runs
console_completer completer;
std::atomic<bool> completing{false}; // a command line is being read: completion is on
size_t completion_shown_from = 0;    // console thread only: lists show the words from this byte

// A word with control characters would drive the terminal once drawn in the line or a list.
bool completion_word_safe(const std::string& w)
{
    for (unsigned char ch : w)
        if (ch < 0x20 || ch == 0x7f)
            return false;
    return console_escape(w) == w;
}

// The longest common prefix of the lines, cut back to a whole UTF-8 character.
std::string common_prefix(const std::vector<std::string>& lines)
{
    std::string lcp = lines.front();
    for (const auto& l : lines) {
        size_t n = 0;
        while (n < lcp.size() && n < l.size() && lcp[n] == l[n])
            ++n;
        lcp.resize(n);
    }
    size_t lead = lcp.size();
    while (lead > 0 && (static_cast<unsigned char>(lcp[lead - 1]) & 0xC0) == 0x80)
        --lead;
    if (lead > 0) {
        const unsigned char c = static_cast<unsigned char>(lcp[lead - 1]);
        const size_t len = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (lcp.size() - (lead - 1) < len)
            lcp.resize(lead - 1);
    }
    return lcp;
}

char* dup_c(const std::string& s)
{
    char* p = static_cast<char*>(malloc(s.size() + 1));
    if (p)
        memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

// Readline's word is always the whole text before the cursor (no word break characters), so a
// completer may replace any part of it: quotes around a name with spaces, or a whole rest of line.
char** tty_complete(const char*, int, int end)
{
    rl_attempted_completion_over = 1; // never file names
    if (!completing)
        return nullptr;
    console_completer f;
    {
        std::lock_guard l(completer_m);
        f = completer;
    }
    if (!f)
        return nullptr;
    const std::string before(rl_line_buffer, static_cast<size_t>(std::max(end, 0)));
    console_completion found;
    try {
        found = f(before);
    } catch (...) {
        return nullptr; // a fault must not cross readline
    }
    if (found.start > before.size())
        return nullptr;
    std::vector<std::string> lines;
    for (const auto& w : found.words)
        if (completion_word_safe(w))
            lines.push_back(before.substr(0, found.start) + w);
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    if (lines.empty())
        return nullptr;
    completion_shown_from = found.start;
    // Matching ignores letter case, so the common part may be shorter than what was typed: then
    // the typed text stays as it is.
    std::string common = common_prefix(lines);
    if (lines.size() > 1 && common.size() < before.size())
        common = before;
    // Readline's form: the text to insert, then the choices; a single match stands alone.
    const size_t listed = lines.size() == 1 ? 0 : lines.size();
    char** out = static_cast<char**>(calloc(listed + 2, sizeof(char*)));
    if (!out)
        return nullptr;
    out[0] = dup_c(common);
    for (size_t i = 0; i < listed; ++i)
        out[i + 1] = dup_c(lines[i]);
    return out;
}

// Lists show only the completed words, not the whole line before them.
void tty_show_matches(char** matches, int len, int)
{
    const size_t from = completion_shown_from;
    if (rl_completion_query_items > 0 && len >= rl_completion_query_items) {
        rl_crlf();
        fprintf(rl_outstream, "%d possible completions. Type more of the word to narrow them.", len);
        rl_crlf();
        rl_forced_update_display();
        return;
    }
    std::vector<std::string> shown;
    int max = 0;
    for (int i = 0; i <= len; ++i) {
        std::string m = matches[i] ? matches[i] : "";
        shown.push_back(m.size() > from ? m.substr(from) : "");
        int width = 0;
        for (unsigned char ch : shown.back())
            width += (ch & 0xC0) != 0x80;
        if (i > 0)
            max = std::max(max, width);
    }
    std::vector<char*> list;
    for (auto& m : shown)
        list.push_back(m.data());
    list.push_back(nullptr);
    rl_display_match_list(list.data(), len, max);
    rl_forced_update_display();
}

} // namespace

void tty_completion_before_init()
{
    rl_bind_key_in_map('\t', rl_insert, emacs_standard_keymap);
    rl_bind_key_in_map('\t', rl_insert, vi_insertion_keymap);
}

void tty_completion_init()
{
    rl_attempted_completion_function = tty_complete;
    rl_completion_display_matches_hook = tty_show_matches;
    rl_completer_word_break_characters = "";
    rl_completer_quote_characters = nullptr;
    rl_ignore_completion_duplicates = 0; // it would work out the common part again, minding case
    rl_sort_completion_matches = 0;      // already sorted
}

read_result console_read_command()
{
    completing = true;
    history_reading_command(true);
    read_result r = console_read_line();
    history_reading_command(false);
    completing = false;
    return r;
}

void console_set_completer(console_completer f)
{
    std::lock_guard l(completer_m);
    completer = std::move(f);
}
