// SPDX-License-Identifier: GPL-3.0-or-later
// Events about users in channels, the bot's own joins and leaves, and users' changes of nickname,
// status and subscriptions.
#include <string>

#include "model/channel.h"
#include "model/limits.h"
#include "model/user.h"
#include "protocol/codec.h"
#include "protocol/flags.h"
#include "server/tt_server.h"
#include "server/user_info.h"

namespace {

std::int64_t int_of(const tt_params& p, std::string_view key) { return teamtalk_param_int(p, key).first; }

} // namespace

// Puts a user into a channel. A user the roster doesn't know yet gets a record built from this
// same line. False means that nobody was added: there is no record for the user, or the channel
// isn't in the picture.
bool tt_server::on_adduser(const tt_params& p)
{
    const std::int64_t uid = int_of(p, "userid");
    std::shared_ptr<tt_user> usr = User_find_id(uid);
    if (!usr) {
        tt_user_info info = user_info_of(p);
        usr = Roster().User_add(uid, info);
        // User_add also gives null when the roster is full, and only that case is handed to
        // picture_full. Any other null falls through to the check below.
        if (!usr && Roster().Users_full())
            return picture_full(kUsersMax, "users");
    }
    if (!usr)
        return false; // only this task adds users, but a lost race must not crash
    // Without logs or a console that shows it, no report of this line goes anywhere but the
    // console (a critical one), which needs no account target.
    const bool wanted = Log_wanted(false);
    if (wanted)
        Log_username_set(usr->UserName_read());
    const std::int64_t chanid = int_of(p, "chanid");
    std::shared_ptr<tt_channel> ch = Channel_find_id(chanid);
    if (!ch) {
        // A channel id listed in channels_left_out_ is expected to be missing here, so the event
        // is dropped without an error. on_removeuser makes the same exception.
        if (channels_left_out_.count(chanid) != 0)
            return false;
        Log_write("Error: failed to add " + usr->NickName_log() + " to channel " + std::to_string(chanid) +
                      ". Channel doesn't exist.",
                  true);
        return false;
    }
    // User_add has to stay the first operand: it changes the membership, which must happen even
    // when no report is wanted. The other way round, a server with logs and console off would
    // never fill its channels.
    if (ch->User_add(usr) && wanted)
        Log(usr->NickName_log() + (login_reply_in_progress() ? " is in " : " has joined ") + ch->Path_read());
    // Also during the login reply (moved once it has ended) and for a user already a member.
    Auto_start(usr, false, true);
    return true;
}

// Ends a channel membership only. The user's record stays in the roster until on_loggedout removes
// it, so the same user can show up in another channel.
bool tt_server::on_removeuser(const tt_params& p)
{
    std::shared_ptr<tt_user> usr = User_find_id(int_of(p, "userid"));
    if (!usr)
        return false;
    // Names the account before either report below. The error is written at once and takes the
    // name there, while the text given to Log() is buffered and paired with the name in
    // Log_end_line.
    Log_username_set(usr->UserName_read());
    const std::int64_t chanid = int_of(p, "chanid");
    std::shared_ptr<tt_channel> ch = Channel_find_id(chanid);
    if (!ch) {
        if (channels_left_out_.count(chanid) != 0)
            return false;
        Log_write("Error: failed to remove " + usr->NickName_log() + " from channel, " + std::to_string(chanid) +
                      ". The channel doesn't exist.",
                  true);
        return false;
    }
    if (ch->User_remove(usr))
        Log(usr->NickName_log() + " has left " + ch->Path_read());
    return true;
}

// The bot's own entry into a channel. The channel is noted for rejoining before the bot's record
// is looked up, so a missing record costs the membership and the report but not the note.
bool tt_server::on_joined(const tt_params& p)
{
    // on_kicked sets this flag for a kick from the server, and on_loggedout reads it to decide
    // whether to reconnect. Without clearing it here, an ordinary logout after a later join would
    // still count as a kick.
    Kicked_set(false);
    const std::int64_t chanid = int_of(p, "chanid");
    std::shared_ptr<tt_channel> ch = Channel_find_id(chanid);
    if (!ch) {
        Log_write("Error: failed to join channel " + std::to_string(chanid) + ". Channel doesn't exist.", true);
        return false;
    }
    Rejoin_joined(chanid, ch->Path_read());
    std::shared_ptr<tt_user> bot = User_find_id(Uid_read());
    if (!bot)
        return false;
    if (ch->User_add(bot)) {
        const std::string path = ch->Path_read();
        // The console and the files get different wording, so they are written separately instead
        // of through Log(). Log_console drops this non-critical line while one of the bot's own
        // commands is being answered; the files still get theirs.
        Log_console("Entered " + path, false);
        // Must come before Log_write_files, which uses up the account name with the entry it
        // writes.
        Log_username_set(bot->UserName_read());
        Log_write_files(bot->NickName_log() + " has joined " + path);
    }
    return true;
}

// The mirror of on_joined for the membership and the reports. It leaves the kicked flag and the
// noted channel alone; on_kicked handles both.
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

// Applies the new values in one step, then builds each report from the difference: u holds what
// the line brought, c what the record held before. The four texts are kept apart because the files
// take them all, while the console takes only those its settings allow.
bool tt_server::on_updateuser(const tt_params& p)
{
    std::shared_ptr<tt_user> usr = User_find_id(int_of(p, "userid"));
    if (!usr)
        return false;
    const tt_user_update u{field_cut(p.text("nickname")), field_cut(p.text("statusmsg")), int_of(p, "sublocal"), int_of(p, "subpeer"),
                           int_of(p, "statusmode")};
    const tt_user_change c = usr->Update(u); // one step: the record is never seen half changed
    Log_username_set(c.username);
    // After a rename, the subscription and status reports below already use the new name; only the
    // nickname report mentions the old one.
    const std::string& n = c.nickname_changed ? c.name_after : c.name_before;

    std::string nick_text;
    if (c.nickname_changed) {
        nick_text = c.name_before + " changed nickname";
        if (!u.nickname.empty())
            nick_text.append(" to ").append(u.nickname).append(".\r\n");
        else
            nick_text += ".\r\nThe nickname to identify this user for logging will be " + n + "\r\n";
    }

    std::string local_text;
    // The masks split the change into bits gained and bits lost. With old 5 (4+1) and new 6 (4+2),
    // added is 6 & ~5 = 2 and removed is 5 & ~6 = 1; the shared 4 appears in neither.
    if (const std::int64_t old = c.subscriptions_local; u.subscriptions_local != old)
        local_text = subscription_text(n, "local", teamtalk_flags_subscriptions_str(u.subscriptions_local & ~old),
                                       teamtalk_flags_subscriptions_str(old & ~u.subscriptions_local));
    std::string remote_text;
    if (const std::int64_t old = c.subscriptions_remote; u.subscriptions_remote != old)
        remote_text = subscription_text(n, "remote", teamtalk_flags_subscriptions_str(u.subscriptions_remote & ~old),
                                        teamtalk_flags_subscriptions_str(old & ~u.subscriptions_remote));

    std::string status_text;
    // The numbers are compared first, so the texts are built only when something differs. Two
    // modes with different numbers may still read the same; then there is no Mode line, and no
    // report at all unless the message changed too.
    if (u.statusmode != c.statusmode || c.statusmsg_changed) {
        const std::string old_mode = teamtalk_flags_status_mode_str(c.statusmode);
        const std::string new_mode = teamtalk_flags_status_mode_str(u.statusmode);
        const bool mode_changed = new_mode != old_mode;
        if (mode_changed || c.statusmsg_changed) {
            // The 64 covers the fixed wording: with a mode line and no status message it comes to
            // 55 characters, so the text grows without a second allocation.
            status_text.reserve(n.size() + new_mode.size() + u.statusmsg.size() + 64);
            status_text.append(n).append(": status change.\r\n");
            if (mode_changed)
                status_text.append("Mode: ").append(new_mode).append("\r\n");
            if (c.statusmsg_changed) {
                if (u.statusmsg.empty())
                    status_text.append("No status message provided.\r\n");
                else
                    status_text.append("Message: ").append(u.statusmsg).append("\r\n");
            }
        }
    }

    // The settings are copied before anything is logged, because the log calls read the view again
    // themselves. Both outputs then follow the same reading.
    const report_view& v = report_view_read();
    const bool show_subscriptions = v.show_subscriptions;
    const bool show_status = v.show_status;
    const bool log_events = v.log_events;
    // Has to run before nick_text is moved into the console text below, or the files would lose
    // the nickname change. The display settings don't affect what is written here.
    if (log_events)
        Log_write_files(nick_text + status_text + local_text + remote_text);
    std::string console = std::move(nick_text);
    if (show_subscriptions) {
        console += local_text;
        console += remote_text;
    }
    if (show_status) {
        if (console.empty())
            console = std::move(status_text);
        else
            console += status_text;
    }
    if (!console.empty())
        Log_console(console, false);
    return true;
}
