// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "model/channel.h"

// What the bot may do on a server, checked before a command asks or sends anything. A check that
// fails says which right is missing, so the operator knows what to ask the server's owner for.

// The words for one right bit ("kick users"), from the account rights' names; empty for a bit
// without a name.
std::string_view right_name(long long right);

// Whether the bot is in `ch`'s operator list.
bool channel_operator(tt_server& s, tt_channel& ch);
// Whether the bot is an operator of any channel.
bool channel_operator_anywhere(tt_server& s);

// True when the bot has `right`; otherwise shows "You don't have the right to <name>." and
// returns false.
bool right_check(tt_server& s, long long right);
// True when the bot has `right` or is an operator of `ch`; otherwise names both.
bool right_or_operator_check(tt_server& s, long long right, tt_channel& ch);
// True when the bot has `right` or is an operator of some channel (the right may then hold for
// the channel the command goes on to choose); otherwise as right_check.
bool right_or_operator_anywhere_check(tt_server& s, long long right);
// True when the bot is an administrator on `s`; otherwise shows "You aren't an administrator on
// this server." and returns false.
bool admin_check(tt_server& s);
// The text right_check shows.
std::string right_missing_text(long long right);

// The server as server_connected_check chooses it, once the bot is logged in there; otherwise
// says why and gives null.
server_ptr server_logged_in_check(std::string_view not_connected);
// server_logged_in_check, when the bot has `right` there (right_check).
server_ptr server_right_check(std::string_view not_connected, long long right);
// server_logged_in_check, when the bot is an administrator there (admin_check).
server_ptr server_admin_check(std::string_view not_connected);
