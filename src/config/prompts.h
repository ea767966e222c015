// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/config.h"
#include "config/server_prompts.h"

// The guided questions. Each returns true when the operator aborted. The first-run questions are
// not available yet: they say how to edit the file by hand and give up, so start-up ends.

// The first-run questions (nickname, timestamps, defaults) for a newly created configuration.
bool Init_prompt(config& conf);
// Asks for a first server when none is configured.
bool Init_servers_prompt(config& conf);
// The server's own nickname (asked only with `changeprompt`) and whether it uses the global one.
bool Server_prompt_nickname(const server_ptr& s, bool changeprompt);
// The server's automatic subscriptions: copied from the defaults for a new server when the
// defaults are used, otherwise asked through the subscriptions menu.
bool Server_prompt_autosubscriptions(const server_ptr& s, bool changeprompt);
// Asks whether to set them, runs the menu over them, and offers to give them to the users present
// now (in the background, on the server's task threads).
bool Server_prompt_autosubscriptions_prompts(const server_ptr& s);
