// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/connection_cmds.h"

#include "commands/params.h"
#include "commands/select.h"
#include "config/config.h"
#include "console/console.h"
#include "console/questions.h"
#include "console/registry.h"

namespace {

// Carries out the connection commands on the configured servers. Connect, disconnect, login and
// logout split their argument into server names, with quotes around names that hold spaces, and
// look each one up in the shared configuration. When no name is given they fall back on the active
// server, and a null from that check ends the command. The work itself is done by the server
// object through Startup, Shutdown, Logout and Write; the last two hand back an error text that is
// empty on success.
std::vector<std::string> server_names(const std::string& param) { return stringSeperateParam(param, " ", "\""); }

// The first configured server with this display name, ignoring case; null when there is none.
server_ptr find_server(const std::string& name)
{
    auto found = c->Server_find_name(name);
    return found.empty() ? nullptr : found.front();
}

// A connection the operator asked for: its failure is said even with debugging off (with it on,
// the trace has said it already). Start-up and reconnection stay quiet.
void start_typed(const server_ptr& s)
{
    std::string err = s->Startup(true);
    if (!err.empty() && !s->Debug_read())
        s->Log_write("Unable to connect to " + s->DisplayName_read() + ": " + err + ".", true);
}

// Adds an "s" for every count except one: 0 gives "0 users" and 1 gives "1 user".
std::string plural(std::size_t n, const std::string& word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// "1,234": a count read aloud as a number.
std::string grouped(std::size_t n)
{
    std::string digits = std::to_string(n);
    for (std::size_t i = digits.size(); i > 3; i -= 3)
        digits.insert(i - 3, ",");
    return digits;
}

} // namespace

// Sends the text to the active server as one line. It isn't split into parameters, so quotes and
// repeated spaces go out as typed, and the line ending is added here.
void cmd_raw(const std::string& param)
{
    if (param.empty()) {
        console_write("This command requires data.");
        console_write(commands.HelpText("raw"));
        return;
    }
    server_ptr s = server_active_check();
    if (!s)
        return;
    if (!s->connected()) {
        console_write("Unable to send raw command. Not connected.");
        return;
    }
    // The question is asked only while debugging is off. An abort and a "no" both end the command
    // before anything is sent.
    if (!s->Debug_read()) {
        confirm_result go = console_read_confirm(
            "This command is intended to be used with debugging enabled, and debugging is currently disabled. You "
            "will not receive any error relating to the command once sent. Do you wish to continue?");
        if (go.aborted || !go.answer)
            return;
    }
    std::string err = s->Write(param + "\r\n");
    if (!err.empty())
        console_write("Command failed to send.\r\n" + err);
    else
        console_write("Command successfully sent.");
}

void cmd_connect(const std::string& param)
{
    auto names = server_names(param);
    if (names.empty()) {
        server_ptr s = server_active_check();
        if (!s)
            return;
        if (s->connected())
            console_write("Already connected.");
        else
            start_typed(s);
        return;
    }
    for (const auto& name : names) {
        server_ptr s = find_server(name);
        if (!s)
            console_write("Unable to connect to " + name + ". The server doesn't exist.");
        else if (s->connected())
            console_write("Already connected to " + name + ".");
        else
            start_typed(s);
    }
}

void cmd_disconnect(const std::string& param)
{
    auto names = server_names(param);
    if (names.empty()) {
        server_ptr s = server_active_check();
        if (!s)
            return;
        if (!s->connected())
            console_write("Already disconnected.");
        // Even without a connection: a server waiting to reconnect must stay disconnected.
        s->Shutdown();
        return;
    }
    for (const auto& name : names) {
        server_ptr s = find_server(name);
        if (!s)
            console_write("Unable to disconnect from " + name + ". The server doesn't exist.");
        else {
            // There is no else here, so Shutdown also runs after the "already" message, as it does
            // for the active server above.
            if (!s->connected())
                console_write("Already disconnected from " + name + ".");
            s->Shutdown();
        }
    }
}

void cmd_login(const std::string& param)
{
    // Every name is handled, in order; only when none was found does the active server stand in.
    bool found = false;
    for (const auto& name : server_names(param)) {
        server_ptr s = find_server(name);
        if (!s) {
            console_write("Unable to log in to " + name + ". The server doesn't exist.");
            continue;
        }
        found = true;
        if (s->connected())
            console_write("Error, already connected to " + s->DisplayName_read());
        else
            start_typed(s);
    }
    if (found)
        return;
    server_ptr s = server_active_check();
    if (!s)
        return;
    if (s->connected())
        console_write("Already connected.");
    else
        start_typed(s);
}

// Logs out of the named servers, or of the active one. No connection check is made here; the error
// text from Logout is what tells of a failure.
void cmd_logout(const std::string& param)
{
    auto names = server_names(param);
    if (names.empty()) {
        server_ptr s = server_active_check();
        if (!s)
            return;
        // Success shows when the server confirms with "Logged out."; a failure would show nothing.
        std::string err = s->Logout();
        if (!err.empty())
            console_write("Failed to log out of " + s->DisplayName_read() + ".\r\nError: " + err);
        return;
    }
    for (const auto& name : names) {
        server_ptr s = find_server(name);
        if (!s) {
            console_write("Unable to log out of " + name + ". The server doesn't exist.");
            continue;
        }
        std::string err = s->Logout();
        if (!err.empty())
            console_write("Failed to log out of " + name + ".\r\nError: " + err);
    }
}

void cmd_servers(const std::string&)
{
    auto servers = c->Servers_read();
    if (servers.empty())
        console_write("No servers available.");
    std::string out = std::to_string(servers.size()) + (servers.size() == 1 ? " server is" : " servers are") +
                      " available.\r\n";
    for (const auto& s : servers) {
        out += s->DisplayName_read() + " (" + s->Host_read() + ":" + s->Tcpport_read() + ") ";
        if (!s->connected())
            out += "(not connected)";
        else {
            out += "(connected) (" + plural(s->Users_read(), "user") + " connected) (" +
                   plural(s->Channels_read(), "channel") + " found)";
            if (const std::size_t waiting = s->Looks_waiting() + s->Cmds_automatic_waiting(); waiting > 0)
                out += " (" + grouped(waiting) + " automatic command" + (waiting == 1 ? "" : "s") + " waiting)";
        }
        out += "\r\n";
    }
    console_write(out);
}
