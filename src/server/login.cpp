// SPDX-License-Identifier: GPL-3.0-or-later
// Logging in: the login command, sent from a task of its own, and the summary at the end of its reply.
#include "server/tt_server.h"

#include "protocol/codec.h"
#include "util/version.h"

namespace {

constexpr std::string_view client_name = "Corvanis DuzuRodi Roz";

} // namespace

bool tt_server::Login(std::shared_ptr<cmd_completion> conn)
{
    // A welcome that came just before a shutdown: the operator has closed this server on purpose.
    if (stopping())
        return false;
    if (!connected()) {
        Log_write("Failed to log in. Not connected to server.", true);
        return false;
    }
    // The welcome's connection is gone: a login now would go to a newer connection, whose own
    // welcome logs it in; a second login there would be refused and shut the server down.
    if (!conn || conn->closed() || conn != Cmdfinish_read())
        return false;
    if (Logged_in_read()) {
        Log_write("Failed to log in to server. Already logged in.", true);
        return false;
    }
    const std::string nickname = NickName_in_use();
    const std::string username = AccountName_read();
    const std::string password = AccountPassword_read();
    std::string line = teamtalk_format_cmd("login", {"username", username, "password", password, "nickname", nickname,
                                                     "clientname", client_name, "protocol", "5.1", "version", Version,
                                                     "id", "1"});
    send_result r = Send(std::move(line), false, conn.get());
    if (r.ok) {
        Join_at_login();
        return true;
    }
    if (r.lost && (stopping() || r.unsent))
        return false; // shut down on purpose, or the welcome's connection was gone: the next welcome logs in
    const std::string report = "Login error: " + r.error;
    Log_write_files(report);
    if (r.lost || r.timed_out)
        Log_console(report, true);
    else // refused: only the operator can mend the account
        Log_console(report + "\r\nTo change the account, type: server change " + DisplayName_read(), true);
    if (r.timed_out) {
        // A server that does not finish a login is of no use on this connection; the reconnection
        // settings decide about the next one.
        if (Cmdfinish_read() == conn)
            disconnect();
        return false;
    }
    // A refusal would only be refused again; a lost connection is left to reconnection.
    if (!r.lost)
        Shutdown();
    return false;
}

void tt_server::Login_info()
{
    if (!connected())
        return;
    const std::size_t users = Users_read();
    const std::size_t channels = Channels_read();
    std::string text = "Server version: " + Version_read() + "\r\nThere ";
    text += users == 1 ? "is 1 user" : "are " + std::to_string(users) + " users";
    text += " currently connected, and " + std::to_string(channels) + " channel";
    if (channels != 1)
        text += "s";
    text += " on this server.";
    Log_console(text, false);
}
