// SPDX-License-Identifier: GPL-3.0-or-later
// The administration requests (accounts, server properties and statistics, channels) and the
// reply lines only they bring.
#include "server/tt_server.h"

#include "protocol/codec.h"

namespace {

std::string num(std::int64_t v) { return std::to_string(v); }
std::int64_t int_param(const tt_params& p, std::string_view key) { return teamtalk_param_int(p, key).first; }

// Accounts asked for at once; a server answers a page with at most this many.
constexpr std::int64_t kAccountPage = 100;
// A server that keeps sending full pages (one that ignores the index) is not followed for ever.
constexpr std::size_t kAccountsMax = 100000;

// The default audio codec of a new channel (Opus, 48 kHz, mono), as real servers hand it out.
constexpr std::string_view kChannelCodec = "[3,48000,1,2048,10,1,0,32000,1,0,1920,1]";

// `params` with the default audio codec when they name none.
std::vector<std::string> with_codec(std::vector<std::string> params)
{
    for (std::size_t i = 0; i + 1 < params.size(); i += 2)
        if (params[i] == "audiocodec")
            return params;
    params.insert(params.end(), {"audiocodec", std::string(kChannelCodec)});
    return params;
}

tt_account account_of(const tt_params& p)
{
    tt_account a;
    a.username = std::string(p.text("username"));
    a.password = std::string(p.text("password"));
    a.usertype = int_param(p, "usertype");
    a.userrights = int_param(p, "userrights");
    a.note = std::string(p.text("note"));
    a.initchannel = std::string(p.text("initchannel"));
    if (const std::vector<long long> flood = teamtalk_param_list(p, "cmdflood"); flood.size() >= 2) {
        a.flood_commands = flood[0];
        a.flood_msec = flood[1];
    }
    a.audiocodeclimit = int_param(p, "audiocodeclimit");
    a.lastlogin = int_param(p, "lastlogin");
    return a;
}

tt_server_stats stats_of(const tt_params& p)
{
    tt_server_stats st;
    st.totaltx = int_param(p, "totaltx");
    st.totalrx = int_param(p, "totalrx");
    st.filestx = int_param(p, "filestx");
    st.filesrx = int_param(p, "filesrx");
    st.usersserved = int_param(p, "usersserved");
    st.userspeak = int_param(p, "userspeak");
    st.uptime_msec = int_param(p, "uptime");
    return st;
}

} // namespace

// Kept only for the command that asked; outside a listing the line is dropped unshown, since it
// carries a password.
bool tt_server::on_useraccount(const tt_params& p)
{
    Reply_keep("useraccount", p);
    return false;
}

bool tt_server::on_stats(const tt_params& p)
{
    Reply_keep("stats", p);
    return false;
}

void tt_server::Properties_note(const tt_params& p)
{
    std::lock_guard lock(m_);
    tt_server_properties& pr = properties_;
    if (cmdid_ == 1)
        pr = {}; // the login reply: nothing of an earlier connection holds
    auto take = [&p](std::string_view key, std::int64_t& field) {
        if (auto v = teamtalk_param_int(p, key); v.second)
            field = v.first;
    };
    if (p.contains("servername"))
        pr.name = std::string(p.text("servername"));
    // Only administrators are sent the message as written; others see it filled in.
    if (p.contains("motdraw"))
        pr.motdraw = std::string(p.text("motdraw"));
    else if (p.contains("motd"))
        pr.motdraw = std::string(p.text("motd"));
    take("maxusers", pr.maxusers);
    take("usertimeout", pr.usertimeout);
    take("logindelay", pr.logindelay);
    take("maxloginattempts", pr.maxloginattempts);
    take("maxiplogins", pr.maxiplogins);
    if (auto v = teamtalk_param_int(p, "autosave"); v.second)
        pr.autosave = v.first != 0;
    pr.known = true;
}

bool tt_server::cmd_list_accounts(std::vector<tt_account>& out)
{
    out.clear();
    if (!cmd_can_send("Unable to list accounts."))
        return false;
    std::string first_before; // the first name of the page before
    for (;;) {
        const std::int64_t index = static_cast<std::int64_t>(out.size());
        collect_result c = Send_collect(
            teamtalk_format_cmd("listaccounts", {"index", num(index), "count", num(kAccountPage)}), "useraccount",
            kAccountPage);
        if (!c.sent.ok) {
            Log_write("Failed to list accounts: " + c.sent.error, true);
            return false;
        }
        std::vector<tt_account> page;
        for (const tt_params& line : c.lines)
            page.push_back(account_of(line));
        // A page that starts as the one before did comes from a server that ignores the index.
        if (!page.empty() && index > 0 && page.front().username == first_before)
            return true;
        const std::size_t got = page.size();
        if (!page.empty())
            first_before = page.front().username;
        for (auto& a : page)
            if (out.size() < kAccountsMax)
                out.push_back(std::move(a));
        // A short page is the last; so is a long one, from a server that ignores the count.
        if (got != static_cast<std::size_t>(kAccountPage) || out.size() >= kAccountsMax)
            return true;
    }
}

bool tt_server::cmd_new_account(const tt_account& a)
{
    if (!cmd_can_send("Unable to save account."))
        return false;
    std::vector<std::string> params = {"username", a.username,       "password", a.password,
                                       "usertype", num(a.usertype), "userrights", num(a.userrights),
                                       "note",     a.note};
    if (!a.initchannel.empty())
        params.insert(params.end(), {"initchannel", a.initchannel});
    if (a.flood_commands != 0 || a.flood_msec != 0)
        params.insert(params.end(), {"cmdflood", "[" + num(a.flood_commands) + "," + num(a.flood_msec) + "]"});
    if (a.audiocodeclimit != 0)
        params.insert(params.end(), {"audiocodeclimit", num(a.audiocodeclimit)});
    return Send_reported(teamtalk_format_cmd("newaccount", params), "Failed to save account");
}

bool tt_server::cmd_delete_account(const std::string& username)
{
    if (!cmd_can_send("Unable to delete account."))
        return false;
    return Send_reported(teamtalk_format_cmd("delaccount", {"username", username}), "Failed to delete account");
}

bool tt_server::cmd_query_stats(tt_server_stats& out)
{
    if (!cmd_can_send("Unable to get server statistics."))
        return false;
    collect_result c = Send_collect("querystats", "stats", 1);
    if (!c.sent.ok) {
        Log_write("Failed to get server statistics: " + c.sent.error, true);
        return false;
    }
    out = c.lines.empty() ? tt_server_stats{} : stats_of(c.lines.front());
    return true;
}

bool tt_server::cmd_update_server(const std::vector<std::string>& params)
{
    if (!cmd_can_send("Unable to update server properties."))
        return false;
    return Send_reported(teamtalk_format_cmd("updateserver", params), "Failed to update server properties");
}

bool tt_server::cmd_save_config()
{
    if (!cmd_can_send("Unable to save the server's configuration."))
        return false;
    return Send_reported("saveconfig", "Failed to save the server's configuration");
}

bool tt_server::cmd_make_channel(const std::vector<std::string>& params)
{
    if (!cmd_can_send("Unable to create channel."))
        return false;
    // A server refuses a channel without an audio codec.
    return Send_reported(teamtalk_format_cmd("makechannel", with_codec(params)), "Failed to create channel");
}

bool tt_server::cmd_join_new_channel(const std::vector<std::string>& params)
{
    if (!cmd_can_send("Unable to create channel."))
        return false;
    return Send_reported(teamtalk_format_cmd("join", with_codec(params)), "Failed to create channel");
}

bool tt_server::cmd_update_channel(std::int64_t cid, const std::vector<std::string>& params)
{
    if (!cmd_can_send("Unable to change channel."))
        return false;
    if (!Channel_find_id(cid)) {
        Log_write("Failed to change channel: invalid channel ID.", true);
        return false;
    }
    std::vector<std::string> all = {"chanid", num(cid)};
    all.insert(all.end(), params.begin(), params.end());
    return Send_reported(teamtalk_format_cmd("updatechannel", all), "Failed to change channel");
}

bool tt_server::cmd_remove_channel(std::int64_t cid)
{
    if (!cmd_can_send("Unable to remove channel."))
        return false;
    if (!Channel_find_id(cid)) {
        Log_write("Failed to remove channel: invalid channel ID.", true);
        return false;
    }
    return Send_reported(teamtalk_format_cmd("removechannel", {"chanid", num(cid)}), "Failed to remove channel");
}
