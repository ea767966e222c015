// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <string_view>

class tt_server;
class tt_user;
class tt_channel;

// The commands that speak as the bot on one server: text messages, broadcasts, joining and
// leaving channels, and moving users.
void cmd_message(const std::string& param);
void cmd_broadcast(const std::string& param);
void cmd_join(const std::string& param);
void cmd_leave(const std::string& param);
void cmd_move(const std::string& param);

// Asks `question`; yes turns automatic moving off and shows `done`, no shows `declined`. False when
// the command should end (an abort or no).
bool automove_clear_confirm(tt_server& s, const std::string& question, std::string_view declined,
                            std::string_view done);
// Asks whether to turn off automatic moving from `from`, the channel users are moved out of; false
// when the command should end (an abort or no).
bool automove_from_clear(tt_server& s, const std::shared_ptr<tt_channel>& from);
// Moves every user in `from` (in id order) to `to`, one request after the other, and says how many went.
void move_channel_users(tt_server& s, const std::shared_ptr<tt_channel>& from, const std::shared_ptr<tt_channel>& to);

// The bot's own user on `s`, null while it is not known (before the login has completed).
std::shared_ptr<tt_user> bot_user(tt_server& s);
// The channel the bot is in; null when it is in none or its user is not known.
std::shared_ptr<tt_channel> bot_channel(tt_server& s);
