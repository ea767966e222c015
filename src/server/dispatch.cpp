// SPDX-License-Identifier: GPL-3.0-or-later
// The event dispatcher: each line from the server goes to its handler by command word.
#include "server/tt_server.h"

#include <array>
#include <utility>

#include "model/limits.h"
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

    // The handler by command word. The words are short and distinct: comparing the length and
    // the first and last bytes before the rest costs less than hashing the word.
    using handler = bool (tt_server::*)(const tt_params&);
    handler h = nullptr;
    using entry = std::pair<std::string_view, handler>;
    // The most frequent first: a login reply is mostly users and files, a busy server's events
    // mostly users and messages.
    static constexpr std::array<entry, 26> table{{
        {"loggedin", &tt_server::on_loggedin},
        {"adduser", &tt_server::on_adduser},
        {"addfile", &tt_server::on_addfile},
        {"updateuser", &tt_server::on_updateuser},
        {"removeuser", &tt_server::on_removeuser},
        {"messagedeliver", &tt_server::on_messagedeliver},
        {"addchannel", &tt_server::on_addchannel},
        {"updatechannel", &tt_server::on_updatechannel},
        {"removechannel", &tt_server::on_removechannel},
        {"removefile", &tt_server::on_removefile},
        {"joined", &tt_server::on_joined},
        {"left", &tt_server::on_left},
        {"loggedout", &tt_server::on_loggedout},
        {"pong", &tt_server::on_pong},
        {"begin", &tt_server::on_begin},
        {"ok", &tt_server::on_ok},
        {"error", &tt_server::on_error},
        {"end", &tt_server::on_end},
        {"teamtalk", &tt_server::on_teamtalk},
        {"accepted", &tt_server::on_accepted},
        {"serverupdate", &tt_server::on_serverupdate},
        {"kicked", &tt_server::on_kicked},
        {"userbanned", &tt_server::on_userbanned},
        {"useraccount", &tt_server::on_useraccount},
        {"stats", &tt_server::on_stats},
        {"fileaccepted", &tt_server::on_fileaccepted},
    }};
    for (const entry& e : table) {
        const std::string_view w = e.first;
        if (w.size() == cmd.size() && w.front() == cmd.front() && w.back() == cmd.back() && w == cmd) {
            h = e.second;
            break;
        }
    }
    if (!h)
        Log_write("Error: unrecognized command received.\r\nCommand:\r\n" + trace_mask_secrets(line), true);
    else if (!(this->*h)(params))
        return;
    Log_end_line();
}

bool tt_server::on_teamtalk(const tt_params& p)
{
    // A new connection: its picture starts empty, and so do its bounds' memories.
    channels_left_out_.clear();
    left_out_reported_ = false;
    Name_set(std::string(field_cut(p.text("servername"))));
    MaxUsers_set(teamtalk_param_int(p, "maxusers").first);
    Protocol_set(std::string(field_cut(p.text("protocol"))));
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
