// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The commands about the bot's own user and the users it sees: nickname, status, who, the list
// by client version, and the round-trip figures of one server or of all.
void cmd_nick(const std::string& param);
void cmd_status(const std::string& param);
void cmd_who(const std::string& param);
void cmd_vlist(const std::string& param);
void cmd_ping(const std::string& param);
