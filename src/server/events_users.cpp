// SPDX-License-Identifier: GPL-3.0-or-later
// Events about users in channels, the bot's own joins and leaves, and users' changes of nickname,
// status and subscriptions.
#include <string>

#include "model/channel.h"
#include "model/user.h"
#include "protocol/codec.h"
#include "server/tt_server.h"
#include "server/user_info.h"

namespace {

std::int64_t int_of(const tt_params& p, std::string_view key) { return teamtalk_param_int(p, key).first; }

} // namespace

bool tt_server::on_adduser(const tt_params& p)
{
    const std::int64_t uid = int_of(p, "userid");
    std::shared_ptr<tt_user> usr = User_find_id(uid);
    if (!usr) {
        tt_user_info info = user_info_of(p);
        usr = Roster().User_add(uid, info);
    }
    if (!usr)
        return false; // only this task adds users, but a lost race must not crash
    Log_username_set(usr->UserName_read());
    const std::int64_t chanid = int_of(p, "chanid");
    std::shared_ptr<tt_channel> ch = Channel_find_id(chanid);
    if (!ch) {
        Log_write("Error: failed to add " + usr->NickName_log() + " to channel " + std::to_string(chanid) +
                      ". Channel doesn't exist.",
                  true);
        return false;
    }
    if (ch->User_add(usr) && Log_wanted(false))
        Log(usr->NickName_log() + (login_reply_in_progress() ? " is in " : " has joined ") + ch->Path_read());
    // Also during the login reply (moved once it has ended) and for a user already a member.
    Auto_start(usr, false, true);
    return true;
}

bool tt_server::on_removeuser(const tt_params& p)
{
    std::shared_ptr<tt_user> usr = User_find_id(int_of(p, "userid"));
    if (!usr)
        return false;
    Log_username_set(usr->UserName_read());
    const std::int64_t chanid = int_of(p, "chanid");
    std::shared_ptr<tt_channel> ch = Channel_find_id(chanid);
    if (!ch) {
        Log_write("Error: failed to remove " + usr->NickName_log() + " from channel, " + std::to_string(chanid) +
                      ". The channel doesn't exist.",
                  true);
        return false;
    }
    if (ch->User_remove(usr))
        Log(usr->NickName_log() + " has left " + ch->Path_read());
    return true;
}

bool tt_server::on_joined(const tt_params& p)
{
    Kicked_set(false);
    const std::int64_t chanid = int_of(p, "chanid");
    std::shared_ptr<tt_channel> ch = Channel_find_id(chanid);
    if (!ch) {
        Log_write("Error: failed to join channel " + std::to_string(chanid) + ". Channel doesn't exist.", true);
        return false;
    }
    std::shared_ptr<tt_user> bot = User_find_id(Uid_read());
    if (!bot)
        return false;
    if (ch->User_add(bot)) {
        const std::string path = ch->Path_read();
        Log_console("Entered " + path, false);
        Log_username_set(bot->UserName_read());
        Log_write_files(bot->NickName_log() + " has joined " + path);
    }
    return true;
}

bool tt_server::on_left(const tt_params& p)
{
    const std::int64_t chanid = int_of(p, "chanid");
    std::shared_ptr<tt_channel> ch = Channel_find_id(chanid);
    if (!ch) {
        Log_write("Error: failed to leave channel " + std::to_string(chanid) + ". Channel doesn't exist.", true);
        return false;
    }
    std::shared_ptr<tt_user> bot = User_find_id(Uid_read());
    if (!bot)
        return false;
    if (ch->User_remove(bot)) {
        const std::string path = ch->Path_read();
        Log_console("Left " + path, false);
        Log_username_set(bot->UserName_read());
        Log_write_files(bot->NickName_log() + " has left " + path);
    }
    return true;
}

namespace {

// One side's subscription change: empty when nothing changed.
std::string subscription_text(const std::string& who, std::string_view side, std::string added,
                              std::string removed)
{
    std::string t = who + ": " + std::string(side) + " subscription change.\r\n";
    if (!added.empty())
        t += "Subscriptions added: " + added + "\r\n";
    if (!removed.empty())
        t += "Subscriptions removed: " + removed + "\r\n";
    return t;
}

} // namespace

bool tt_server::on_updateuser(const tt_params& p)
{
    std::shared_ptr<tt_user> usr = User_find_id(int_of(p, "userid"));
    if (!usr)
        return false;
    Log_username_set(usr->UserName_read());
    std::string n = usr->NickName_log();

    std::string nick_text;
    if (std::string nick(p.text("nickname")); nick != usr->NickName_read()) {
        nick_text = n + " changed nickname";
        usr->NickName_set(nick);
        n = usr->NickName_log();
        if (!nick.empty())
            nick_text += " to " + nick + ".\r\n";
        else
            nick_text += ".\r\nThe nickname to identify this user for logging will be " + n + "\r\n";
    }

    std::string local_text;
    if (std::int64_t subs = int_of(p, "sublocal"); subs != usr->Subscriptions_local_read()) {
        const std::int64_t old = usr->Subscriptions_local_read();
        usr->Subscriptions_local_set(subs);
        local_text = subscription_text(n, "local", usr->Subscriptions_local_added_str(old),
                                       usr->Subscriptions_local_removed_str(old));
    }
    std::string remote_text;
    if (std::int64_t subs = int_of(p, "subpeer"); subs != usr->Subscriptions_remote_read()) {
        const std::int64_t old = usr->Subscriptions_remote_read();
        usr->Subscriptions_remote_set(subs);
        remote_text = subscription_text(n, "remote", usr->Subscriptions_remote_added_str(old),
                                        usr->Subscriptions_remote_removed_str(old));
    }

    std::string status_text;
    const std::int64_t mode = int_of(p, "statusmode");
    const std::string msg(p.text("statusmsg"));
    if (mode != usr->StatusMode_read() || msg != usr->StatusMsg_read()) {
        const std::string old_mode = usr->StatusMode_read_str();
        const bool msg_changed = msg != usr->StatusMsg_read();
        usr->StatusMode_set(mode);
        const std::string new_mode = usr->StatusMode_read_str();
        if (msg_changed)
            usr->StatusMsg_set(msg);
        std::string lines;
        if (new_mode != old_mode)
            lines += "Mode: " + new_mode + "\r\n";
        if (msg_changed)
            lines += msg.empty() ? std::string("No status message provided.\r\n") : "Message: " + msg + "\r\n";
        if (!lines.empty())
            status_text = n + ": status change.\r\n" + lines;
    }

    Log_write_files(nick_text + status_text + local_text + remote_text);
    bool show_subscriptions = false;
    bool show_status = false;
    {
        std::lock_guard lock(m_);
        show_subscriptions = s_.DisplaySubscriptionUpdates;
        show_status = s_.DisplayStatusUpdates;
    }
    std::string console = nick_text;
    if (show_subscriptions)
        console += local_text + remote_text;
    if (show_status)
        console += status_text;
    if (!console.empty())
        Log_console(console, false);
    return true;
}
