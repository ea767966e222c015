// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/prompts.h"

#include "console/console.h"

namespace {

void hand_edit_hint()
{
    console_write("Interactive set-up is not available in this version: add the missing settings to the "
                  "configuration file by hand, as README.md describes.");
}

} // namespace

bool Init_prompt(config&)
{
    // Every setting keeps its default until it is edited in the file.
    return false;
}

bool Init_servers_prompt(config&)
{
    console_write("There are currently no configured servers, and at least one is required.");
    hand_edit_hint();
    return true;
}

bool Server_prompt_nickname(const server_ptr&, bool)
{
    hand_edit_hint();
    return true;
}

bool Server_prompt_autosubscriptions(const server_ptr&, bool)
{
    hand_edit_hint();
    return true;
}
