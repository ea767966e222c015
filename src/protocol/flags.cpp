// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/flags.h"

namespace {

template <std::size_t N> std::string names_of(long long flags, const std::array<tt_flag_name, N>& table)
{
    std::string out;
    for (const tt_flag_name& f : table) {
        if (flags & f.bit) {
            if (!out.empty())
                out += ", ";
            out += f.name;
        }
    }
    return out;
}

} // namespace

std::string teamtalk_flags_subscriptions_str(long long flags)
{
    // A login reply names every user's subscriptions, nearly always the same few values.
    thread_local long long last = 0;
    thread_local std::string text; // the names of `last`, which is 0 and has none at first
    if (flags != last) {
        text = names_of(flags, teamtalk_subscription_names);
        last = flags;
    }
    return text;
}

std::string teamtalk_flags_channel_options_str(long long flags)
{
    return flags == 0 ? "default" : names_of(flags, teamtalk_channel_option_names);
}

std::string teamtalk_flags_status_mode_str(long long flags)
{
    std::string names = names_of(flags, teamtalk_status_mode_names);
    return names.empty() ? "online" : names;
}

std::string_view teamtalk_user_type_str(long long type)
{
    switch (type) {
    case user_type::unauthorized: return "unauthorized";
    case user_type::normal: return "default";
    case user_type::admin: return "admin";
    default: return "unknown";
    }
}

std::string teamtalk_flags_user_rights_str(long long flags)
{
    std::string names = names_of(flags, teamtalk_user_right_names);
    return names.empty() ? "none" : names;
}
