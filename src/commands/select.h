// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "model/channel.h"
#include "model/user.h"

// How a command finds its server, user or channel: from its argument text when one was typed,
// otherwise through prompts and menus. Every question can be aborted; an abort ends the whole
// selection and the command does nothing further. Nothing found and aborted are different
// outcomes: only the second sets `aborted`.

using user_ptr = std::shared_ptr<tt_user>;
using channel_ptr = std::shared_ptr<tt_channel>;

struct user_pick {
    user_ptr user; // null when none was found or chosen
    bool aborted = false;
    bool unmatched = false; // no user matched `text` (and nothing was said about it)
    bool all = false;       // every user was asked for (server_menu_user_or_all)
    std::string text{};     // what was searched for
};

struct users_pick {
    std::vector<user_ptr> users;
    bool aborted = false;
};

struct channel_pick {
    channel_ptr channel;
    bool aborted = false;
    bool unmatched = false; // no channel matched the text (and nothing was said about it)
};

struct channels_pick {
    std::vector<channel_ptr> channels;
    bool aborted = false;
};

// A user or a channel, at most one of the two.
struct src_pick {
    user_ptr user;
    channel_ptr channel;
    bool aborted = false;
};

// The active server; without one, `prompt` (or a default notice when it is empty) and the server
// menu. A server chosen here is not made active. Null when there is none or the menu was aborted.
server_ptr server_active_check(std::string_view prompt = "");

// The server as server_active_check chooses it, when it is connected; otherwise `not_connected` is
// shown and the result is null.
server_ptr server_connected_check(std::string_view not_connected);

// One server is taken without asking; null when the list is empty or the menu was aborted.
server_ptr server_menu(const std::vector<server_ptr>& servers);

// The users a text selects: asks for the text when `usrval` is empty, and, when it reads as a
// user id other than 0, whether it is one.
users_pick server_menu_select_users(const server_ptr& server, std::string_view usrval);
// One user: a single match is taken at once, several lead to a question and a menu.
user_pick server_menu_user(const server_ptr& server, std::string_view usrval);
// server_menu_user, with "No user selected. Aborted." when none was found; null then and on an abort.
user_ptr server_menu_user_or_say(const server_ptr& server, std::string_view usrval);
// server_menu_user, except that an empty answer to the prompt asks for every user (`all`).
user_pick server_menu_user_or_all(const server_ptr& server, std::string_view usrval);
// "Ann (ann1) (12)": the nickname, the account name and the id, leaving out what is empty.
std::string server_menu_option_user(tt_user& usr);

// The channels a text selects, asking as for users.
channels_pick server_menu_select_channels(const server_ptr& server, std::string_view chval);
// One channel. Several matches from `chval` lead to a question first; a text typed at the channel
// prompt goes straight to the menu.
channel_pick server_menu_channel(const server_ptr& server, std::string_view chval);
// server_menu_channel, saying why when it gives no channel: "The channel <chval> doesn't exist."
// when nothing matched the text handed in, else "No channel selected. Aborted."; null then and on
// an abort.
channel_ptr server_menu_channel_or_say(const server_ptr& server, std::string_view chval);

// A user or a channel from one text: a text with "/" is tried as a channel first, any other as a
// user first, and the other kind is tried when the first finds nothing.
src_pick server_menu_src(const server_ptr& server, std::string_view src);
