// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/rights.h"

#include <algorithm>
#include <array>

#include "console/console.h"
#include "protocol/flags.h"

namespace {

constexpr std::array<tt_flag_name, 7> kRightNames{{
    {user_right::multi_login, "log in more than once"},
    {user_right::view_all_users, "see all users"},
    {user_right::broadcast, "send broadcast messages"},
    {user_right::kick_users, "kick users"},
    {user_right::ban_users, "ban users"},
    {user_right::move_users, "move users"},
    {user_right::operator_enable, "make channel operators"},
}};

} // namespace

std::string_view right_name(long long right)
{
    for (const auto& r : kRightNames)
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
    if (s.User_rights_check(right) || channel_operator(s, ch))
        return true;
    const std::string text = right_missing_text(right);
    console_write(text.substr(0, text.size() - 1) + ", and you aren't an operator of " + ch.Path_read() + ".");
    return false;
}
