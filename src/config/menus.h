// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/config.h"

// The configuration menus. Each is shown once: the chosen item's prompt runs and its result is the
// menu's. True when the operator aborted.

// One server's settings. "Done." writes "Command complete." itself and counts as aborted, so the
// caller neither saves nor writes its own closing message. Null: aborted, nothing shown.
bool server_modify_menu_prompt(const server_ptr& server);
// One setting for all servers at once; refused when no server is configured.
bool servers_modify_menu_prompt(config& conf);
// The defaults for new servers.
bool conf_modify_menu_prompt(config& conf);
