// SPDX-License-Identifier: GPL-3.0-or-later
// Server administration from the console: accounts, the server's properties and its
// statistics. Each command checks the bot's own rights before it asks anything.
#include "commands/admin_cmds.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "commands/admin_questions.h"
#include "commands/params.h"
#include "commands/rights.h"
#include "commands/select.h"
#include "config/config.h"
#include "console/console.h"
#include "console/questions.h"
#include "console/registry.h"
#include "console/subscriptions_menu.h"
#include "model/duration.h"
#include "protocol/flags.h"
#include "util/text.h"
#include "util/timestamp.h"

namespace {

// The rights a new account starts with, by type, as real servers give them.
constexpr long long kDefaultUserRights = 0xC3F607;
// Either set is just the starting point: account_questions puts one in for a new account or a
// changed type, then opens the rights menu on it.
constexpr long long kAdminRights = 0xF3FFFF;

// Below this a user time-out may be too short for the keep-alive, as the login report warns.
constexpr long long kUserTimeoutLow = 10;

// ---- Accounts -----------------------------------------------------------------------------

std::string account_type_str(long long type)
{
    // The administrator type is worded here; any other value gets the protocol layer's own name.
    if (type == user_type::admin)
        return "administrator";
    return std::string(teamtalk_user_type_str(type));
}

// Worded to stand in the middle of a sentence, as in "Deleted the anonymous account." An empty
// name is the anonymous account throughout these commands.
std::string account_label(const std::string& name)
{
    return name.empty() ? "the anonymous account" : "the account " + name;
}

// One account as the list shows it. The password is left out on purpose.
std::string account_block(const tt_account& a)
{
    // Empty values are spelled out as words so that no line ends after its colon. Lines are joined
    // with \r\n and the last one has none, so a line added at the end must bring its own break
    // before it.
    std::string out = "Account: " + (a.username.empty() ? std::string("anonymous") : a.username) + "\r\n";
    out += "Type: " + account_type_str(a.usertype) + "\r\n";
    out += "Rights: " + teamtalk_flags_user_rights_str(a.userrights) + "\r\n";
    out += "Note: " + (a.note.empty() ? std::string("none") : a.note) + "\r\n";
    if (!a.initchannel.empty())
        out += "Initial channel: " + a.initchannel + "\r\n";
    // One non-zero half is enough to show the limit; the line is left out when both are zero.
    if (a.flood_commands != 0 || a.flood_msec != 0)
        out += "Flood limit: " + plural(a.flood_commands, "command") + " in " +
               plural(a.flood_msec, "millisecond") + "\r\n";
    out += "Last login: " + (a.lastlogin == 0 ? std::string("never") : log_timestamp(a.lastlogin));
    return out;
}

// The account name the command names, asking for it when none was typed. An explicit "" is the
// anonymous account, taken once the operator agrees. Null when refused or aborted.
std::optional<std::string> account_name_read(const std::string& param, bool adding)
{
    // `param` still begins with the action word, so the name is what follows it: "add bob" leaves
    // "bob". The test for "" has to look at this raw text, because splitting into words strips the
    // quotes and the request for the anonymous account would look like any empty name.
    const std::string rest = after_first_word(param);
    if (rest == "\"\"") {
        if (!confirmed("An empty name is the server's anonymous account: whoever logs in without an account name "
                       "gets its rights. Would you like to continue with the anonymous account?\r\n"))
            return std::nullopt;
        return std::string();
    }
    std::string name;
    const std::vector<std::string> words = command_words(rest);
    if (!words.empty()) {
        // Several words are taken together as typed, so a name with spaces works unquoted: both
        // `add John Smith` and `add "John Smith"` give John Smith.
        name = words.size() == 1 ? words.front() : rest; // a quoted name loses its quotes
    } else {
        read_result r = console_read_prompt(adding ? "Please enter the name of the new account."
                                                   : "Please enter the name of the account.");
        if (!r.ok())
            return std::nullopt;
        name = r.line;
    }
    // Pressing enter at the prompt ends up here. An empty name must not go on from this point,
    // since the callers would take it for the anonymous account without the operator having
    // agreed.
    if (name.empty()) {
        console_write("An empty account name isn't supported. For the server's anonymous account, enter the name "
                      "as \"\".");
        return std::nullopt;
    }
    return name;
}

// The accounts, or null (reported) when the list failed.
std::optional<std::vector<tt_account>> accounts_read(tt_server& s)
{
    std::vector<tt_account> all;
    // The failure is reported here, so callers just return on null. An empty list is a success and
    // comes back as an empty vector.
    if (!s.cmd_list_accounts(all)) {
        console_write("Command unsuccessful.");
        return std::nullopt;
    }
    return all;
}

// The match is exact, including case, unlike the sort order of the account list. The result is a
// copy, which lets account_change edit it while the list stays as the server sent it.
std::optional<tt_account> account_find(const std::vector<tt_account>& all, const std::string& name)
{
    for (const auto& a : all)
        if (a.username == name)
            return a;
    return std::nullopt;
}

// The questions of "account add" and "account change": `a` holds the defaults (for a change, the
// current values) and gets the answers. False when aborted.
bool account_questions(tt_server& s, tt_account& a, bool changing)
{
    // Keeping the password leaves a.password as the account list delivered it. Pressing enter at
    // the new password is different: it sets an empty one.
    if (changing) {
        confirm_result keep = console_read_confirm("Would you like to keep the current password?\r\n");
        if (keep.aborted)
            return false;
        if (!keep.answer) {
            read_result pw = read_new_password("Please enter the new password. Press enter for none.");
            if (!pw.ok())
                return false;
            a.password = pw.line;
        }
    } else {
        read_result pw = read_new_password("Please enter the password of the account. Press enter for none.");
        if (!pw.ok())
            return false;
        a.password = pw.line;
    }
    const std::string type_q = changing ? "The account's type is " + account_type_str(a.usertype) +
                                              ". Please select its type.\r\n"
                                        : "Please select the account's type.\r\n";
    menu_result type = console_read_menu(type_q, {"default", "administrator"});
    if (type.aborted)
        return false;
    // The index follows the order of the menu entries above: 0 is default, 1 is administrator.
    const long long new_type = type.index == 1 ? user_type::admin : user_type::normal;
    // Must be worked out before a.usertype is overwritten below. Rights survive only a change that
    // leaves the type alone: an administrator turned into a default account starts again from
    // kDefaultUserRights instead of carrying its old rights over.
    const bool keep_rights = changing && new_type == a.usertype;
    if (!keep_rights)
        a.userrights = new_type == user_type::admin ? kAdminRights : kDefaultUserRights;
    a.usertype = new_type;
    console_write(keep_rights ? "The account's rights, as they are now."
                              : "The account's rights, starting from the default rights of its type.");
    // The menu opens on the rights chosen above, and its result replaces the whole set.
    subscriptions_menu_result rights = teamtalk_flags_menu(teamtalk_user_right_names, a.userrights);
    if (rights.aborted)
        return false;
    a.userrights = rights.flags;
    // For a new account there is no current text to offer, hence the null; a change passes the
    // present note so that it can be kept.
    read_result note = read_text_keep("a note for the account", "note", changing ? std::optional(a.note) : std::nullopt);
    if (!note.ok())
        return false;
    a.note = note.line;
    // Asks again until the answer is empty, is the unchanged channel of a changed account, or
    // names a channel the bot knows. Aborting is the other way out.
    for (;;) {
        read_result ch = read_text_keep("the channel the account starts in, such as /Lobby/", "initial channel",
                                        changing ? std::optional(a.initchannel) : std::nullopt);
        if (!ch.ok())
            return false;
        // An unchanged channel is accepted without looking it up, so an account whose channel no
        // longer exists can still have its other values changed.
        if (ch.line.empty() || (changing && ch.line == a.initchannel)) {
            a.initchannel = ch.line;
            return true;
        }
        // The typed path is normalised for the lookup, but what gets stored is the path the found
        // channel reports, not the operator's spelling.
        if (channel_ptr found = s.Channel_at_path(tt_server::Channel_path_normal(ch.line))) {
            a.initchannel = found->Path_read();
            return true;
        }
        console_write("The channel " + ch.line + " doesn't exist.");
    }
}

void account_add(tt_server& s, const std::string& name)
{
    auto all = accounts_read(s);
    if (!all)
        return;
    // Adding and changing go through the same cmd_new_account, so without this check adding a
    // taken name would be sent as a change to the existing account.
    if (account_find(*all, name)) {
        console_write("The account " + name + " already exists. To change it, use account change.");
        return;
    }
    tt_account a;
    a.username = name;
    // Nothing has been sent yet, so aborting any question leaves the server as it was.
    if (!account_questions(s, a, false))
        return;
    if (!s.cmd_new_account(a)) {
        console_write("Command unsuccessful.");
        return;
    }
    console_write("Added " + account_label(name) + ".");
}

void account_change(tt_server& s, const std::string& name)
{
    auto all = accounts_read(s);
    if (!all)
        return;
    // The copy carries everything the server listed for the account. Fields no question touches,
    // such as the flood limit, therefore keep their current values when it is handed to
    // cmd_new_account.
    std::optional<tt_account> a = account_find(*all, name);
    if (!a) {
        console_write("The account " + name + " doesn't exist.");
        return;
    }
    if (!account_questions(s, *a, true))
        return;
    if (!s.cmd_new_account(*a)) {
        console_write("Command unsuccessful.");
        return;
    }
    console_write("Changed " + account_label(name) + ".");
}

// Unlike add and change, this fetches no account list first: an unknown name shows up as the
// command failing, after the confirmation.
void account_del(tt_server& s, const std::string& name)
{
    std::string q = "Would you like to delete " + account_label(name) + "?\r\n";
    // Deleting the bot's own account is pointed out, not refused.
    if (name == s.AccountName_read())
        q += "The bot logs in to this server with this account.\r\n";
    if (!confirmed(q))
        return;
    if (!s.cmd_delete_account(name)) {
        console_write("Command unsuccessful.");
        return;
    }
    console_write("Deleted " + account_label(name) + ".");
}

// ---- Properties and statistics --------------------------------------------------------------

std::string limit_str(long long v) { return v == 0 ? "no limit" : std::to_string(v); }

// The properties as the list and the menu show them, in the menu's order.
std::vector<std::string> property_lines(const tt_server_properties& p)
{
    // The position of a line is the index property_read switches on, so the two must keep the same
    // order. A new property needs a line here, a case there and an entry in property_params.
    // Auto-save is handled by the default case, so a line placed after it would ask the auto-save
    // question until it has its own case.
    return {"Server name: " + p.name,
            "Message of the day: " + (p.motdraw.empty() ? std::string("none") : p.motdraw),
            "Maximum users: " + std::to_string(p.maxusers),
            "User time-out: " + plural(p.usertimeout, "second"),
            "Login delay: " + plural(p.logindelay, "millisecond"),
            "Maximum login attempts: " + limit_str(p.maxloginattempts),
            "Logins per address: " + limit_str(p.maxiplogins),
            std::string("Auto-save: ") + (p.autosave ? "on" : "off")};
}

// A text property; false when aborted.
bool property_text(std::string& field, std::string_view prompt)
{
    // An empty answer is stored like any other, which is how the message of the day is cleared. An
    // abort leaves the field untouched.
    read_result r = console_read_prompt(prompt);
    if (r.ok())
        field = r.line;
    return r.ok();
}

// A number property; false when aborted. A low user time-out is warned of, as at login.
bool property_number(tt_server_properties& p, std::int64_t tt_server_properties::*field, std::string_view prompt)
{
    number_answer n = read_number(prompt, std::nullopt);
    if (n.aborted)
        return false;
    // The member pointer tells which property is being set, so the warning concerns the user
    // time-out alone: 9 asks for confirmation, 10 is taken at once.
    if (field == &tt_server_properties::usertimeout && n.value < kUserTimeoutLow) {
        confirm_result q = console_read_confirm("User timeout may be too low. New value in seconds: " +
                                                std::to_string(n.value) + ".\r\nWould you like to use it?\r\n");
        if (q.aborted)
            return false;
        // Declining the low value isn't an abort: the field keeps its old value and true takes the
        // operator back to the menu.
        if (!q.answer)
            return true;
    }
    p.*field = n.value;
    return true;
}

// Asks for the new value of property `i` into `p`; false when aborted.
bool property_read(std::size_t i, tt_server_properties& p)
{
    using pr = tt_server_properties;
    // Indexes 0 to 6 are the lines of property_lines in order; the default case is index 7,
    // auto-save.
    switch (i) {
    case 0: return property_text(p.name, "Please enter the server's new name.");
    case 1:
        return property_text(p.motdraw, "Please enter the new message of the day, or press enter for none. %users% "
                                        "stands for the number of users.");
    case 2: return property_number(p, &pr::maxusers, "Please enter the most users the server may hold.");
    case 3: return property_number(p, &pr::usertimeout, "Please enter the user time-out in seconds.");
    case 4: return property_number(p, &pr::logindelay, "Please enter the login delay in milliseconds.");
    case 5:
        return property_number(p, &pr::maxloginattempts, "Please enter the most login attempts, or 0 for no limit.");
    case 6:
        return property_number(p, &pr::maxiplogins,
                               "Please enter the most logins from one address, or 0 for no limit.");
    default: {
        confirm_result q = console_read_confirm("Should the server save its configuration after each change?\r\n");
        if (q.aborted)
            return false;
        p.autosave = q.answer;
        return true;
    }
    }
}

// The "updateserver" parameters of what differs between `was` and `now`.
std::vector<std::string> property_params(const tt_server_properties& was, const tt_server_properties& now)
{
    // The list is flat, each key followed by its value: raising the maximum users from 100 to 200
    // gives {"maxusers", "200"}. A property changed and then set back compares equal and isn't
    // sent.
    std::vector<std::string> out;
    auto text = [&](const char* key, const std::string& a, const std::string& b) {
        if (a != b)
            out.insert(out.end(), {key, b});
    };
    auto number = [&](const char* key, long long a, long long b) {
        if (a != b)
            out.insert(out.end(), {key, std::to_string(b)});
    };
    text("servername", was.name, now.name);
    text("motdraw", was.motdraw, now.motdraw);
    number("maxusers", was.maxusers, now.maxusers);
    number("usertimeout", was.usertimeout, now.usertimeout);
    number("logindelay", was.logindelay, now.logindelay);
    number("maxloginattempts", was.maxloginattempts, now.maxloginattempts);
    number("maxiplogins", was.maxiplogins, now.maxiplogins);
    // The flag goes out as a number, 1 for on and 0 for off.
    number("autosave", was.autosave, now.autosave);
    return out;
}

// "512 bytes", "1.5 KB", "2.0 MB", "3.1 GB".
std::string size_str(long long bytes)
{
    // A negative count is shown as zero bytes.
    if (bytes < 0)
        bytes = 0;
    if (bytes < 1024)
        return plural(bytes, "byte");
    const char* units[] = {"KB", "MB", "GB"};
    double v = static_cast<double>(bytes) / 1024;
    std::size_t u = 0;
    // Stops at the last unit, so larger sizes just grow in GB: 5,120 GB stays "5120.0 GB".
    while (v >= 1024 && u + 1 < std::size(units)) {
        v /= 1024;
        ++u;
    }
    // Rounds to whole tenths first, then splits them with integer arithmetic. 1,600 bytes is
    // 1.5625 KB, which makes 16 tenths and prints as "1.6 KB".
    const long long tenths = static_cast<long long>(v * 10 + 0.5);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[u];
}

} // namespace

void cmd_accounts(const std::string&)
{
    server_ptr s = server_admin_check("Unable to list accounts. Not connected.");
    if (!s)
        return;
    auto all = accounts_read(*s);
    if (!all)
        return;
    // Sorting ignores case, and the anonymous account, having an empty name, comes first.
    std::sort(all->begin(), all->end(),
              [](const tt_account& a, const tt_account& b) { return str_lower(a.username) < str_lower(b.username); });
    for (const auto& a : *all)
        console_write(account_block(a));
    const long long n = static_cast<long long>(all->size());
    console_write(n == 0 ? std::string("No accounts.") : plural(n, "account") + ".");
}

void cmd_account(const std::string& param)
{
    server_ptr s = server_admin_check("Unable to manage accounts. Not connected.");
    if (!s)
        return;
    const std::string action = action_read(param, "an account", "account");
    if (action.empty())
        return;
    // The name is asked for after the action is settled, because the wording of the prompt depends
    // on whether an account is being added.
    std::optional<std::string> name = account_name_read(param, action == "add");
    if (!name)
        return;
    // Deletion is the final else, so whatever action_read returns besides "add" and "change" leads
    // to it. A new action needs its own branch before that one.
    if (action == "add")
        account_add(*s, *name);
    else if (action == "change")
        account_change(*s, *name);
    else
        account_del(*s, *name);
}

void cmd_properties(const std::string&)
{
    server_ptr s =
        server_right_check("Unable to show server properties. Not connected.", user_right::server_properties);
    if (!s)
        return;
    // `was` stays as the starting picture and the menu edits the copy `now`; the difference
    // between them is what gets sent.
    const tt_server_properties was = s->Properties_read();
    if (!was.known) {
        console_write("The server hasn't sent its properties yet.");
        return;
    }
    console_write(str_join(property_lines(was), "\r\n"));
    tt_server_properties now = was;
    // Edits collect locally until "done". Aborting the menu or a question drops them all,
    // including those already answered.
    for (;;) {
        std::vector<std::string> menu = property_lines(now);
        menu.emplace_back("done");
        menu_result m = console_read_menu("Please select what you want to change.\r\n", menu);
        if (m.aborted)
            return;
        const auto pick = static_cast<std::size_t>(m.index);
        // "done" is the entry after the properties: with 8 properties the menu has 9 entries, and
        // index 8 ends the loop.
        if (pick + 1 == menu.size())
            break;
        if (!property_read(pick, now))
            return;
    }
    // Sending the differences alone means that a property someone else changed in the meantime
    // isn't set back, unless it was edited here too.
    const std::vector<std::string> params = property_params(was, now);
    if (params.empty()) {
        console_write("Nothing changed.");
        return;
    }
    if (!s->cmd_update_server(params)) {
        console_write("Command unsuccessful.");
        return;
    }
    console_write("Server properties changed.");
    // The new properties are already in force at this point. Aborting or declining only skips the
    // save and doesn't undo them.
    confirm_result save = console_read_confirm(
        "Would you like the server to save its configuration, so the changes outlast a restart?\r\n");
    if (save.aborted)
        return;
    if (!save.answer) {
        console_write("The server's configuration wasn't saved.");
        return;
    }
    console_write(s->cmd_save_config() ? "The server saved its configuration." : "Command unsuccessful.");
}

void cmd_stats(const std::string&)
{
    server_ptr s = server_admin_check("Unable to get server statistics. Not connected.");
    if (!s)
        return;
    tt_server_stats st;
    if (!s->cmd_query_stats(st)) {
        console_write("Command unsuccessful.");
        return;
    }
    // Milliseconds; kept within what a span of nanoseconds holds.
    const long long up = std::clamp<long long>(st.uptime_msec, 0, 9'000'000'000'000LL);
    // The upper clamp of 9,000,000,000,000 ms is 9.0e18 ns, just under the 9.22e18 a signed 64-bit
    // count can hold. "Users now" comes from the bot's own server record, while the other figures
    // come from the statistics reply.
    console_write("Uptime: " + time_duration_str(std::chrono::milliseconds(up)) + "\r\n" +
                  "Users served: " + std::to_string(st.usersserved) + "\r\n" +
                  "Most users at once: " + std::to_string(st.userspeak) + "\r\n" +
                  "Users now: " + std::to_string(s->Users_read()) + "\r\n" +
                  "Files sent: " + size_str(st.filestx) + "\r\n" +
                  "Files received: " + size_str(st.filesrx) + "\r\n" +
                  "Data sent: " + size_str(st.totaltx) + "\r\n" +
                  "Data received: " + size_str(st.totalrx));
}
