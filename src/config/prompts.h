// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/config.h"
#include "config/server_prompts.h"

// The guided questions about one server's nickname and automatic subscriptions. Each returns true
// when the operator aborted.

// The server's own nickname (asked only with `changeprompt`) and whether it uses the global one.
bool Server_prompt_nickname(const server_ptr& s, bool changeprompt);
// The server's automatic subscriptions: copied from the defaults for a new server when the
// defaults are used, otherwise asked through the subscriptions menu.
bool Server_prompt_autosubscriptions(const server_ptr& s, bool changeprompt);
// Asks whether to set them, runs the menu over them, and offers to give them to the users present
// now (in the background, on the server's task threads).
bool Server_prompt_autosubscriptions_prompts(const server_ptr& s);

// Gives every user present on the server the subscriptions `subs`; meant for the server's task
// threads, as it waits for each reply. Stops when the connection it began on is gone, since the
// ids it holds would then name users of the next one. The number of users changed.
std::size_t Users_subscriptions_update(tt_server& s, std::int64_t subs);
