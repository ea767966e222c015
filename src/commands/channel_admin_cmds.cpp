// SPDX-License-Identifier: GPL-3.0-or-later
// The channel administration command: making, changing and removing channels by their paths.
#include "commands/admin_cmds.h"

#include <optional>
#include <vector>

#include "commands/admin_questions.h"
#include "commands/params.h"
#include "commands/rights.h"
#include "commands/select.h"
#include "console/console.h"
#include "console/questions.h"
#include "console/registry.h"
#include "protocol/flags.h"
#include "util/text.h"

namespace {

// Gathers everything first and sends one command at the end, so an abort at any prompt leaves the
// server as it was. The modify right decides which command that is: making a channel outright, or
// joining a new one that is temporary.
void channel_add(tt_server& s, std::string typed)
{
    const bool may_make = s.User_rights_check(user_right::modify_channels);
    if (typed.empty()) {
        read_result r = console_read_prompt("Please enter the path of the new channel, such as /Lobby/Games.");
        if (!r.ok())
            return;
        typed = r.line;
    }
    // The cutting below counts on the normal form with a slash at both ends, such as
    // "/Lobby/Games/".
    const std::string path = tt_server::Channel_path_normal(typed);
    if (path.size() <= 1) {
        console_write("The root channel always exists. Please give a name below it, such as /Lobby/Games.");
        return;
    }
    // The search starts before the closing slash, which would otherwise be the one found. For
    // "/Lobby/Games/", 13 characters long, it finds position 6: the parent is the first 7
    // characters, "/Lobby/", and the name is the 13 - 6 - 2 = 5 after them, "Games".
    const size_t cut = path.rfind('/', path.size() - 2);
    const std::string parent_path = path.substr(0, cut + 1);
    const std::string name = path.substr(cut + 1, path.size() - cut - 2);
    // Two slashes at the end, as in "/Lobby//", would leave nothing between them.
    if (name.empty()) {
        console_write("A channel name can't be empty.");
        return;
    }
    // Only the last part of the path is created, so the levels above it must exist already. The
    // parent also gives its id and its audio codec to the new channel.
    channel_ptr parent = s.Channel_at_path(parent_path);
    if (!parent) {
        console_write("The channel " + parent_path + " doesn't exist. Please create it first.");
        return;
    }
    // Checked before the questions, so nobody answers them all for a path that is already taken.
    if (s.Channel_at_path(path)) {
        console_write("The channel " + path + " already exists.");
        return;
    }
    read_result topic = console_read_prompt("Please enter the channel's topic, or press enter for none.");
    if (!topic.ok())
        return;
    read_result pw = read_new_password("Please enter the channel's password, or press enter for none.");
    if (!pw.ok())
        return;
    number_answer max = read_number("Please enter the most users the channel may hold, or press enter for 1000.",
                                    1000);
    if (max.aborted)
        return;
    // A flat list in which each name is followed by its value. Anything added later must go in as
    // a whole pair, or the values after it shift onto the wrong names.
    std::vector<std::string> params = {"parentid", std::to_string(parent->Id_read()), "name", name,
                                       "topic", topic.line, "password", pw.line, "maxusers",
                                       std::to_string(max.value)};
    // The new channel takes over its parent's codec, written as a bracketed list: the values 1, 2
    // and 3 become "[1,2,3]". When the parent has none, the parameter is left out altogether.
    if (std::vector<std::int64_t> codec = parent->AudioCodec_read(); !codec.empty()) {
        std::vector<std::string> parts;
        for (auto v : codec)
            parts.push_back(std::to_string(v));
        params.insert(params.end(), {"audiocodec", "[" + str_join(parts, ",") + "]"});
    }
    bool ok;
    if (may_make) {
        // The answer becomes the "type" parameter: "1" for a channel that stays, "0" for one that
        // goes once it is empty.
        confirm_result keep = console_read_confirm(
            "Should the channel stay when nobody is in it? If not, the server removes it once it is empty.\r\n");
        if (keep.aborted)
            return;
        params.insert(params.end(), {"type", keep.answer ? "1" : "0"});
        ok = s.cmd_make_channel(params);
    } else {
        // This way no "type" is sent, since there is no choice to make, but the operator must
        // agree to the bot moving into the new channel.
        if (!confirmed("You may only create a temporary channel: the bot joins it, and the server removes it once it "
                       "is empty. Would you like to continue?\r\n"))
            return;
        ok = s.cmd_join_new_channel(params);
    }
    if (!ok) {
        console_write("Command unsuccessful.");
        return;
    }
    console_write("Created the channel " + path + ".");
}

// The channel at the path `typed`, else one chosen from menus; null (said) when none or aborted.
// A whole path is taken as it is, with or without its slashes.
channel_ptr channel_or_say(const server_ptr& s, const std::string& typed)
{
    // An exact path wins, so the menus come up only when the typed text isn't one.
    if (channel_ptr exact = s->Channel_at_path(tt_server::Channel_path_normal(typed)))
        return exact;
    return server_menu_channel_or_say(s, typed);
}

// The changes chosen so far. An unset field means "leave it alone", which an empty string can't
// say: an empty topic or password is a real change that clears it.
struct channel_change {
    std::optional<std::string> name, topic, password;
    std::optional<long long> maxusers;
};

// Loops over a menu, keeping the choices in `want`, and sends them together as one update once
// "done" is picked. An abort, in the menu or at a prompt, drops everything chosen before it.
void channel_change_cmd(tt_server& s, const server_ptr& sp, const std::string& typed)
{
    const channel_ptr ch = channel_or_say(sp, typed);
    if (!ch)
        return;
    // The root is known by its parent id of 0.
    const bool root = ch->Idparent_read() == 0;
    channel_change want;
    for (;;) {
        // A pending choice is shown in place of the channel's own value, so each round of the menu
        // shows how the channel would look after "done".
        const std::string name = want.name.value_or(ch->Name_read());
        const std::string topic = want.topic.value_or(ch->Topic_read());
        // The menu says only whether a password is set, never what it is.
        const bool protect = want.password ? !want.password->empty() : ch->Protected_read() != 0;
        const long long max = want.maxusers.value_or(ch->Maxusers_read());
        // For the root the first entry is an empty string rather than left out, so topic, password
        // and the rest keep their indexes.
        menu_result m = console_read_menu(
            "Please select what you want to change in " + ch->Path_read() + ".\r\n",
            {root ? "" : "name (" + name + ")", "topic (" + (topic.empty() ? std::string("none") : topic) + ")",
             std::string("password (") + (protect ? "set" : "none") + ")",
             "maximum users (" + std::to_string(max) + ")", "done"});
        if (m.aborted)
            return;
        if (m.index == 0 && root) { // its entry is hidden, but the menu still takes its number
            console_write("The root channel has no name to change.");
            continue;
        }
        if (m.index == 0) {
            read_result r = console_read_prompt("Please enter the channel's new name.");
            if (!r.ok())
                return;
            // A slash separates the levels of a path, so a name holding one would read as two
            // channels. A refused name leaves an earlier choice in place and returns to the menu.
            if (r.line.empty() || r.line.find('/') != std::string::npos)
                console_write("A channel name can't be empty or hold a slash.");
            else
                want.name = r.line;
        } else if (m.index == 1) {
            read_result r = console_read_prompt("Please enter the channel's new topic, or press enter for none.");
            if (!r.ok())
                return;
            want.topic = r.line;
        } else if (m.index == 2) {
            read_result r = read_new_password("Please enter the channel's new password, or press enter for none.");
            if (!r.ok())
                return;
            want.password = r.line;
        } else if (m.index == 3) {
            // No default is passed, so an empty answer doesn't stand for the present maximum.
            number_answer n = read_number("Please enter the most users the channel may hold.", std::nullopt);
            if (n.aborted)
                return;
            want.maxusers = n.value;
        } else {
            break;
        }
    }
    // Only the fields that were set are sent. A new topic alone gives just "topic" and its text,
    // and the server isn't told about the others.
    std::vector<std::string> params;
    if (want.name)
        params.insert(params.end(), {"name", *want.name});
    if (want.topic)
        params.insert(params.end(), {"topic", *want.topic});
    if (want.password)
        params.insert(params.end(), {"password", *want.password});
    if (want.maxusers)
        params.insert(params.end(), {"maxusers", std::to_string(*want.maxusers)});
    // Reached by picking "done" straight away. Typing the value a field already has still counts
    // as a change and is sent.
    if (params.empty()) {
        console_write("Nothing changed.");
        return;
    }
    if (!s.cmd_update_channel(ch->Id_read(), params)) {
        console_write("Command unsuccessful.");
        return;
    }
    console_write("Changed the channel " + ch->Path_read() + ".");
}

void channel_del(tt_server& s, const server_ptr& sp, const std::string& typed)
{
    const channel_ptr ch = channel_or_say(sp, typed);
    if (!ch)
        return;
    if (ch->Idparent_read() == 0) {
        console_write("The root channel can't be removed.");
        return;
    }
    // The server removes the channels below it too, and moves everyone in them out.
    const std::string path = ch->Path_read();
    // Counts what the removal would take along, for the question below. The prefix test also
    // matches the channel itself, so its own users are counted, but it is kept out of `below`. Two
    // users in it and one in a single channel under it give users = 3 and below = 1.
    long long users = 0, below = 0;
    for (const auto& other : s.Channels_sort()) {
        const std::string p = other->Path_read();
        if (!p.starts_with(path))
            continue;
        users += static_cast<long long>(other->Users_read().size());
        below += p == path ? 0 : 1;
    }
    std::string q = "Would you like to remove the channel " + path + "?\r\n";
    // With no channels below, neither line is added and the question goes straight on to the
    // users.
    if (below == 1)
        q += "The channel below it goes with it.\r\n";
    else if (below > 1)
        q += "The " + std::to_string(below) + " channels below it go with it.\r\n";
    // The figure covers the whole branch, so "Nobody is in it" means the channels below are empty
    // as well.
    q += users == 0 ? "Nobody is in it.\r\n"
                    : plural(users, "user") + (users == 1 ? " is" : " are") + " in it; the server moves them out.\r\n";
    if (!confirmed(q))
        return;
    if (!s.cmd_remove_channel(ch->Id_read())) {
        console_write("Command unsuccessful.");
        return;
    }
    // Uses the path copied before the removal, not the channel object.
    console_write("Removed the channel " + path + ".");
}

} // namespace

void cmd_channel(const std::string& param)
{
    server_ptr s = server_logged_in_check("Unable to manage channels. Not connected.");
    if (!s)
        return;
    // A temporary channel needs less than the rest: one the bot makes by joining it. Before the
    // menu either right will do, since "add" may still be chosen.
    const bool may_modify = s->User_rights_check(user_right::modify_channels);
    const bool may_temporary = s->User_rights_check(user_right::temporary_channels);
    // Silent when the right is there; otherwise it names the missing right itself, so callers just
    // return.
    auto allowed = [&](bool adding) {
        if (may_modify || (adding && may_temporary))
            return true;
        console_write(right_missing_text(user_right::modify_channels));
        return false;
    };
    const std::vector<std::string> words = command_words(param);
    // Stops someone with neither right before a menu appears. An unknown word counts as not
    // adding, so a user with only the temporary right gets the missing right here rather than the
    // help.
    if (!allowed(words.empty() || action_of(words.front()) == "add"))
        return;
    const std::string action = action_read(param, "a channel", "channel");
    // The second check is needed because a menu choice is known only now. With just the temporary
    // right, a bare "channel" passes the first check, and picking delete is refused here.
    if (action.empty() || !allowed(action == "add"))
        return;
    // Empty when the action came from the menu; each branch then asks for the channel itself.
    const std::string rest = after_first_word(param);
    if (action == "add")
        channel_add(*s, rest);
    else if (action == "change")
        channel_change_cmd(*s, s, rest);
    else
        channel_del(*s, s, rest);
}
