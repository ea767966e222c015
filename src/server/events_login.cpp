// SPDX-License-Identifier: GPL-3.0-or-later
// Events about the connection and the bot itself: the login's answer, the server's settings,
// users logging in and out, kicks, and the replies that complete the bot's numbered commands.
#include "server/tt_server.h"

#include "model/limits.h"
#include <algorithm>

#include "protocol/codec.h"
#include "protocol/flags.h"
#include "server/user_info.h"
#include "util/version.h"

namespace {

std::int64_t int_param(const tt_params& p, std::string_view key) { return teamtalk_param_int(p, key).first; }
std::string text_param(const tt_params& p, std::string_view key) { return std::string(field_cut(p.text(key))); }

constexpr std::int64_t kErrorCmdFlood = 2014;
constexpr std::uint8_t kFloodRetries = 3;

} // namespace

bool tt_server::on_accepted(const tt_params& p)
{
    // Real servers name the user type "usertype"; "type" is read where it is the only one.
    const std::int64_t type = int_param(p, p.contains("usertype") ? "usertype" : "type");
    Logged_in_set(true);
    User_rights_set(int_param(p, "userrights"));
    User_type_set(type);
    const std::int64_t id = int_param(p, "userid");
    std::shared_ptr<tt_user> me = Roster().User_add(id);
    if (!me)
        me = User_find_id(id);
    if (me) {
        me->Conntime_set();
        tt_user_info info = me->Info_read(); // the subscriptions are not in this line
        info.nickname = text_param(p, "nickname");
        info.username = text_param(p, "username");
        info.usertype = type;
        info.statusmode = int_param(p, "statusmode");
        info.statusmsg = text_param(p, "statusmsg");
        info.ip = text_param(p, "ipaddr");
        info.version = Version;
        info.clientname = "Corvanis DuzuRodi Roz";
        me->Info_set(std::move(info));
    }
    std::string text = "Logged in.\r\n";
    if (!User_rights_check(1))
        text += "Warning: Unable to log in multiple times. You must log out of this user account before you can log "
                "in with a TeamTalk client.\r\n";
    if (!User_rights_check(2))
        text += "Warning: you cannot view any users unless you have joined a channel, and you will see only those "
                "users in the channel you have joined. Insufficient information about user login and logouts will "
                "be sent to the bot, which may cause problems and errors.\r\n";
    // Every account's line names its flood limit: [commands, milliseconds], [0,0] for none.
    const std::vector<long long> flood = teamtalk_param_list(p, "cmdflood");
    Cmdflood_set(flood.size() == 2 ? flood[0] : 0, flood.size() == 2 ? flood[1] : 0);
    if (AutoMove_enabled()) // its own warning, if any, comes first
        text += "Automatic moving of users enabled.\r\n";
    Log_write(text, true);
    return true;
}

bool tt_server::on_serverupdate(const tt_params& p)
{
    Properties_note(p);
    std::string text;
    const std::string version = text_param(p, "version");
    if (version != Version_read()) {
        Version_set(version);
        text += "Server version: " + version + "\r\n";
    }
    const std::int64_t timeout = int_param(p, "usertimeout");
    if (timeout != UserTimeout_read()) {
        if (timeout >= 10)
            text += "User timeout in seconds: " + std::to_string(timeout) + ".\r\n";
        else
            Log_write("User timeout may be too low. Current value in seconds: " + std::to_string(timeout) + ".", true);
        KeepAlive(timeout);
    }
    const std::string motd = text_param(p, "motd");
    if (motd != Motd_read()) {
        Motd_set(motd);
        text += "Message of the day updated:\r\n" + motd;
    }
    if (Cmdid_read() != 1)
        Log(text);
    return true;
}

bool tt_server::on_loggedin(const tt_params& p)
{
    const bool arriving = login_reply_in_progress(); // the login reply lists who is already here
    const std::int64_t id = int_param(p, "userid");
    tt_user_info info = user_info_of(p);
    // A new record is filled before anyone can see it, a known one in one step.
    std::shared_ptr<tt_user> usr = Roster().User_add(id, info);
    if (!usr && (usr = User_find_id(id)))
        usr->Info_set(std::move(info));
    if (!usr)
        return Roster().Users_full() ? picture_full(kUsersMax, "users") : true;
    if (!arriving)
        usr->Conntime_set();
    // The account target only matters to a report: unset, the line costs no lock of the logs.
    if (Log_wanted(false)) {
        Log_username_set(usr->UserName_read());
        Loggedin_report(usr, id, arriving);
    }
    // Users already here are moved as they are found in channels (adduser), not here.
    Auto_start(usr, true, !arriving);
    return true;
}

void tt_server::Loggedin_report(const std::shared_ptr<tt_user>& usr, std::int64_t id, bool arriving)
{
    std::string head = usr->NickName_log() + (arriving ? " is" : " has") + " connected.\r\n";

    // One look at the record: a login reply reports thousands of users.
    const tt_user_info u = usr->Info_read();
    std::string details = "User ID: " + std::to_string(id) + "\r\n";
    auto add_if = [&details](std::string_view label, const std::string& value) {
        if (!value.empty())
            details.append(label).append(value).append("\r\n");
    };
    add_if("IP: ", u.ip);
    add_if("Client version: ", u.version);
    add_if("Client name: ", u.clientname);
    add_if("Username: ", u.username);
    details.append("User type: ").append(teamtalk_user_type_str(u.usertype)).append("\r\n");

    std::string subs;
    const std::string local = teamtalk_flags_subscriptions_str(u.subscriptions_local);
    const std::string remote = teamtalk_flags_subscriptions_str(u.subscriptions_remote);
    if (!local.empty() && local == remote) {
        subs = "Current local and remote subscriptions: " + local + "\r\n";
    } else {
        if (!local.empty())
            subs += "Current local subscriptions: " + local + "\r\n";
        if (!remote.empty())
            subs += "Current remote subscriptions: " + remote + "\r\n";
    }

    std::string status = "Current status mode: " + teamtalk_flags_status_mode_str(u.statusmode) + "\r\n";
    if (!u.statusmsg.empty())
        status += "Current status message: " + u.statusmsg + "\r\n";

    Log_write_files(head + details + subs + status);
    std::string shown = head;
    if (DisplayExtendedConnInfo_read())
        shown += details;
    if (DisplaySubscriptionUpdates_read())
        shown += subs;
    if (DisplayStatusUpdates_read())
        shown += status;
    Log_console(shown, false);
}

bool tt_server::on_loggedout(const tt_params& p)
{
    if (p.empty()) {
        // The bot itself.
        Log_write("Logged out.", true);
        init_vars();
        disconnect();
        if (Kicked_read() && AutoConnectOnKick_read())
            connect();
        return false;
    }
    const std::int64_t id = int_param(p, "userid");
    std::shared_ptr<tt_user> usr = User_find_id(id);
    if (!usr)
        return false;
    Log_username_set(usr->UserName_read());
    std::string text = usr->NickName_log() + " has disconnected";
    if (usr->Conntime_isSet())
        text += ", and was connected for " + usr->Conntime_read_str();
    else
        text += ". Connection time unknown";
    Log(text + ".");
    Roster().User_remove(id);
    return true;
}

bool tt_server::on_kicked(const tt_params& p)
{
    Rejoin_forget(); // from the channel or the server, even by no one (a channel removed)
    std::shared_ptr<tt_user> kicker = User_find_id(int_param(p, "kickerid"));
    if (!kicker)
        return false;
    Log_username_set(kicker->UserName_read());
    if (std::shared_ptr<tt_channel> ch = Channel_find_id(int_param(p, "chanid"))) {
        Log_write("Kicked from " + ch->Path_read() + " by " + kicker->NickName_log() + ".", false);
    } else {
        Log_write("Kicked from server by " + kicker->NickName_log() + ".", true);
        Kicked_set(true);
    }
    return true;
}

bool tt_server::on_begin(const tt_params& p)
{
    if (const std::int64_t id = int_param(p, "id"); id != 0)
        Cmdid_set(id);
    // An error belongs to its own reply: a "ping" is answered without "ok", so an error left from
    // an earlier command would otherwise fail it.
    Cmderror_clear();
    return true;
}

bool tt_server::on_ok(const tt_params&)
{
    Cmderror_clear();
    return true;
}

bool tt_server::on_error(const tt_params& p)
{
    std::string text = text_param(p, "message");
    if (std::string_view param = field_cut(p.text("param")); !param.empty())
        text.append(" Missing parameter: ").append(param);
    if (!text.empty())
        Cmderror_set_str(std::move(text));
    if (int_param(p, "number") == kErrorCmdFlood) {
        std::lock_guard lock(m_);
        cmderror_flood_ = true;
    }
    return true;
}

bool tt_server::on_end(const tt_params& p)
{
    const std::int64_t id = int_param(p, "id");
    Cmdid_clear_if(id);
    std::optional<std::string> error;
    bool flooded = false;
    {
        std::lock_guard lock(m_);
        error = cmderror_;
        flooded = cmderror_flood_;
    }
    // Only a command in flight with this very id is finished: a raw line with its own id, or the
    // late end of a command that gave up, must not finish another command.
    std::optional<queued_cmd> done;
    std::optional<std::int64_t> waiting;
    {
        std::unique_lock cl(cl_);
        auto it = std::find_if(cmd_flight_.begin(), cmd_flight_.end(), [id](const queued_cmd& c) { return c.id == id; });
        if (it != cmd_flight_.end()) {
            queued_cmd c = std::move(*it);
            cmd_flight_.erase(it);
            if (flooded)
                flood_hold_locked();
            // Automatic work is sent again once the window allows; the operator hears of it at once.
            if (flooded && c.automatic && c.flood_retries < kFloodRetries && c.id != 0) {
                ++c.flood_retries;
                cmdq_automatic_.push_front(std::move(c));
            } else {
                done = std::move(c);
            }
            cmds_pump(cl);
        } else if (!cmd_flight_.empty()) {
            waiting = cmd_flight_.front().id;
        }
    }
    if (waiting)
        Log_debug("Ignored the end of command " + std::to_string(id) + ": command " + std::to_string(*waiting) +
                  " waits for its reply.");
    if (done) {
        Log_flush(); // the sender finds what its reply reported in the logs
        send_result r;
        r.ok = !error;
        if (error)
            r.error = std::move(*error);
        done->done(r);
    }
    if (id == 1 && !waiting && !error)
        Login_info();
    looks_kick(); // the automatic queue may have run short
    return true;
}
