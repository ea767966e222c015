// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/user_cmds.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/communication_cmds.h"
#include "commands/select.h"
#include "config/config.h"
#include "config/prompts.h"
#include "console/console.h"
#include "console/registry.h"
#include "server/ping.h"
#include "util/tasks.h"
#include "util/text.h"

namespace {

// The number of pings per server, used both for pinging all servers and for one. It is also the
// divisor of the average in cmd_ping, so it must not be zero.
constexpr int kPingTimes = 4;

// Puts a number before a word and adds an "s" unless the number is exactly 1: "1 user", "2 users",
// and also "0 users".
std::string counted(std::size_t n, const char* word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Cuts at every single space, keeping the empty pieces that runs of spaces leave.
std::vector<std::string> split_spaces(const std::string& text)
{
    // The result is never empty: an empty text gives one empty piece, so callers may use front().
    // "away  hi" with two spaces gives "away", "" and "hi", and joining the pieces with single
    // spaces restores the text exactly.
    std::vector<std::string> out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t sp = text.find(' ', pos);
        out.push_back(text.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos));
        if (sp == std::string::npos)
            return out;
        pos = sp + 1;
    }
}

// At most one ping of all servers runs at a time, so repeated commands cannot pile up threads.
std::atomic<bool> ping_all_running{false};

} // namespace

void cmd_nick(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to change nickname. Not connected.");
    if (!s)
        return;
    std::string nick = param;
    const bool typed = !param.empty();
    if (!typed) {
        // A true result means that the prompt wants the command to end. Otherwise the name is read
        // back from the settings, with the global one standing in when the server follows it and
        // has none of its own.
        if (Server_prompt_nickname(s, true))
            return;
        nick = s->NickName_read();
        if (nick.empty() && s->UseGlobalNickName_read() && c)
            nick = c->NickName_read();
    }
    // The comparison is with the name the bot has on the server now, not with the settings.
    // Without a user record for the bot the current name counts as empty.
    const auto me = bot_user(*s);
    if (nick == (me ? me->NickName_read() : "")) {
        console_write("Nicknames are identical. Your nickname is already " + nick + ".");
        return;
    }
    // For a typed name the settings are changed only after this succeeds, so a refused name is not
    // stored.
    if (!s->cmd_changenick(nick)) {
        console_write("Command unsuccessful.");
        return;
    }
    // A name typed here belongs to this server alone, even when it followed the global one.
    if (!s->UseGlobalNickName_read())
        s->NickName_set(nick);
    else if (typed) {
        s->UseGlobalNickName_set(false);
        s->NickName_set(nick);
    }
    if (c)
        c->Write();
    console_write("Command successful. Nickname changed to " + nick);
}

void cmd_status(const std::string& param)
{
    server_ptr s = server_active_check();
    if (!s)
        return;
    // Checked here instead of through server_connected_check because the message depends on
    // whether the status was to be shown or changed.
    if (!s->connected()) {
        console_write(param.empty() ? "Unable to obtain status information. Not connected."
                                    : "Unable to change status. Not connected.");
        return;
    }
    const auto me = bot_user(*s);
    const std::string mode_now = me ? me->StatusMode_read_str() : "";
    const std::string msg_now = me ? me->StatusMsg_read() : "";
    if (param.empty()) {
        if (mode_now.empty() && msg_now.empty())
            console_write("No status information available.");
        else if (msg_now.empty())
            console_write("Current status mode: " + mode_now);
        else
            console_write("Current status mode: " + mode_now + "\r\nCurrent status message: " + msg_now);
        return;
    }
    auto words = split_spaces(param);
    // A leading space leaves the first piece empty, which stands for "online". The text " back
    // soon" thus sets the mode online with the message "back soon".
    std::string mode_word = str_lower(words.front());
    if (mode_word.empty())
        mode_word = "online";
    // Everything after the first space, with repeated spaces kept. A mode without further text
    // gives an empty message, so "away" alone does not carry over the old one.
    const std::string msg = str_join({words.begin() + 1, words.end()}, " ");
    if (mode_word == mode_now && msg == msg_now) {
        console_write("Status unchanged, already set to entered parameters.");
        return;
    }
    std::int64_t mode = 0;
    if (mode_word == "away")
        mode = 1;
    else if (mode_word != "online") {
        console_write("Unrecognized parameter.");
        console_write(commands.HelpText("status"));
        return;
    }
    if (!s->cmd_changestatus(mode, msg)) {
        console_write("Command unsuccessful.");
        return;
    }
    console_write("Command successful.");
    // Shows the status as it is after the change. The empty argument takes the branch that only
    // displays, so this does not call itself again.
    cmd_status("");
}

namespace {

// Everything known about one user, as "who" shows it.
std::string who_text(tt_user& u)
{
    std::string out = "Displaying information for " + u.NickName_log() + "\r\n";
    if (u.NickName_read().empty())
        out += "User has no nickname\r\n";
    const std::string username = u.UserName_read();
    out += username.empty() ? "User has no username.\r\n" : "Username: " + username + "\r\n";
    out += "User type: " + u.UserType_read_str() + "\r\n";
    out += "User ID: " + std::to_string(u.Uid_read()) + "\r\n";
    if (u.Conntime_isSet())
        out += "Connected for " + u.Conntime_read_str() + ".\r\n";
    auto line_if = [&out](const char* label, const std::string& value) {
        if (!value.empty())
            out += label + value + "\r\n";
    };
    line_if("IP: ", u.Ip_read());
    line_if("Client version: ", u.Version_read());
    line_if("Client name: ", u.ClientName_read());
    out += "Current local subscriptions: " + u.Subscriptions_local_read_str() + "\r\n";
    out += "Current remote subscriptions: " + u.Subscriptions_remote_read_str() + "\r\n";
    line_if("Current status mode: ", u.StatusMode_read_str());
    line_if("Status message: ", u.StatusMsg_read());
    if (auto ch = u.Channel_read())
        out += "Currently in channel " + ch->Path_read() + "\r\n";
    return out;
}

} // namespace

void cmd_who(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to obtain user information. Not connected.");
    if (!s)
        return;
    user_pick pick = server_menu_user_or_all(s, param);
    if (pick.aborted)
        return;
    if (pick.all) {
        // Every user the prompt offered, one message each, in id order.
        auto users = s->User_find_all("");
        if (users.empty())
            console_write("No other users are on this server.");
        for (const auto& u : users)
            console_write(who_text(*u));
        return;
    }
    if (pick.unmatched)
        console_write("No user matching " + pick.text + " was found.");
    else if (!pick.user)
        console_write("No user selected. Aborted.");
    else
        console_write(who_text(*pick.user));
}

void cmd_vlist(const std::string&)
{
    server_ptr s = server_connected_check("Unable to obtain user information. Not connected.");
    if (!s)
        return;
    struct entry {
        std::string version;
        std::string shown;
    };
    std::vector<entry> users;
    for (const auto& u : s->Users_sort(s->Uid_read())) {
        std::string shown = u->NickName_log();
        if (std::string client = u->ClientName_read(); !client.empty())
            shown += " (" + client + ")";
        users.push_back({u->Version_read(), std::move(shown)});
    }
    // Oldest first by the numbers; stable, so each group stays in id order.
    std::stable_sort(users.begin(), users.end(),
                     [](const entry& a, const entry& b) { return version_less(a.version, b.version); });
    std::string out = counted(users.size(), "user") + " found.\r\n";
    for (std::size_t i = 0; i < users.size();) {
        std::size_t end = i;
        std::vector<std::string> names;
        while (end < users.size() && users[end].version == users[i].version)
            names.push_back(users[end++].shown);
        out += counted(names.size(), "client") + " running " + users[i].version + ":\r\n" + str_join(names, ", ") +
               "\r\n";
        i = end;
    }
    console_write(out);
}

void cmd_ping(const std::string& param)
{
    if (param.empty()) {
        auto servers = c ? c->Servers_read() : std::vector<server_ptr>{};
        if (servers.empty()) {
            console_write("No servers are available to ping.");
            return;
        }
        // exchange sets the flag and returns its old value in one step, so two callers cannot both
        // see false and start.
        if (ping_all_running.exchange(true)) {
            console_write("Servers are already being pinged.");
            return;
        }
        // Counted as a running task: the program waits for it, and a shutdown ends it quickly,
        // since pings on a closed connection fail at once.
        wg.add();
        try {
            // The thread owns its list of shared pointers, which keeps the servers alive while it
            // runs detached. The lambda is mutable so that the list can be moved out of the
            // capture and released early.
            std::thread([servers = std::move(servers)]() mutable {
                {
                    // Released before the count drops, so nothing of ours outlives the program's wait.
                    auto list = std::move(servers);
                    servers_ping(list, kPingTimes);
                }
                ping_all_running = false;
                wg.done();
            }).detach();
        } catch (const std::system_error&) {
            // If the thread could not be started, its body never runs, so the flag and the task
            // count have to be put back here. Otherwise later pings would be refused and the
            // program would wait for a task that does not exist.
            ping_all_running = false;
            wg.done();
            console_write("Unable to start pinging servers.");
        }
        return;
    }
    auto found = c ? c->Server_find_name(param) : std::vector<server_ptr>{};
    if (found.empty()) {
        console_write("Unable to ping " + param + ". Server doesn't exist.");
        return;
    }
    server_ptr s = found.front();
    if (!s->connected()) {
        console_write("Unable to ping " + param + ". Not connected.");
        return;
    }
    // Printed beforehand because these pings run on the calling thread, one after the other, and
    // the command returns only when they are done.
    console_write("Pinging " + param + ", please wait.");
    using clock_type = std::chrono::steady_clock;
    long long figures[kPingTimes];
    for (long long& f : figures) {
        // The steady clock does not jump when the system time is changed, so the differences
        // cannot become negative.
        const auto t = clock_type::now();
        s->cmd_ping(); // a failed ping still gives its figure
        f = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t).count();
    }
    long long sum = 0;
    for (long long f : figures)
        sum += f;
    // Both are pointers into `figures`, hence the `*` below. The average is a whole number,
    // rounded down: 10, 11, 12 and 12 give the sum 45 and the average 11.
    const auto [lo, hi] = std::minmax_element(std::begin(figures), std::end(figures));
    console_write("Ping complete.\r\nMinimum milliseconds: " + std::to_string(*lo) +
                  "\r\nMaximum milliseconds: " + std::to_string(*hi) + "\r\nAverage milliseconds: " +
                  std::to_string(sum / kPingTimes) + "\r\nTotal milliseconds: " + std::to_string(sum));
}
