// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/server_cmds.h"

#include <algorithm>

#include "commands/select.h"
#include "config/config.h"
#include "console/console.h"
#include "console/questions.h"
#include "console/registry.h"
#include "util/text.h"

namespace {

// Makes `chosen` active (which saves) and says so with the name the configuration now holds.
void active_set_from_menu(const server_ptr& chosen, const std::string& before)
{
    c->Server_active_set(chosen);
    console_write(before + c->Server_active_read_name());
}

// No argument and a server active: offer to clear it, else to switch to another one.
void active_change(const server_ptr& active, const std::vector<server_ptr>& servers)
{
    const std::string name = active->DisplayName_read();
    // With the active server as the only one there is nothing to switch to, so it is cleared
    // without a question.
    if (servers.size() == 1 && servers[0] == active) {
        c->Server_active_clear();
        console_write("Only one server available. Active server was " + name + ". Active server cleared.");
        return;
    }
    confirm_result clear = console_read_confirm("The currently active server is " + name +
                                                ". Do you wish to clear it?\r\n");
    if (clear.aborted)
        return;
    if (clear.answer) {
        c->Server_active_clear();
        console_write("Active server cleared.");
        return;
    }
    confirm_result other = console_read_confirm("Do you wish to set it to another server?\r\n");
    if (other.aborted)
        return;
    if (!other.answer) {
        console_write("Canceled.");
        return;
    }
    std::vector<server_ptr> others;
    // The active server is left out of the choice. With A active and only A and B present,
    // `others` holds just B, and server_menu takes it without showing a menu.
    std::copy_if(servers.begin(), servers.end(), std::back_inserter(others),
                 [&](const server_ptr& s) { return s != active; });
    if (server_ptr chosen = server_menu(others))
        active_set_from_menu(chosen, "Active server changed from " + name + " to ");
}

} // namespace

void cmd_active(const std::string& param)
{
    if (!c)
        return;
    // The argument is one name, spaces and all.
    server_ptr active = c->Server_active_read();
    // Tested before the search for names, so "clear" as an argument is never looked up as a server
    // name. The match is exact: "Clear" goes to the search.
    if (param == "clear") {
        if (!active) {
            console_write("Active server already cleared.");
            return;
        }
        c->Server_active_clear();
        console_write("Active server cleared.");
        return;
    }
    if (!param.empty()) {
        auto found = c->Server_find_name(param);
        if (found.empty()) {
            console_write("Unable to set the active server to " + param + ". Server doesn't exist.");
            return;
        }
        const server_ptr& s = found.front();
        // Compares the pointers, so this means the very same server object. Returning here avoids
        // setting it again, which would also save.
        if (s == active) {
            console_write("Active server unchanged.");
            return;
        }
        // `active` still points to the previous server after this call, which is how the message
        // below can name both.
        c->Server_active_set(s);
        if (active)
            console_write("Active server switched from " + active->DisplayName_read() + " to " +
                          s->DisplayName_read());
        else
            console_write("Active server set to " + s->DisplayName_read());
        return;
    }
    auto servers = c->Servers_read();
    if (active) {
        active_change(active, servers);
        return;
    }
    // Reached only without an argument and without an active server. A null result needs no
    // message here, because server_menu has already spoken or the user aborted.
    if (server_ptr chosen = server_menu(servers))
        active_set_from_menu(chosen, "Active server set to ");
}

// Without an argument the state is flipped; with a word it is set to what the word says. The
// server may come from the menu, and it does not have to be connected.
void cmd_debug(const std::string& param)
{
    server_ptr s = server_active_check("");
    if (!s)
        return;
    const bool now = s->Debug_read();
    bool want;
    if (param.empty()) {
        want = !now;
    } else {
        // Lower case makes "ON" and "Enable" work. The original `param` is kept for the error
        // message, so the user sees what was typed.
        const std::string word = str_lower(param);
        if (word == "on" || word == "enable") {
            want = true;
        } else if (word == "off" || word == "disable") {
            want = false;
        } else {
            console_write("Unrecognized parameter: " + param);
            console_write(commands.HelpText("debug"));
            return;
        }
        // Only an explicit word can ask for the state already in force, since the flipped value
        // always differs. Nothing is written in that case.
        if (want == now) {
            console_write(now ? "Debugging already enabled." : "Debugging already disabled.");
            return;
        }
    }
    s->Debug_set(want);
    console_write(want ? "Debugging enabled." : "Debugging disabled.");
    // `c` cannot be null at this point: server_active_check returns null without it, and the
    // command has then already ended.
    c->Write();
}
