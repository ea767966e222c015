// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/rights.h"

#include <algorithm>

#include "commands/select.h"
#include "console/console.h"
#include "protocol/flags.h"

// Decides whether the bot may go on with a command, from its rights, its account type and the
// channels' operator lists, and writes the reason to the console when a right or the login is
// missing. The server checks build on one another: a connected server, then the login, then the
// right or administrator test. A null server passes up through them untouched, so a later test
// never runs on it.
std::string_view right_name(long long right)
{
    // Compares whole values, so a mask of several bits finds a name only if the table lists that
    // very mask.
    for (const auto& r : teamtalk_user_right_names)
        if (r.bit == right)
            return r.name;
    return {};
}

bool channel_operator(tt_server& s, tt_channel& ch)
{
    const auto ops = ch.Operators_read();
    return std::find(ops.begin(), ops.end(), s.Uid_read()) != ops.end();
}

bool channel_operator_anywhere(tt_server& s)
{
    for (const auto& ch : s.Channels_sort())
        if (channel_operator(s, *ch))
            return true;
    return false;
}

std::string right_missing_text(long long right)
{
    return "You don't have the right to " + std::string(right_name(right)) + ".";
}

bool right_check(tt_server& s, long long right)
{
    if (s.User_rights_check(right))
        return true;
    console_write(right_missing_text(right));
    return false;
}

bool admin_check(tt_server& s)
{
    if (s.User_type_read() == user_type::admin)
        return true;
    console_write("You aren't an administrator on this server.");
    return false;
}

bool right_or_operator_check(tt_server& s, long long right, tt_channel& ch)
{
    // The operator list is read only when the right is missing.
    if (s.User_rights_check(right) || channel_operator(s, ch))
        return true;
    const std::string text = right_missing_text(right);
    // Cuts the final full stop so the sentence can go on: "You don't have the right to kick users,
    // and you aren't an operator of /lobby/."
    console_write(text.substr(0, text.size() - 1) + ", and you aren't an operator of " + ch.Path_read() + ".");
    return false;
}

bool right_or_operator_anywhere_check(tt_server& s, long long right)
{
    if (s.User_rights_check(right) || channel_operator_anywhere(s))
        return true;
    console_write(right_missing_text(right));
    return false;
}

server_ptr server_logged_in_check(std::string_view not_connected)
{
    server_ptr s = server_connected_check(not_connected);
    if (s && !s->Logged_in_read()) {
        console_write("Not logged in to this server. Command unsuccessful.");
        return nullptr;
    }
    return s;
}

server_ptr server_right_check(std::string_view not_connected, long long right)
{
    server_ptr s = server_logged_in_check(not_connected);
    return s && right_check(*s, right) ? s : nullptr;
}

server_ptr server_admin_check(std::string_view not_connected)
{
    server_ptr s = server_logged_in_check(not_connected);
    return s && admin_check(*s) ? s : nullptr;
}
