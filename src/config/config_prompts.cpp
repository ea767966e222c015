// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/config_prompts.h"

#include <initializer_list>
#include <memory>
#include <mutex>

#include "config/prompts.h"
#include "config/server_prompts.h"
#include "console/console.h"
#include "console/subscriptions_menu.h"

namespace {

// Walks the operator through yes/no questions and short entries on the console and stores the
// answers through setters of the configuration or of its servers. The result true means stop:
// prompts are chained with ||, so the first true skips the questions after it, while false lets
// the chain go on. Two helpers carry the plain cases, one for a series of questions about the
// configuration and one for a question applied to the whole server list; prompts whose questions
// depend on each other are written out. Subscription changes for users who are online run as
// server tasks that share one locked tally, and the last to finish prints the total.
std::string plural(std::size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// One entry of a question series: the text and the configuration setter that takes its answer. The
// setter is a pointer to member, so one loop can serve any bool setting.
struct conf_question {
    const char* text;
    bool (config::*set)(bool);
    size_t own_prefix = 0; // a leading BEL that is meant to beep
};

// Asks each question and stores its answer at once.
bool ask_series(config& conf, std::initializer_list<conf_question> questions)
{
    // An abort leaves at the question that was aborted: its setter isn't called and later
    // questions aren't asked, so their settings keep the old values.
    for (const auto& q : questions) {
        confirm_result r = console_read_confirm(q.text, q.own_prefix);
        if (r.aborted)
            return true;
        (conf.*q.set)(r.answer);
    }
    return false;
}

// One yes/no answer for every server, then offered as the default.
bool ask_all_servers(config& conf, const char* question, void (tt_server::*server_set)(bool),
                     bool (config::*conf_set)(bool), size_t own_prefix = 0)
{
    confirm_result q = console_read_confirm(question, own_prefix);
    if (q.aborted)
        return true;
    // The servers are changed before the question about the default is asked. Answering no there
    // changes nothing further; the loop's work stands either way.
    for (const auto& s : conf.Servers_read())
        ((*s).*server_set)(q.answer);
    confirm_result d = SetDefaultValue_prompt();
    if (d.aborted)
        return true;
    if (d.answer)
        (conf.*conf_set)(q.answer);
    return false;
}

// Ends with a line break in both cases, so callers can append it to a heading and print the two as
// one message.
std::string default_subscriptions_text(config& conf)
{
    const std::string names = conf.AutoSubscriptions_read_str();
    return names.empty() ? std::string("Default automatic local subscriptions disabled.\r\n")
                         : "Current default automatic local subscriptions: " + names + "\r\n";
}

// The users changed by the update tasks of several servers; the last task to end reports them all.
struct subscriptions_tally {
    // Guards the three counters below, which the starter and the tasks on several threads change.
    std::mutex m;
    std::size_t users = 0;
    // Counts the servers for which a task was attempted, not all configured ones; 0 at the end
    // means there is nothing to report.
    std::size_t servers = 0;
    std::size_t pending = 1; // held by the starter until every task is started
};

// Gives back one share of `pending` and adds that task's users. The caller that brings it to 0
// prints the report. For two servers with 3 and 1 users, `pending` goes from 1 up to 3, then down
// through 2 and 1 to 0, and the text reads "4 users on 2 servers". It must be called exactly once
// per share, or the report comes early or not at all.
void subscriptions_tally_done(const std::shared_ptr<subscriptions_tally>& t, std::size_t users)
{
    // The totals are copied out under the lock so that the console is written to after it is
    // released. Nobody changes the tally any more once `pending` is 0.
    std::size_t all_users, servers;
    {
        std::lock_guard lock(t->m);
        t->users += users;
        if (--t->pending > 0)
            return;
        all_users = t->users;
        servers = t->servers;
    }
    if (servers > 0)
        console_write("Local subscriptions updated for " + plural(all_users, "user") + " on " +
                      plural(servers, "server") + ".");
}

// Every server gets `subs` at once, so a save made right after holds them; with `update_users`
// the users present on the connected ones get them too, each server on its own task threads.
void servers_subscriptions_update(config& conf, bool update_users, std::int64_t subs)
{
    // Shared ownership is needed because the tasks can outlive this function; each task's lambda
    // holds its own reference to the tally.
    auto tally = std::make_shared<subscriptions_tally>();
    for (const auto& s : conf.Servers_read()) {
        s->AutoSubscriptions_set(subs);
        if (!update_users || !s->connected())
            continue;
        {
            // The share is taken before the task is started, since a quick task could otherwise
            // give back a share that was never counted. The lock is needed because tasks of
            // earlier servers may already be running.
            std::lock_guard lock(tally->m);
            ++tally->servers;
            ++tally->pending;
        }
        // If the task can't be started, its share is given back here with 0 users; otherwise
        // `pending` would never reach 0 and the other servers' result would stay unreported.
        if (!s->Task_start([tally, subs](tt_server& srv) {
                subscriptions_tally_done(tally, Users_subscriptions_update(srv, subs));
            }, true))
            subscriptions_tally_done(tally, 0);
    }
    // Releases the starter's own share. Until this point no task can see `pending` reach 0, so a
    // report can't appear while servers are still being added. With no task started this call is
    // the last one, and it prints nothing because `servers` is 0.
    subscriptions_tally_done(tally, 0);
}

} // namespace

// Declining the global nickname isn't an abort: the remaining steps still run. Aborting any step,
// the nickname included, skips those after it.
bool Init_prompt(config& conf)
{
    confirm_result q = console_read_confirm(
        "Each server can individually have its own nickname set if desired, and such nicknames will be used in "
        "place of the global nickname used across all servers without a nickname set. Do you wish to set the "
        "global nickname?");
    if (q.aborted)
        return true;
    if (!q.answer)
        console_write("No global nickname set.");
    else if (NickName_prompt(conf))
        return true;
    return DisplayTimestamp_prompt(conf) || Defaults_prompt(conf) || Init_servers_prompt(conf);
}

// Prints its notice without looking at the server list, so call it only when the list is empty.
bool Init_servers_prompt(config& conf)
{
    console_write("There are currently no configured servers, and at least one is required.");
    if (Server_add_prompt(conf))
        return true;
    // The only server is the one every command would ask for: it is active from the start.
    if (auto servers = conf.Servers_read(); servers.size() == 1 && !conf.Server_active_read()) {
        // Reached only when exactly one server exists and none is active yet, so an active server
        // chosen earlier is never replaced.
        conf.Server_active_set(servers[0]);
        console_write("Active server set to " + conf.Server_active_read_name());
    }
    return false;
}

// An empty line and a refused confirmation both end at the closing message with false: nothing is
// stored and a calling sequence continues. Only a stored nickname leads on to the question about
// using it by default.
bool NickName_prompt(config& conf)
{
    read_result e = console_read_prompt("Enter the global nickname.");
    if (!e.ok())
        return true;
    if (!e.line.empty()) {
        confirm_result q = console_read_confirm("Do you wish to set the global nickname to " + e.line + "?\r\n");
        if (q.aborted)
            return true;
        if (q.answer) {
            conf.NickName_set(e.line);
            return UseGlobalNickName_prompt(conf);
        }
    }
    console_write("No global nickname set.");
    return false;
}

// Without a global nickname there is nothing for new servers to use, so the setting is forced to
// false instead of being left at an older true.
bool UseGlobalNickName_prompt(config& conf)
{
    if (conf.NickName_read().empty()) {
        conf.UseGlobalNickName_set(false);
        return false;
    }
    return ask_series(conf, {{"Do you wish to use the global nickname by default on server creation?\r\n",
                              &config::UseGlobalNickName_set}});
}

bool DisplayTimestamp_prompt(config& conf)
{
    return ask_series(
        conf, {{"Do you wish to display timestamps on displayed server events?\r\n", &config::DisplayTimestamp_set}});
}

// The order of the operands is the order of the questions, and || stops at the first part that was
// aborted.
bool Defaults_prompt(config& conf)
{
    console_write("Setting default options for server creation.");
    return AutoConnectInfo_prompt(conf) || AutoSubscriptions_prompt(conf) || EventsInfo_prompt(conf) ||
           LogInfo_prompt(conf) || UseDefaults_prompt(conf);
}

bool AutoConnectInfo_prompt(config& conf)
{
    return ask_series(
        conf, {
                  {"Would you like to automatically connect to servers when the program starts?\r\n",
                   &config::AutoConnectOnStart_set},
                  {"Would you like to automatically reconnect to servers when the connection is lost?\r\n",
                   &config::AutoConnectOnDisconnect_set},
                  {"Would you like to automatically reconnect to servers when you are kicked?\r\n",
                   &config::AutoConnectOnKick_set},
              });
}

// The result is false after a refusal, although the text says "Aborted.", so that the rest of the
// default questions still follow when this runs as part of that sequence.
bool AutoSubscriptions_prompt(config& conf)
{
    confirm_result q = console_read_confirm("Would you like to set the default automatic user subscriptions?\r\n");
    if (q.aborted)
        return true;
    if (!q.answer) {
        console_write("Aborted.");
        return false;
    }
    console_write("Modifying default automatic local subscriptions.\r\n" + default_subscriptions_text(conf));
    // Kept to preselect the current flags in the menu and to recognise an unchanged result, in
    // which case the setter isn't called.
    const std::int64_t old = conf.AutoSubscriptions_read();
    subscriptions_menu_result menu = teamtalk_flags_subscriptions_menu(old);
    if (menu.aborted)
        return true;
    if (menu.flags == old)
        console_write("Default automatic local subscriptions unchanged.");
    else
        conf.AutoSubscriptions_set(menu.flags);
    return false;
}

bool EventsInfo_prompt(config& conf)
{
    return ask_series(
        conf, {
                  {"Would you like to display extended connection information from users on servers, such as their "
                   "IP address, user id, client name and version, etc?\r\n",
                   &config::DisplayExtendedConnInfo_set},
                  {"Would you like to receive status updates from users on servers?\r\n",
                   &config::DisplayStatusUpdates_set},
                  {"Would you like to receive subscription updates from users on servers?\r\n",
                   &config::DisplaySubscriptionUpdates_set},
                  {"Would you like to display server events for a server that isn't active?\r\n",
                   &config::DisplayEvents_set},
                  // The question beeps, so the operator hears what the answer is about.
                  {"\aWould you like to hear a beep on critical events from servers like the one just sent to the "
                   "console window?\r\n",
                   &config::BeepOnCriticalEvents_set, 1},
              });
}

// Logging per user depends on logging as such. A no to the first question therefore clears the
// second setting too, without asking, so the pair never ends as off and on after this prompt.
bool LogInfo_prompt(config& conf)
{
    confirm_result q = console_read_confirm("Would you like to log server events in a log file?\r\n");
    if (q.aborted)
        return true;
    conf.LogEvents_set(q.answer);
    if (!q.answer) {
        conf.LogEventsAccount_set(false);
        return false;
    }
    return ask_series(conf, {{"Would you like to log each event from a particular user in their own log file "
                              "matching their username on the server?\r\n",
                              &config::LogEventsAccount_set}});
}

bool UseDefaults_prompt(config& conf)
{
    return ask_series(conf, {{"Do you wish to use the default options on server creation when no values are "
                              "entered?\r\n",
                              &config::UseDefaults_set}});
}

confirm_result SetDefaultValue_prompt()
{
    return console_read_confirm("Would you like to set the default option to this value?\r\n");
}

confirm_result SetDefaultValues_prompt()
{
    return console_read_confirm("Would you like to set the default options to these values?\r\n");
}

bool Servers_AutoConnectOnStart_prompt(config& conf)
{
    return ask_all_servers(conf, "Would you like to automatically connect to all servers when the program starts?\r\n",
                           &tt_server::AutoConnectOnStart_set, &config::AutoConnectOnStart_set);
}

bool Servers_AutoConnectOnDisconnect_prompt(config& conf)
{
    return ask_all_servers(conf,
                           "Would you like to automatically reconnect to all servers when the connection is lost?\r\n",
                           &tt_server::AutoConnectOnDisconnect_set, &config::AutoConnectOnDisconnect_set);
}

bool Servers_AutoConnectOnKick_prompt(config& conf)
{
    return ask_all_servers(conf, "Would you like to automatically reconnect to all servers when you are kicked?\r\n",
                           &tt_server::AutoConnectOnKick_set, &config::AutoConnectOnKick_set);
}

bool Servers_DisplayExtendedConnInfo_prompt(config& conf)
{
    return ask_all_servers(conf,
                           "Would you like to display extended connection information from the users on all servers, "
                           "such as their IP address, user id, client name and version, etc?\r\n",
                           &tt_server::DisplayExtendedConnInfo_set, &config::DisplayExtendedConnInfo_set);
}

bool Servers_DisplayStatusUpdates_prompt(config& conf)
{
    return ask_all_servers(conf, "Would you like to receive status updates from the users on all servers?\r\n",
                           &tt_server::DisplayStatusUpdates_set, &config::DisplayStatusUpdates_set);
}

bool Servers_DisplaySubscriptionUpdates_prompt(config& conf)
{
    return ask_all_servers(conf, "Would you like to receive subscription updates from the users on all servers?\r\n",
                           &tt_server::DisplaySubscriptionUpdates_set, &config::DisplaySubscriptionUpdates_set);
}

bool Servers_DisplayEvents_prompt(config& conf)
{
    return ask_all_servers(conf,
                           "Would you like to display events from all servers, even if they aren't selected as the "
                           "active server?\r\n",
                           &tt_server::DisplayEvents_set, &config::DisplayEvents_set);
}

bool Servers_BeepOnCriticalEvents_prompt(config& conf)
{
    return ask_all_servers(conf,
                           "\aWould you like to hear a beep on critical events for all servers like the one just sent "
                           "to the console window?\r\n",
                           &tt_server::BeepOnCriticalEvents_set, &config::BeepOnCriticalEvents_set, 1);
}

// Both questions are answered before a server is touched, so an abort at the second one leaves the
// servers unchanged. An abort at the default question comes after the loop and undoes nothing.
bool Servers_LogInfo_prompt(config& conf)
{
    confirm_result a = console_read_confirm("Would you like to log server events for all servers in log files?\r\n");
    if (a.aborted)
        return true;
    // Filled in only when logging is wanted. Its answer is stored below in either case, so after a
    // no to the first question the default-constructed value is what the servers receive.
    confirm_result b;
    if (a.answer) {
        b = console_read_confirm("Would you like to log each event from a particular user in their own log file "
                                 "matching their username on servers?\r\n");
        if (b.aborted)
            return true;
    }
    for (const auto& s : conf.Servers_read()) {
        s->LogEvents_set(a.answer);
        s->LogEventsAccount_set(b.answer);
    }
    confirm_result d = SetDefaultValues_prompt();
    if (d.aborted)
        return true;
    if (d.answer) {
        conf.LogEvents_set(a.answer);
        conf.LogEventsAccount_set(b.answer);
    }
    return false;
}

// The flags menu starts from the configuration's default, not from the current flags of any
// server, as those can differ from one another.
bool Servers_AutoSubscriptions_prompt(config& conf)
{
    confirm_result q = console_read_confirm("Would you like to set automatic user subscriptions for all servers?\r\n");
    if (q.aborted)
        return true;
    if (!q.answer) {
        console_write("Aborted.");
        return false;
    }
    console_write("Modifying subscriptions for all servers.\r\n" + default_subscriptions_text(conf));
    subscriptions_menu_result menu = teamtalk_flags_subscriptions_menu(conf.AutoSubscriptions_read());
    if (menu.aborted)
        return true;
    const std::int64_t subs = menu.flags;
    if (subs != 0) {
        confirm_result u = console_read_confirm(
            "Would you like to update the subscription settings for available users on connected servers?\r\n");
        if (u.aborted)
            return true;
        console_write("Updating subscriptions in a background task.");
        servers_subscriptions_update(conf, u.answer, subs);
    }
    confirm_result d = SetDefaultValue_prompt();
    if (d.aborted)
        return true;
    if (d.answer)
        conf.AutoSubscriptions_set(subs);
    return false;
}

// Runs in three steps: make sure a global nickname exists, apply one answer to each server, then
// offer that answer as the default. Besides aborts, it also returns true when no nickname is set
// in the end, because there is then nothing to apply.
bool Servers_UseGlobalNickName_prompt(config& conf)
{
    // The nickname as it was on entry, compared at the end to tell whether it was set during this
    // call.
    const std::string g0 = conf.NickName_read();
    if (g0.empty()) {
        confirm_result q = console_read_confirm("No global nickname is currently set. Would you like to set one now?");
        if (q.aborted)
            return true;
        if (!q.answer) {
            console_write("Aborted.");
            return true;
        }
        if (NickName_prompt(conf))
            return true;
    }
    // Read again because the prompt above may have stored a nickname, or may have returned false
    // without one after an empty entry or a refusal.
    const std::string g = conf.NickName_read();
    if (g.empty()) {
        console_write("No global nickname set. Updating all servers cannot be achieved. Aborted.");
        return true;
    }
    confirm_result y =
        console_read_confirm("Would you like to use the global nickname for all servers, currently set to " + g + "?\r\n");
    if (y.aborted)
        return true;
    console_write("Updating nicknames, please wait.");
    std::size_t count = 0;
    std::string details;
    for (const auto& s : conf.Servers_read()) {
        // Null when the server isn't connected or its own user isn't found. Such a server still
        // gets its settings changed below, but it isn't counted and gets no line in the details.
        auto me = s->connected() ? s->User_find_id(s->Uid_read()) : nullptr;
        if (y.answer) {
            // The nickname command is sent only when the name in use differs, and the server
            // counts only if the call succeeds. A server already using the global nickname is thus
            // left out of the total.
            if (me && me->NickName_read() != g && s->cmd_changenick(g))
                ++count;
            s->UseGlobalNickName_set(true);
            s->NickName_set("");
        } else {
            if (me) {
                // The nickname in use now becomes the server's own, so turning the global one off
                // doesn't change how the user appears. It may be empty, which the details report
                // as "no nickname".
                const std::string nick = me->NickName_read();
                s->NickName_set(nick);
                details += s->DisplayName_read() + " using " + (nick.empty() ? "no nickname" : "the nickname " + nick) +
                           ".\r\n";
                ++count;
            }
            s->UseGlobalNickName_set(false);
        }
    }
    // `details` also tells which answer was given: after a no, each counted server adds a line, so
    // it is empty here only after a yes. With one counted server and a yes, the text starts "1
    // server were connected" and ends with the global nickname.
    if (count > 0)
        console_write(plural(count, "server") + " were connected and updated to use " +
                      (details.empty() ? "the global nickname " + g + "."
                                       : "no global nickname. Settings changed detailed below.\r\n" + details));
    // A nickname set during this call came through the nickname prompt, which has already asked
    // whether new servers should use it, so the operator isn't asked about the same default twice.
    if (g != g0)
        return false;
    confirm_result d = SetDefaultValue_prompt();
    if (d.aborted)
        return true;
    if (d.answer)
        conf.UseGlobalNickName_set(y.answer);
    return false;
}
