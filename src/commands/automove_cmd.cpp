// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/subscription_cmds.h"

#include "commands/communication_cmds.h"
#include "commands/params.h"
#include "commands/select.h"
#include "console/console.h"
#include "console/questions.h"
#include "protocol/flags.h"
#include "util/text.h"

namespace {

// A source (null: every user that connects) and a destination; `go` is false once the command ended.
struct move_plan {
    channel_ptr from;
    channel_ptr to;
    // False by default, so a `return {}` in the planners ends the command: cmd_automove then
    // returns without touching the settings.
    bool go = false;
};

// The channel of an id in force, null for 0 or a channel the server no longer has.
channel_ptr channel_in_force(tt_server& s, std::int64_t id) { return id == 0 ? nullptr : s.Channel_find_id(id); }

// A destination already in force is cleared only with the operator's consent; false ends the command.
bool clear_destination_in_force(tt_server& s, bool announce_selection)
{
    channel_ptr to = channel_in_force(s, s.AutoMoveTo_read());
    if (!to)
        return true;
    // No and abort both come back as false and leave the settings as they were; only a yes reaches
    // AutoMove_clear.
    if (!automove_clear_confirm(s,
                                "You are already automatically moving users to " + to->Path_read() +
                                    ". Would you like to disable automatic user moving and continue?\r\n",
                                "Aborted.", "Automatic user moving disabled."))
        return false;
    // Passed as true when no destination was typed, since the channel prompt comes next;
    // cmd_automove passes false because its destination is already chosen.
    if (announce_selection)
        console_write("Selecting destination channel for automatic user moving.");
    return true;
}

// "automove <source> <destination>", "automove <destination>", "automove off".
move_plan plan_from_argument(const server_ptr& s, const std::string& param)
{
    // Checked before the text is looked at, so "off" needs the right as well.
    if (!s->User_rights_check(user_right::move_users)) {
        console_write("You don't have permission to move users. Unable to set up automatic user moving. Command "
                      "unsuccessful.");
        return {};
    }
    // The whole text is compared, not its first word: "Off" disables, while "off x" is read as a
    // source and a destination. In quotes, "off" is taken as a channel name, because the quotes
    // are still part of the text here.
    const std::string word = str_lower(str_trim(param, " "));
    if (word == "off" || word == "disable") {
        if (s->AutoMove_enabled()) {
            s->AutoMove_clear();
            console_write("Automatic user moving disabled.");
        } else
            console_write("Automatic user moving already disabled.");
        return {};
    }
    // Only the lower-cased copy was trimmed; the channel names are cut from the text as typed.
    const auto params = stringSeperateParam(param, " ", "\"");
    channel_pick first = server_menu_channel(s, params.empty() ? "" : params.front());
    if (first.aborted)
        return {};
    // The parameters after the first, joined again with single spaces. A source with spaces needs
    // quotes, a destination doesn't: "/Big Room/" /Side Room/ gives the source /Big Room/ and the
    // destination /Side Room/.
    const std::string dest_text = restoreParams_after_first(params);
    move_plan plan;
    // A single parameter is the destination; `from` stays null, which stands for every user that
    // connects.
    if (params.size() == 1) {
        if (!first.channel) {
            console_write("Source and/or destination channel not found. Aborted.");
            return {};
        }
        plan.to = first.channel;
    } else
        plan.from = first.channel;

    // Asked before a destination is picked, so that a no ends the command without a needless
    // prompt.
    if (channel_ptr from = channel_in_force(*s, s->AutoMoveFrom_read()); from && !automove_from_clear(*s, from))
        return {};
    // The one-parameter form skips this, as its destination is set; cmd_automove asks about a
    // destination in force for it.
    if (!plan.to) {
        if (!clear_destination_in_force(*s, dest_text.empty()))
            return {};
        channel_pick to = server_menu_channel(s, dest_text);
        if (to.aborted)
            return {};
        plan.to = to.channel;
    }
    // Set even when the second pick found no channel: cmd_automove reports a null `to`.
    plan.go = true;
    return plan;
}

// One channel from the channel prompt; `go` is false when the command ended.
struct one_channel {
    channel_ptr channel;
    bool go = false;
};

// Once `go` is true, `channel` is not null, so plan_from_prompts uses it without a check.
one_channel prompt_channel(const server_ptr& s)
{
    channel_pick ch = server_menu_channel(s, "");
    if (ch.aborted)
        return {};
    if (!ch.channel) {
        console_write("Channel not found. Aborted.");
        return {};
    }
    return {ch.channel, true};
}

// "automove" alone: the status, the offer to disable, and the guided set-up.
move_plan plan_from_prompts(const server_ptr& s)
{
    if (!s->User_rights_check(user_right::move_users)) {
        console_write("Automove settings disabled. Insufficient user rights to enable.");
        return {};
    }
    std::string report = std::string("Automove status: ") + (s->AutoMove_enabled() ? "enabled" : "disabled") + ".\r\n";
    // Looked up before the report is written, because only channels the server still has can be
    // shown by path.
    channel_ptr from = channel_in_force(*s, s->AutoMoveFrom_read());
    channel_ptr to = channel_in_force(*s, s->AutoMoveTo_read());
    bool shown_in_force = false;
    // A source without a destination can't move anyone, so it is cleared without a question, the
    // status report is not shown, and the set-up offer follows.
    if (from && !to) {
        // Nothing to offer to disable once these are cleared.
        console_write("Incorrect automove settings found. Disabling.");
        s->AutoMove_clear();
    } else {
        if (to) {
            report += "Automatically moving ";
            report += from ? "users from " + from->Path_read() : std::string("all users that connect");
            report += " to " + to->Path_read() + "\r\n";
            shown_in_force = true;
        }
        console_write(report);
    }
    // Asked only if a destination was just shown. A no keeps the settings and ends the command; a
    // yes clears them and goes on to the set-up offer.
    if (shown_in_force &&
        !automove_clear_confirm(*s, "Would you like to disable automatic user moving?\r\n",
                                "Automove settings will remain the same until disabled.", "Automove settings disabled."))
        return {};
    confirm_result q = console_read_confirm("Would you like to set up automatic user moving now?\r\n");
    if (q.aborted)
        return {};
    if (!q.answer) {
        console_write("Aborted.");
        return {};
    }
    // The role of this channel is settled by the next question: yes makes it the destination for
    // everyone that connects, no makes it the source.
    one_channel first = prompt_channel(s);
    if (!first.go)
        return {};
    console_write("Channel selected: " + first.channel->Path_read());
    q = console_read_confirm("Would you like to move all users that connect to the server to this channel?\r\n");
    if (q.aborted)
        return {};
    if (q.answer)
        return {nullptr, first.channel, true};
    console_write("Selecting destination channel.");
    one_channel second = prompt_channel(s);
    if (!second.go)
        return {};
    return {first.channel, second.channel, true};
}

// Asks whether to store the settings in force; false on an abort.
bool offer_persistence(tt_server& s, std::int64_t from, std::int64_t to)
{
    // The caller has already put the settings in force, so a no still returns true: they then hold
    // for this run only, and an abort doesn't undo them.
    confirm_result q = console_read_confirm(
        "Would you like these settings to persist until you disable them? If you don't set this, you will have to set "
        "up automatic user moving again if the program terminates or you quit the program, then restart it.\r\n");
    if (q.aborted)
        return false;
    if (q.answer) {
        s.AutoMoveFrom_config_set(from);
        s.AutoMoveTo_config_set(to);
        // Saving is reported only if the write succeeded.
        if (c && c->Write())
            console_write("Automatic move settings saved to configuration file.");
    }
    return true;
}

} // namespace

void cmd_automove(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to set up automatic user moving. Not connected.");
    if (!s)
        return;
    move_plan plan = param.empty() ? plan_from_prompts(s) : plan_from_argument(s, param);
    if (!plan.go)
        return;
    // Reached when plan_from_argument had a destination text or prompt that named no channel.
    if (!plan.to) {
        console_write("Destination unselected for automatic user moving. Command unsuccessful.");
        return;
    }
    // Needed for the one-parameter form, which has not yet asked about a destination in force. It
    // must come before the setters below, which would otherwise replace that destination without
    // consent.
    if (!clear_destination_in_force(*s, false))
        return;
    const std::int64_t to_id = plan.to->Id_read();
    if (!plan.from) {
        confirm_result q = console_read_confirm("You have selected to move all users that connect to the server to " +
                                                plan.to->Path_read() + ". Is this correct?");
        if (q.aborted)
            return;
        if (!q.answer) {
            console_write("Aborted.");
            return;
        }
        // A stale source left in force would turn this into moving from a channel that is gone.
        s->AutoMoveFrom_set(0);
        // In force from here on, whatever is answered about storing it.
        s->AutoMoveTo_set(to_id);
        if (!offer_persistence(*s, 0, to_id))
            return;
        console_write("Users will be moved to " + plan.to->Path_read() + " as they connect.");
        return;
    }
    confirm_result q = console_read_confirm("You have selected to move users from " + plan.from->Path_read() + " to " +
                                            plan.to->Path_read() + ". Is this correct?");
    if (q.aborted)
        return;
    if (!q.answer) {
        console_write("Aborted.");
        return;
    }
    // Both ids are set only after the yes above, so a no puts no new pair in force.
    const std::int64_t from_id = plan.from->Id_read();
    s->AutoMoveFrom_set(from_id);
    s->AutoMoveTo_set(to_id);
    if (!offer_persistence(*s, from_id, to_id))
        return;
    // Offered only with a source: users already in that channel don't join it again, so they need
    // this one-off move. The other form has no channel to empty.
    q = console_read_confirm("Would you like to move the users now?\r\n");
    if (q.aborted)
        return;
    if (q.answer)
        move_channel_users(*s, plan.from, plan.to);
    else
        console_write("Users will be moved as they join " + plan.from->Path_read());
}
