// SPDX-License-Identifier: GPL-3.0-or-later
// The event dispatcher: each line from the server goes to its handler by command word.
#include "server/tt_server.h"

#include <unordered_map>

#include "protocol/codec.h"
#include "server/trace_mask.h"
#include "util/text.h"

void tt_server::Dispatch(std::string_view raw)
{
    std::string_view line = str_trim(raw, " \t\r\n\v\f");
    if (line.empty())
        return;
    const std::string cmd = teamtalk_get_cmd(line);
    const tt_params params = teamtalk_get_params(line);
    Log_reset(); // nothing of the previous line carries over

    using handler = bool (tt_server::*)(const tt_params&);
    static const std::unordered_map<std::string_view, handler> handlers = {
        {"teamtalk", &tt_server::on_teamtalk},
        {"pong", &tt_server::on_pong},
        // LOGIN AND EVENTS: "accepted", "serverupdate", "loggedin", "loggedout", "kicked", "begin",
        // "end", "ok", "error", "addchannel", "updatechannel", "adduser", "updateuser",
        // "removeuser", "joined", "left", "addfile", "removefile" and "messagedeliver" go here.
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
    // LOGIN: the login task starts here.
    return true;
}

// The answer to our keep-alive: nothing to do, not even a report.
bool tt_server::on_pong(const tt_params&) { return false; }
