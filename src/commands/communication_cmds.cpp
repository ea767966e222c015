// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/communication_cmds.h"

#include <vector>

#include "commands/admin_questions.h"
#include "commands/params.h"
#include "commands/select.h"
#include "config/config.h"
#include "console/console.h"
#include "console/questions.h"
#include "protocol/flags.h"
#include "util/text.h"

namespace {

void report(bool ok) { console_write(ok ? "Command successful." : "Command unsuccessful."); }

// Compares by id, and a null on either side gives false, so two missing channels don't count as
// the same one.
bool same_channel(const channel_ptr& a, const channel_ptr& b) { return a && b && a->Id_read() == b->Id_read(); }

// Asks for a channel's password without echoing it: it is a secret, and the screen may be seen
// or recorded. Empty with `aborted` set when the operator typed "abort" or the read failed.
read_result read_channel_password(const std::string& path)
{
    return console_read_prompt_hidden("Please enter the channel password for " + path);
}

// The start of a message, enough to recognise it: its first five words, "..." when there are more.
std::string first_words(const std::string& text)
{
    constexpr int kWords = 5;
    // After each round `end` is the position just past a word, or npos once the text has run out.
    // For "a b c d e f" it stops at 9, the space after "e", and the result is "a b c d e...".
    size_t end = 0;
    for (int n = 0; n < kWords && end != std::string::npos; ++n) {
        end = text.find_first_not_of(' ', end);
        if (end != std::string::npos)
            end = text.find(' ', end);
    }
    // Both tests mean that nothing follows the fifth word: the text ended in it or before it, or
    // only spaces are left. The text then comes back whole, without the dots.
    if (end == std::string::npos || text.find_first_not_of(' ', end) == std::string::npos)
        return text;
    return text.substr(0, end) + "...";
}

} // namespace

std::shared_ptr<tt_user> bot_user(tt_server& s) { return s.User_find_id(s.Uid_read()); }

// Null has two causes that callers treat alike: the bot's own user isn't found, or it is in no
// channel.
std::shared_ptr<tt_channel> bot_channel(tt_server& s)
{
    auto me = bot_user(s);
    return me ? me->Channel_read() : nullptr;
}

// Settles the target first, then the text, then sends. The target is whatever the first word
// names, else the bot's own channel, else a choice from the menus; the text is what is left of the
// line, or is asked for when there is nothing.
void cmd_message(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to send message. Not connected.");
    if (!s)
        return;
    const auto params = command_words(param);
    src_pick target = server_menu_src(s, params.empty() ? "" : params.front());
    if (target.aborted)
        return;
    const channel_ptr mine = bot_channel(*s);
    std::string text;
    // Looks at `target` by reference, so it gives the present state again after each place below
    // that sets a new target.
    auto found = [&] { return target.user || target.channel; };
    // The first word named nothing, so the text would go to the bot's channel: a mistyped name must
    // not send a private text to everyone there unasked.
    const bool guess = !params.empty() && !params.front().empty() && !found();
    // Asked only when the bot is in a channel. Otherwise the menus below make the operator pick a
    // target, and nothing is sent unasked.
    if (guess && mine) {
        if (!confirmed("No user or channel matches " + params.front() + ". Do you wish to send \"" +
                       first_words(param) + "\" to the channel " + mine->Path_read() + "?\r\n"))
            return;
    }
    // With a target found, "bob hello there" sends "hello there". With none, all three words are
    // the message, because the first one wasn't a name.
    if (params.size() >= 2) {
        if (found())
            text = restoreParams_after_first(params);
        else if (!mine) {
            target = server_menu_src(s, "");
            if (target.aborted)
                return;
            text = param;
        } else {
            target.channel = mine;
            text = param;
        }
    }
    // A first word that names nothing is part of the message, not a target.
    if (!found()) {
        // Still empty when the line had a single word that matched nothing: "hello" becomes the
        // message itself. With no parameters it stays empty, and the prompt below asks for it.
        if (text.empty())
            text = param;
        if (mine)
            target.channel = mine;
        else {
            target = server_menu_src(s, "");
            if (target.aborted)
                return;
        }
    }
    // The usual case here is a line with only a target, such as a user's name. The prompt repeats
    // whom the message goes to, so a wrong match can be noticed before typing.
    if (text.empty()) {
        std::string q = "Please enter the message you want to send.";
        if (target.user)
            q += " Sending to " + target.user->NickName_log();
        else if (target.channel)
            q += " Sending to " + target.channel->Path_read();
        read_result r = console_read_prompt(q);
        if (!r.ok())
            return;
        if (r.line.empty()) {
            console_write("Empty message unsupported. Aborted.");
            return;
        }
        text = r.line;
    }
    if (target.user) {
        // Compared by id, because the menus or the first word may have led to the bot's own user.
        if (target.user->Uid_read() == s->Uid_read()) {
            console_write("Sending a message to the bot isn't supported.");
            return;
        }
        report(s->cmd_message_user(target.user->Uid_read(), text));
        return;
    }
    // A menu can end without an abort and without a choice, so the target may still be missing
    // here.
    if (!target.channel) {
        console_write("Unable to send message. A user or channel wasn't selected.");
        return;
    }
    // Only an admin may write to a channel from outside. When the bot is in no channel, `mine` is
    // null and the comparison is false, so everyone else is refused then too.
    if (!same_channel(target.channel, mine) && s->User_type_read() != user_type::admin) {
        console_write("You cannot send a message to a channel you aren't in. Aborted.");
        return;
    }
    report(s->cmd_message_channel(target.channel->Id_read(), text));
}

void cmd_broadcast(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to send message. Not connected.");
    if (!s)
        return;
    // Checked before the prompt, so a message isn't typed in vain.
    if (!s->User_rights_check(user_right::broadcast)) {
        console_write("You cannot send broadcast messages.");
        return;
    }
    // The whole line is the message; unlike a private message, no word is taken off as a target.
    std::string text = param;
    if (text.empty()) {
        read_result r = console_read_prompt("Please enter the message you want to send.");
        if (!r.ok())
            return;
        if (r.line.empty()) {
            console_write("Empty message unsupported.");
            return;
        }
        text = r.line;
    }
    report(s->cmd_message_broadcast(text));
}

void cmd_join(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to join channel. Not connected.");
    if (!s)
        return;
    // The whole text is one path: a channel name with spaces needs no quotes.
    channel_pick pick = server_menu_channel(s, param);
    if (pick.aborted)
        return;
    if (!pick.channel) {
        console_write("The channel " + param + " doesn't exist.");
        return;
    }
    const channel_ptr& ch = pick.channel;
    // A bot already in a channel must leave it first, and does so only after a yes. The same
    // channel is caught before that, so the bot doesn't leave just to come back.
    if (const channel_ptr mine = bot_channel(*s)) {
        if (same_channel(mine, ch)) {
            console_write("You are already in this channel.");
            return;
        }
        confirm_result q = console_read_confirm("You are already in " + mine->Path_read() +
                                                ". Would you like to leave this channel and join another?\r\n");
        if (q.aborted)
            return;
        if (!q.answer) {
            console_write("Aborted.");
            return;
        }
        s->cmd_leave(); // a failure shows itself, and the join may still work
    }
    std::string password;
    if (ch->Protected_read()) {
        // A password the channel object already holds is used without asking; the prompt comes
        // only when that is empty. For an unprotected channel an empty password is passed on.
        password = ch->Password_read();
        if (password.empty()) {
            read_result r = read_channel_password(ch->Path_read());
            if (!r.ok())
                return;
            password = r.line;
        }
    }
    report(s->cmd_join(ch->Id_read(), password));
}

void cmd_leave(const std::string&)
{
    server_ptr s = server_connected_check("Unable to leave channel. Not connected.");
    if (!s)
        return;
    // Without a channel there is nothing to leave, so no command is sent.
    if (!bot_channel(*s)) {
        console_write("You aren't in a channel.");
        return;
    }
    report(s->cmd_leave());
}

// The first word is who to move, a user or everyone in a channel, and the rest is the destination.
// Source and destination are both picked before either is checked, so the messages can tell which
// of them is missing.
void cmd_move(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to move users. Not connected.");
    if (!s)
        return;
    if (!s->User_rights_check(user_right::move_users)) {
        console_write("You don't have permission to move users. Command unsuccessful.");
        return;
    }
    const auto params = command_words(param);
    src_pick src = server_menu_src(s, params.empty() ? "" : params.front());
    if (src.aborted)
        return;
    // Moving users out of the channel that users are moved out of automatically would fight it.
    if (src.channel && src.channel->Id_read() == s->AutoMoveFrom_read() && !automove_from_clear(*s, src.channel))
        return;
    // All the words after the first form one path, so a destination such as "/Lobby/My Games" may
    // hold spaces.
    channel_pick dest = server_menu_channel(s, restoreParams_after_first(params));
    if (dest.aborted)
        return;
    const bool have_src = src.user || src.channel;
    if (!have_src && !dest.channel) {
        console_write("Source and destination unselected for user moving. Command unsuccessful.");
        return;
    }
    if (!have_src) {
        console_write("Command unsuccessful. Source unselected for user moving.");
        return;
    }
    if (!dest.channel) {
        console_write("Command unsuccessful. Destination unselected for user moving.");
        return;
    }
    const std::int64_t to = dest.channel->Id_read();
    // A user is moved with one command and named in the answer; a channel goes on to the loop that
    // moves its users one by one.
    if (src.user) {
        if (s->cmd_move_user(src.user->Uid_read(), to))
            console_write(src.user->NickName_log() + " moved to " + dest.channel->Path_read() + ".");
        else
            console_write("Command unsuccessful.");
        return;
    }
    move_channel_users(*s, src.channel, dest.channel);
}

// True means automoving is now off and the caller may go on. A no prints `declined`, an abort
// prints nothing here, and both return false with the automove left as it was.
bool automove_clear_confirm(tt_server& s, const std::string& question, std::string_view declined,
                            std::string_view done)
{
    confirm_result q = console_read_confirm(question);
    if (q.aborted)
        return false;
    if (!q.answer) {
        console_write(declined);
        return false;
    }
    s.AutoMove_clear();
    console_write(done);
    return true;
}

// Doesn't check that `from` really is the automove source: the caller must have compared the ids,
// as the move command does, and must not pass null.
bool automove_from_clear(tt_server& s, const std::shared_ptr<tt_channel>& from)
{
    return automove_clear_confirm(s,
                                  "You are already automoving from " + from->Path_read() +
                                      ". Would you like to disable automatic user moving and continue?",
                                  "Aborted.", "Automatic user moving disabled.");
}

// Both channels must be non-null.
void move_channel_users(tt_server& s, const std::shared_ptr<tt_channel>& from, const std::shared_ptr<tt_channel>& to)
{
    std::size_t moved = 0;
    // Each user is a separate command, and a failed one doesn't stop the rest. Only successes are
    // counted: three users with one refused report "2 users".
    for (const auto& usr : from->Users_read())
        moved += s.cmd_move_user(usr->Uid_read(), to->Id_read()) ? 1 : 0;
    if (moved == 0)
        console_write("No users were moved.");
    else
        console_write("Successfully moved " + std::to_string(moved) + " user" + (moved == 1 ? "" : "s") + " to " +
                      to->Path_read());
}
