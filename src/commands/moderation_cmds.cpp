// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/moderation_cmds.h"

#include <arpa/inet.h>

#include <algorithm>
#include <unordered_map>

#include "commands/params.h"
#include "commands/rights.h"
#include "console/console.h"
#include "console/questions.h"
#include "protocol/codec.h"
#include "protocol/flags.h"
#include "util/text.h"
#include "util/timestamp.h"

namespace {

// Ban lists are asked for a page at a time; a server may hold more bans than anyone reads.
constexpr std::size_t kBanPage = 100;
// Caps the whole list as well as a single reply, so a server that keeps sending full pages cannot
// make the fetch run on without end.
constexpr std::size_t kBanMax = 100000;

std::string num(std::int64_t v) { return std::to_string(v); }

bool is_address(const std::string& text)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

// Server texts inside a one-line entry: a line break would split the entry, so each run of CR
// and LF becomes one space.
std::string one_line(std::string text)
{
    // The test below looks at the character before in the source text, not in the result, so
    // "a\r\n\r\nb" becomes "a b". A break at the very start still gives one space.
    auto is_break = [](char ch) { return ch == '\r' || ch == '\n'; };
    if (std::none_of(text.begin(), text.end(), is_break))
        return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_break(text[i]))
            out += text[i];
        else if (i == 0 || !is_break(text[i - 1]))
            out += ' ';
    }
    return out;
}

// Sends one moderation request; the server's reason for a refusal is reported and logged.
bool request(tt_server& s, const std::string& line, std::string_view failed)
{
    // The connection is checked first, and if that fails nothing is sent. Callers pass the result
    // on to report, so a refusal shows its reason first and then the line about the command.
    if (!s.cmd_can_send(std::string(failed) + "."))
        return false;
    return s.Send_reported(line, failed);
}

void report(bool ok) { console_write(ok ? "Command successful." : "Command unsuccessful."); }

// The user a moderation command acts on; never the bot. Null when none was chosen.
user_ptr target_user(const server_ptr& s, std::string_view text, std::string_view verb)
{
    // Null stands both for no choice and for the bot itself. In either case callers return without
    // a word of their own. The bot is recognised by its user id, so any way of naming it is
    // caught.
    user_ptr u = server_menu_user_or_say(s, text);
    if (u && u->Uid_read() == s->Uid_read()) {
        console_write("You cannot " + std::string(verb) + " the bot.");
        return nullptr;
    }
    return u;
}

// A menu of the choices whose text is not empty; the chosen one's position in `entries`, -1 on abort.
int menu_choose(std::string_view prompt, const std::vector<std::string>& entries)
{
    std::vector<std::string> shown;
    std::vector<int> at;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!entries[i].empty()) {
            shown.push_back(entries[i]);
            at.push_back(static_cast<int>(i));
        }
    menu_result m = console_read_menu(prompt, shown);
    return m.aborted ? -1 : at[static_cast<std::size_t>(m.index)];
}

bool same_text(std::string_view a, std::string_view b) { return str_lower(a) == str_lower(b); }

// The user words of a command line, and a trailing keyword from `words` when one was given.
std::string trailing_word(std::vector<std::string>& params, std::initializer_list<const char*> words)
{
    // A single word is always the user, so somebody named "server" can still be chosen. With "Bob
    // Server" the last word is taken off `params`, which leaves "Bob", and "server" is returned in
    // lower case.
    if (params.size() < 2)
        return {};
    const std::string last = str_lower(params.back());
    for (const char* w : words)
        if (last == w) {
            params.pop_back();
            return last;
        }
    return {};
}

// The channel decides the scope: with `from` set the request names that channel, and with null it
// carries no channel id and asks for a kick from the server.
bool kick(tt_server& s, tt_user& u, const channel_ptr& from)
{
    std::vector<std::string> p{"userid", num(u.Uid_read())};
    if (from)
        p.insert(p.end(), {"chanid", num(from->Id_read())});
    return request(s, teamtalk_format_cmd("kick", p), "Failed to kick user");
}

// With a null channel, which stands for the whole server, only the account's right counts. Being
// an operator helps only for a channel that is given.
bool may_kick_from(tt_server& s, const channel_ptr& ch)
{
    return s.User_rights_check(user_right::kick_users) || (ch && channel_operator(s, *ch));
}

// Rights are checked twice. The first check stops a bot that could not do this in any channel
// before the user is asked anything; the second tests the channel that was finally chosen.
void op_change(const std::string& param, bool on)
{
    server_ptr s = server_connected_check(on ? "Unable to make operators. Not connected."
                                             : "Unable to remove operators. Not connected.");
    if (!s || !right_or_operator_anywhere_check(*s, user_right::operator_enable))
        return;
    const auto params = command_words(param);
    user_ptr u = target_user(s, params.empty() ? "" : params.front(), "choose");
    if (!u)
        return;
    const std::string chtext = restoreParams_after_first(params);
    // Without a channel name the user's own channel is taken. If the user is in none, `ch` is
    // still null, and the lookup on the next line runs with the empty text.
    channel_ptr ch = chtext.empty() ? u->Channel_read() : nullptr;
    if (!ch && !(ch = server_menu_channel_or_say(s, chtext)))
        return;
    if (!right_or_operator_check(*s, user_right::operator_enable, *ch))
        return;
    const auto ops = ch->Operators_read();
    const bool is_op = std::find(ops.begin(), ops.end(), u->Uid_read()) != ops.end();
    // A user who is already in the wanted state is reported as such, and no request goes out.
    if (is_op == on) {
        console_write(u->NickName_log() + (on ? " is already an operator of " : " isn't an operator of ") +
                      ch->Path_read() + ".");
        return;
    }
    report(request(*s,
                   teamtalk_format_cmd("op", {"userid", num(u->Uid_read()), "chanid", num(ch->Id_read()), "opstatus",
                                              on ? "1" : "0"}),
                   on ? "Failed to make operator" : "Failed to remove operator"));
}

// The line that removes `b` from the list it came from.
std::string unban_line(const ban_entry& b, std::int64_t chanid)
{
    // The type goes out with all its bits, but an address or account only if its bit is set. The
    // channel comes from `chanid`, the list that was asked for, and not from the channel text
    // inside the entry. Two bans that agree in these values give the same line, which cmd_unban
    // relies on.
    std::vector<std::string> p{"type", num(b.type)};
    if (b.type & ban_type::address)
        p.insert(p.end(), {"ipaddr", b.address});
    if (b.type & ban_type::account)
        p.insert(p.end(), {"username", b.account});
    if (chanid != 0)
        p.insert(p.end(), {"chanid", num(chanid)});
    return teamtalk_format_cmd("unban", p);
}

// The ban list asked for, with the rights for it; `aborted` when nothing is to be shown.
struct bans_target {
    channel_ptr channel;
    // Starts as true, so an empty result from bans_target_pick means stop. A null `channel` with
    // `aborted` false means the server's own list.
    bool aborted = true;
};

bans_target bans_target_pick(const server_ptr& s, const std::string& chtext)
{
    // The server's list needs the account's right to ban. A channel's list is also open to its
    // operators, and as in op_change the broad check comes before the lookup and the exact one
    // after it.
    if (chtext.empty())
        return {nullptr, !right_check(*s, user_right::ban_users)};
    if (!right_or_operator_anywhere_check(*s, user_right::ban_users))
        return {};
    channel_ptr ch = server_menu_channel_or_say(s, chtext);
    if (!ch || !right_or_operator_check(*s, user_right::ban_users, *ch))
        return {};
    return {ch, false};
}

} // namespace

void cmd_kick(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to kick users. Not connected.");
    if (!s || !right_or_operator_anywhere_check(*s, user_right::kick_users))
        return;
    auto params = command_words(param);
    // This takes the keyword off `params`, so it has to run before the remaining words are joined
    // into the user's name.
    const std::string where = trailing_word(params, {"channel", "server"});
    user_ptr u = target_user(s, str_join(params, " "), "kick");
    if (!u)
        return;
    const channel_ptr ch = u->Channel_read();
    const bool server_ok = s->User_rights_check(user_right::kick_users);
    const bool channel_ok = ch && may_kick_from(*s, ch);
    bool from_channel = where == "channel";
    if (where.empty()) {
        // Neither place is allowed, so the check is called once more only for the refusal it
        // shows, and its result is not needed. Which check is called depends on whether the user
        // is in a channel.
        if (!server_ok && !channel_ok) {
            if (ch)
                right_or_operator_check(*s, user_right::kick_users, *ch);
            else
                right_check(*s, user_right::kick_users);
            return;
        }
        const int chosen = menu_choose("Kick " + u->NickName_log() + " from where?\r\n",
                                       {channel_ok ? "From the channel " + ch->Path_read() : "",
                                        server_ok ? "From the server" : ""});
        if (chosen < 0)
            return;
        // Position 0 is the channel and 1 the server, even when only one of them was shown,
        // because menu_choose returns the position in the full list.
        from_channel = chosen == 0;
    } else if (from_channel && !ch) {
        console_write(u->NickName_log() + " isn't in a channel.");
        return;
    } else if (from_channel ? !right_or_operator_check(*s, user_right::kick_users, *ch)
                            : !right_check(*s, user_right::kick_users)) {
        return;
    }
    // By now a channel kick has a channel: with the keyword a missing one was refused above, and
    // the menu offers the channel only if there is one. Null asks for the kick from the server.
    report(kick(*s, *u, from_channel ? ch : nullptr));
}

void cmd_ban(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to ban users. Not connected.");
    if (!s || !right_or_operator_anywhere_check(*s, user_right::ban_users))
        return;
    const std::string text = str_join(command_words(param), " ");
    // The address test comes before the user lookup, so a text that is a valid address is banned
    // as one even if somebody uses it as a nickname. No channel can be chosen on this path, so it
    // needs the right for the whole server.
    if (is_address(text)) {
        if (right_check(*s, user_right::ban_users))
            report(request(*s, teamtalk_format_cmd("ban", {"ipaddr", text, "type", num(ban_type::address)}),
                           "Failed to ban address"));
        return;
    }
    user_ptr u = target_user(s, text, "ban");
    if (!u)
        return;
    const std::string name = u->NickName_log();
    const std::string ip = u->Ip_read();
    const std::string account = u->UserName_read();
    // Positions are 0 for the address, 1 for the account and 2 for both. The address is offered
    // even when the bot cannot see it, since the request below names the user by id and not by
    // address. Without an account name the last two are hidden.
    const int what = menu_choose("What would you like to ban of " + name + "?\r\n",
                                 {ip.empty() ? "The user's address" : "The address " + ip,
                                  account.empty() ? "" : "The account " + account,
                                  account.empty() ? "" : "Both the address and the account"});
    if (what < 0)
        return;
    const channel_ptr ch = u->Channel_read();
    const bool server_ok = s->User_rights_check(user_right::ban_users);
    channel_ptr only;
    // For a user in a channel, an operator without the server right sees only the channel choice,
    // which still returns 1. For a user outside any channel only a server ban is possible, so the
    // account's right is required.
    if (ch) {
        const bool channel_ok = server_ok || channel_operator(*s, *ch);
        if (!channel_ok) {
            right_or_operator_check(*s, user_right::ban_users, *ch);
            return;
        }
        const int where = menu_choose("Ban " + name + " from where?\r\n",
                                      {server_ok ? "From the server" : "", "Only from the channel " + ch->Path_read()});
        if (where < 0)
            return;
        if (where == 1)
            only = ch;
    } else if (!right_check(*s, user_right::ban_users)) {
        return;
    }
    const std::int64_t chan_bit = only ? ban_type::channel : 0;
    // Completes both kinds of request in the same way: for a channel ban it adds the channel id,
    // and the callers below add the matching bit to the type. The two must go together, and both
    // follow from `only`.
    auto with_channel = [&](std::vector<std::string> p) {
        if (only)
            p.insert(p.end(), {"chanid", num(only->Id_read())});
        return teamtalk_format_cmd("ban", p);
    };
    bool ok = true;
    // Choice 0 sends the first request, 1 the second and 2 both. The account request goes out only
    // if the address request, where there was one, succeeded.
    if (what != 1)
        ok = request(*s, with_channel({"userid", num(u->Uid_read()), "type", num(ban_type::address | chan_bit)}),
                     "Failed to ban user");
    if (ok && what != 0)
        ok = request(*s, with_channel({"username", account, "type", num(ban_type::account | chan_bit)}),
                     "Failed to ban user");
    report(ok);
    if (!ok)
        return;
    console_write("A ban alone doesn't remove " + name + " from " + (only ? only->Path_read() : "the server") + ".");
    // The kick is offered for the same place as the ban. `only` is null after a server ban, so a
    // channel operator without the right to kick gets the explanation instead of the question.
    if (!may_kick_from(*s, only)) {
        console_write(right_missing_text(user_right::kick_users));
        return;
    }
    confirm_result q = console_read_confirm("Would you like to kick " + name + " now?\r\n");
    if (q.aborted)
        return;
    if (!q.answer) {
        console_write(name + " wasn't kicked.");
        return;
    }
    report(kick(*s, *u, only));
}

void cmd_unban(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to remove bans. Not connected.");
    if (!s)
        return;
    const auto params = command_words(param);
    // The first word is what to unban and the rest names the channel. The list and its rights are
    // settled before the prompt, so nobody is asked for a name only to be refused afterwards.
    bans_target t = bans_target_pick(s, restoreParams_after_first(params));
    if (t.aborted)
        return;
    std::string text = params.empty() ? "" : params.front();
    if (text.empty()) {
        read_result r = console_read_prompt("Please enter the address or account name to unban.");
        if (!r.ok())
            return;
        text = r.line;
        if (text.empty()) {
            console_write("No address or account name entered. Aborted.");
            return;
        }
    }
    const std::int64_t chanid = t.channel ? t.channel->Id_read() : 0;
    ban_list list = ban_list_fetch(*s, chanid);
    if (!list.ok) {
        report(false);
        return;
    }
    // Account names may differ in case alone: the exact ones, and only without them the others.
    std::vector<ban_entry> found;
    for (bool exact : {true, false}) {
        // If both "Bob" and "bob" are banned, the text "bob" finds just the second in the first
        // pass and the search stops. "BOB" has no exact match, so the second pass finds both and
        // the menu asks which one is meant.
        auto same = [&](const std::string& v) { return exact ? v == text : same_text(v, text); };
        for (const auto& b : list.bans)
            if (((b.type & ban_type::address) && same(b.address)) || ((b.type & ban_type::account) && same(b.account)))
                found.push_back(b);
        if (!found.empty())
            break;
    }
    if (found.empty()) {
        console_write("No ban matches " + text + ".");
        return;
    }
    // `first` and `last` mark the part of `found` to remove, with `last` not included. A single
    // match needs no menu.
    std::size_t first = 0, last = found.size();
    if (found.size() > 1) {
        std::vector<std::string> menu;
        for (const auto& b : found)
            menu.push_back(ban_entry_str(b));
        menu.push_back("All " + plural(std::ssize(found), "ban"));
        menu_result m = console_read_menu(plural(std::ssize(found), "ban") + " match " + text +
                                              ". Which would you like to remove?\r\n",
                                          menu);
        if (m.aborted)
            return;
        // The entry for all follows the matches: with three bans the indexes 0 to 2 pick one and 3
        // means all. That last index is not below the size, so the range stays whole.
        if (static_cast<std::size_t>(m.index) < found.size()) {
            first = static_cast<std::size_t>(m.index);
            last = first + 1;
        }
    }
    // Entries that differ only in who or when are removed by the same line: it goes once.
    std::vector<std::string> lines;
    for (std::size_t i = first; i < last; ++i)
        if (std::string l = unban_line(found[i], chanid); std::find(lines.begin(), lines.end(), l) == lines.end())
            lines.push_back(std::move(l));
    // Stops at the first request that fails. Success is reported only if all of them went through.
    bool ok = true;
    for (std::size_t i = 0; i < lines.size() && ok; ++i)
        ok = request(*s, lines[i], "Failed to remove ban");
    report(ok);
}

void cmd_bans(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to list bans. Not connected.");
    if (!s)
        return;
    bans_target t = bans_target_pick(s, param);
    if (t.aborted)
        return;
    ban_list list = ban_list_fetch(*s, t.channel ? t.channel->Id_read() : 0);
    if (!list.ok) {
        report(false);
        return;
    }
    std::string out;
    for (const auto& b : list.bans)
        out += ban_entry_str(b) + "\r\n";
    if (list.cut)
        out += "Only the first " + num(static_cast<std::int64_t>(list.bans.size())) + " bans are shown.\r\n";
    out += list.bans.empty() ? std::string("No bans.") : plural(std::ssize(list.bans), "ban") + ".";
    console_write(out);
}

// Both commands share op_change and differ only in the state they ask for.
void cmd_op(const std::string& param) { op_change(param, true); }

void cmd_deop(const std::string& param) { op_change(param, false); }

void cmd_channels(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to list channels. Not connected.");
    if (!s)
        return;
    channel_ptr top;
    // Without a parameter `top` stays null, which stands for the whole tree. A name that leads to
    // no channel ends the command here.
    if (!param.empty() && !(top = server_menu_channel_or_say(s, param)))
        return;
    console_write(channel_tree_str(*s, top));
}

ban_entry ban_entry_read(const tt_params& p)
{
    ban_entry b;
    b.type = teamtalk_param_int(p, "type").first;
    b.address = p.text("ipaddr");
    b.channel = p.text("channel");
    b.nickname = p.text("nickname");
    b.account = p.text("username");
    b.time = teamtalk_param_int(p, "bantime").first;
    b.owner = p.text("owner");
    return b;
}

std::string ban_entry_str(const ban_entry& b)
{
    std::string what;
    if (b.type & ban_type::address)
        what = "Address " + b.address;
    if (b.type & ban_type::account)
        what += what.empty() ? "Account " + b.account : " and account " + b.account;
    if (what.empty())
        what = "Ban of type " + num(b.type);
    if ((b.type & ban_type::channel) && !b.channel.empty())
        what += " in " + b.channel;
    std::string out = what + ".";
    if (!b.nickname.empty())
        out += " User: " + b.nickname + (b.account.empty() ? "" : " (" + b.account + ")") + ".";
    else if (!b.account.empty() && !(b.type & ban_type::account))
        out += " User: " + b.account + ".";
    if (b.time > 0 || !b.owner.empty()) {
        out += " Banned";
        if (b.time > 0)
            out += " " + log_timestamp(static_cast<std::time_t>(b.time));
        if (!b.owner.empty())
            out += " by " + b.owner;
        out += ".";
    }
    return one_line(std::move(out));
}

// Asks for pages at index 0, 100, 200 and so on until one is not exactly full. 250 bans take three
// requests; 200 also take three, the last one coming back empty. `ok` is set only at the end, so
// callers must test it before using the entries: a failure on a later page returns with the
// earlier ones still in the list.
ban_list ban_list_fetch(tt_server& s, std::int64_t chanid)
{
    ban_list list;
    if (!s.cmd_can_send("Unable to list bans."))
        return list;
    for (std::size_t index = 0;;) {
        std::vector<std::string> p;
        if (chanid != 0)
            p.insert(p.end(), {"chanid", num(chanid)});
        p.insert(p.end(), {"index", num(static_cast<std::int64_t>(index)), "count", num(kBanPage)});
        tt_server::collect_result r = s.Send_collect(teamtalk_format_cmd("listbans", p), "userbanned", kBanMax);
        if (!r.sent.ok) {
            s.Log_write("Failed to list bans: " + r.sent.error, true);
            return list;
        }
        const std::size_t got = r.lines.size();
        // A server that ignores the paging sends the same first page again: that is the whole list.
        if (index > 0 && got > 0 && !list.bans.empty()) {
            // The `got > 0` test above guarantees that this page has a first entry. Type, address,
            // account, time and channel must all agree with the first ban of the list before the
            // page counts as a repeat, and none of its entries are then added.
            const ban_entry again = ban_entry_read(r.lines.front());
            const ban_entry& first = list.bans.front();
            if (again.type == first.type && again.address == first.address && again.account == first.account &&
                again.time == first.time && again.channel == first.channel)
                break;
        }
        for (const auto& line : r.lines) {
            if (list.bans.size() >= kBanMax) {
                // The break leaves only the inner loop. The `cut` mark is what ends the outer one
                // further down, and cmd_bans uses it to say that the list is not complete.
                list.cut = true;
                break;
            }
            list.bans.push_back(ban_entry_read(line));
        }
        list.cut = list.cut || r.over;
        // Fewer than a page is the end; more means the server sent all at once.
        if (got != kBanPage || list.cut)
            break;
        index += got;
    }
    list.ok = true;
    return list;
}

std::string channel_tree_str(tt_server& s, const channel_ptr& top)
{
    const auto all = s.Channels_sort();
    const std::size_t n = all.size();
    std::unordered_map<std::int64_t, std::size_t> at;
    at.reserve(n);
    // Maps ids to positions, so a parent is found without a search. If an id came twice, emplace
    // would keep the first position.
    for (std::size_t i = 0; i < n; ++i)
        at.emplace(all[i]->Id_read(), i);
    std::vector<std::string> names(n), keys(n);
    std::vector<std::vector<std::size_t>> kids(n);
    std::vector<std::size_t> roots;
    for (std::size_t i = 0; i < n; ++i) {
        names[i] = all[i]->Name_read();
        keys[i] = str_lower(names[i]);
        auto p = at.find(all[i]->Idparent_read());
        // A channel whose parent is not in the list, or that names itself as its parent, becomes a
        // root. Otherwise it would hang below nothing.
        if (p == at.end() || p->second == i)
            roots.push_back(i);
        else
            kids[p->second].push_back(i);
    }
    // Names in the order people read them; ids keep equal names stable.
    auto by_name = [&](std::size_t a, std::size_t b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; };
    for (auto& k : kids)
        std::sort(k.begin(), k.end(), by_name);

    std::string out;
    std::size_t channels = 0, users = 0;
    std::vector<bool> seen(n, false);
    struct item {
        std::size_t i;
        std::size_t depth;
        std::string path;
    };
    // An explicit stack: a tree may be deeper than the call stack allows.
    auto walk = [&](std::size_t start, std::string path) {
        std::vector<item> stack{{start, 0, std::move(path)}};
        while (!stack.empty()) {
            item it = std::move(stack.back());
            stack.pop_back();
            // Ends a loop of parents: if A lies in B and B in A, a walk from A prints A and B and
            // drops A when it comes up again.
            if (seen[it.i])
                continue;
            seen[it.i] = true;
            tt_channel& ch = *all[it.i];
            const std::size_t indent = it.depth * 2;
            out.append(indent, ' ').append(it.path);
            if (ch.Protected_read())
                out += " (protected)";
            if (std::string topic = ch.Topic_read(); !topic.empty())
                out.append(": ").append(one_line(std::move(topic)));
            out += "\r\n";
            ++channels;
            auto members = ch.Users_read();
            struct member {
                std::string key, line; // the key is the line in lower case
                std::size_t order;
            };
            std::vector<member> shown;
            shown.reserve(members.size());
            for (std::size_t u = 0; u < members.size(); ++u) {
                tt_user& usr = *members[u];
                std::string line = usr.NickName_log();
                if (usr.StatusMode_read() & (status_mode::away | status_mode::question)) {
                    std::string msg = usr.StatusMsg_read();
                    line += " (" + usr.StatusMode_read_str() + (msg.empty() ? "" : ": " + msg) + ")";
                }
                // Runs after the status text is added, because a nickname and a status message can
                // both hold line breaks.
                line = one_line(std::move(line));
                // The values in the braces are evaluated from left to right, so the lower-case key
                // is made before the line is moved away. Turning the fields around would make the
                // key from a moved string.
                shown.push_back({str_lower(line), std::move(line), u});
            }
            // Equal lines keep the order in which the channel gave its users, since std::sort
            // alone promises nothing about them.
            std::sort(shown.begin(), shown.end(), [](const member& a, const member& b) {
                return a.key != b.key ? a.key < b.key : a.order < b.order;
            });
            for (const auto& m : shown)
                out.append(indent + 2, ' ').append(m.line).append("\r\n");
            users += shown.size();
            // The stack gives back the last item first, so the children go on in reverse to come
            // out by name. Their paths are built from the parent's: "/a/" and the child "b" give
            // "/a/b/". Users are already written at this point and stand above the subchannels, at
            // the same indent.
            const auto& k = kids[it.i];
            for (auto c = k.rbegin(); c != k.rend(); ++c)
                stack.push_back({*c, it.depth + 1, it.path + names[*c] + "/"});
        }
    };
    if (top) {
        // The channel list was read anew here, so the chosen channel may be gone from it. Nothing
        // is walked then, and only the closing line with zero counts remains.
        if (auto p = at.find(top->Id_read()); p != at.end())
            walk(p->second, top->Path_read());
    } else {
        std::sort(roots.begin(), roots.end(), by_name);
        for (std::size_t r : roots)
            walk(r, all[r]->Path_read());
        // Channels in a loop of parents reach no root; they are listed all the same.
        for (std::size_t i = 0; i < n; ++i)
            if (!seen[i])
                walk(i, all[i]->Path_read());
    }
    return out + plural(static_cast<long long>(channels), "channel") + ", " +
           plural(static_cast<long long>(users), "user") + ".";
}
