// SPDX-License-Identifier: GPL-3.0-or-later
// The event dispatcher: each line from the server goes to its handler by command word.
#include "server/tt_server.h"

#include <unordered_map>

#include "protocol/codec.h"
#include "server/trace_mask.h"

void tt_server::Dispatch(std::string_view raw)
{
    std::string_view line = teamtalk_trim_line(raw);
    if (line.empty())
        return;
    const std::string_view cmd = line.substr(0, line.find(' ')); // as teamtalk_get_cmd, without a copy
    // One table per thread, parsed into line after line, so that a line costs no allocation. No
    // handler dispatches another line while it holds this one.
    thread_local tt_params params;
    teamtalk_get_params(line, params);
    Log_reset(); // nothing of the previous line carries over

    using handler = bool (tt_server::*)(const tt_params&);
    static const std::unordered_map<std::string_view, handler> handlers = {
        // Users, channels, files and messages (events_*.cpp).
        {"addchannel", &tt_server::on_addchannel},
        {"updatechannel", &tt_server::on_updatechannel},
        {"removechannel", &tt_server::on_removechannel},
        {"addfile", &tt_server::on_addfile},
        {"removefile", &tt_server::on_removefile},
        {"adduser", &tt_server::on_adduser},
        {"removeuser", &tt_server::on_removeuser},
        {"joined", &tt_server::on_joined},
        {"left", &tt_server::on_left},
        {"updateuser", &tt_server::on_updateuser},
        {"messagedeliver", &tt_server::on_messagedeliver},
        {"teamtalk", &tt_server::on_teamtalk},
        {"pong", &tt_server::on_pong},
        // Login, the bot itself and command replies.
        {"accepted", &tt_server::on_accepted},
        {"serverupdate", &tt_server::on_serverupdate},
        {"loggedin", &tt_server::on_loggedin},
        {"loggedout", &tt_server::on_loggedout},
        {"kicked", &tt_server::on_kicked},
        {"begin", &tt_server::on_begin},
        {"ok", &tt_server::on_ok},
        {"error", &tt_server::on_error},
        {"end", &tt_server::on_end},
        // EVENTS: "addchannel", "updatechannel", "adduser", "updateuser", "removeuser", "joined",
        // "left", "addfile", "removefile" and "messagedeliver" go here.
    };
    auto it = handlers.find(cmd);
    if (it == handlers.end())
        Log_write("Error: unrecognized command received.\r\nCommand:\r\n" + trace_mask_secrets(line), true);
    else if (!(this->*(it->second))(params))
        return;
    Log_send();
}

bool tt_server::on_teamtalk(const tt_params& p)
{
    Name_set(std::string(p.text("servername")));
    MaxUsers_set(teamtalk_param_int(p, "maxusers").first);
    Protocol_set(std::string(p.text("protocol")));
    Uid_set(teamtalk_param_int(p, "userid").first);
    const long long timeout = teamtalk_param_int(p, "usertimeout").first;
    if (timeout != UserTimeout_read()) {
        if (timeout < 10)
            Log_write("User timeout may be too low. Current value in seconds: " + std::to_string(timeout) + ".", true);
        KeepAlive(timeout);
    }
    // The login waits for the reply that this reader delivers, so it runs elsewhere.
    if (!Task_start([conn = Cmdfinish_read()](tt_server& s) { s.Login(conn); }))
        Log_write("Failed to log in. Unable to start the login task.", true);
    return true;
}

// The answer to our keep-alive: nothing to do, not even a report.
bool tt_server::on_pong(const tt_params&) { return false; }
