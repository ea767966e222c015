// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/subscription_cmds.h"

#include "commands/select.h"
#include "config/prompts.h"
#include "console/console.h"
#include "console/subscriptions_menu.h"
#include "protocol/flags.h"

// Shows a user's local subscriptions, lets the menu change them, sends the new flags and then
// reports what really changed in the user's record.
void cmd_subscriptions(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to manage user subscriptions. Not connected.");
    if (!s)
        return;
    user_ptr picked = server_menu_user_or_say(s, param);
    if (!picked)
        return;
    tt_user& usr = *picked;
    const std::string name = usr.NickName_log();
    // Kept for the whole command: it fills the menu, decides whether there is anything to send,
    // and is the base from which the added and removed subscriptions are worked out at the end.
    const std::int64_t before = usr.Subscriptions_local_read();
    console_write("Modifying subscriptions for " + name + ".\r\nCurrent local subscriptions: " +
                  teamtalk_flags_subscriptions_str(before));
    subscriptions_menu_result menu = teamtalk_flags_subscriptions_menu(before);
    if (menu.aborted)
        return;
    // A menu finished without a change sends no command to the server.
    if (menu.flags == before) {
        console_write("Subscriptions for " + name + " unchanged.\r\nCurrent local subscriptions: " +
                      teamtalk_flags_subscriptions_str(before));
        return;
    }
    if (!s->cmd_changesubscriptions(usr.Uid_read(), menu.flags)) {
        console_write("Command unsuccessful.");
        return;
    }
    // What the server's own updates left in the record, not what was asked for.
    std::string changes;
    if (std::string added = usr.Subscriptions_local_added_str(before); !added.empty())
        changes += "Subscriptions added: " + added + "\r\n";
    if (std::string removed = usr.Subscriptions_local_removed_str(before); !removed.empty())
        changes += "Subscriptions removed: " + removed + "\r\n";
    // The command can succeed while the record still holds the old flags; that is reported as
    // unchanged.
    if (changes.empty())
        console_write("Local subscriptions for " + name + " unchanged.");
    else
        console_write("Local subscriptions changed for " + name + ".\r\n" + changes);
}

// The argument is ignored. Unlike cmd_subscriptions, this needs no connection, only a chosen
// server.
void cmd_autosubscriptions(const std::string&)
{
    server_ptr s = server_active_check();
    if (!s)
        return;
    // A true result from the prompt ends the command without the closing message.
    if (!Server_prompt_autosubscriptions(s, true))
        console_write("Command complete.");
}
