// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/select.h"

class tt_params;

// Moderation on one server: kicking and banning users, the ban lists, channel operators, and the
// channel tree as the bot sees it.
void cmd_kick(const std::string& param);
void cmd_ban(const std::string& param);
void cmd_unban(const std::string& param);
void cmd_bans(const std::string& param);
void cmd_op(const std::string& param);
void cmd_deop(const std::string& param);
void cmd_channels(const std::string& param);

// The bits of a ban's "type".
namespace ban_type {
inline constexpr std::int64_t channel = 0x1; // only from one channel
inline constexpr std::int64_t address = 0x2;
inline constexpr std::int64_t account = 0x4;
} // namespace ban_type

// One entry of a ban list, from a "userbanned" line.
struct ban_entry {
    std::int64_t type = 0;
    std::string address;
    std::string channel;  // the path of the channel the user was in, or was banned from
    std::string nickname; // the user's, at the time of the ban
    std::string account;
    std::int64_t time = 0; // seconds since 1970
    std::string owner;     // who banned
};
ban_entry ban_entry_read(const tt_params& p);
// One line for the operator: what is banned, who it was, when and by whom.
std::string ban_entry_str(const ban_entry& b);

// The ban list of the server (`chanid` 0) or of one channel, fetched page by page.
struct ban_list {
    std::vector<ban_entry> bans;
    bool ok = false;
    bool cut = false; // more bans than the program keeps
};
ban_list ban_list_fetch(tt_server& s, std::int64_t chanid);

// The channel tree below `top` (every root when null) from the bot's picture: each channel's path,
// topic and protection, its users, indented by depth, and a closing line with the counts.
std::string channel_tree_str(tt_server& s, const channel_ptr& top);
