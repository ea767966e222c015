// SPDX-License-Identifier: GPL-3.0-or-later
// Administration as the real server answers it: accounts with paging, server properties and
// statistics, saving the configuration, and making, changing and removing channels.
#include <algorithm>

#include "server_impl.h"
#include "world.h"

namespace ttsim {

namespace {

// Answers the administrative commands of the simulated server and makes the channels that a join
// by name asks for. add_admin_commands puts the handlers into the command table; a handler checks
// the caller's rights first, then the parameters, and only then changes the world, so a refused
// command leaves no trace. An empty cmd_result means success. The world methods here take no lock
// themselves, while the server accessors at the end lock p_->m before they touch the world.
constexpr const char* kAudioCodec = "[3,48000,1,2048,10,1,0,32000,1,0,1920,1]";
constexpr long long kRightTemporaryChannels = 0x4;
constexpr long long kRightModifyChannels = 0x8;
constexpr long long kRightServerProperties = 0x800;

bool is_admin(const session& s) { return s.usertype == 2; }
// An administrator passes whatever the rights mask holds; for others one shared bit is enough, so
// rights 0xC pass for 0x8 but not for 0x800.
bool may(const session& s, long long right) { return is_admin(s) || (s.rights & right); }

// Texts the real server sends; 3004 was not recorded and is our wording.
cmd_result admin_error(long long number)
{
    cmd_result r;
    r.error = number;
    if (number == 1004)
        r.message = "Audio codec is not supported by the server";
    else if (number == 3004)
        r.message = "Channel already exists";
    else if (number == 3010)
        r.message = "User account not found";
    else
        return error_result(number);
    return r;
}

} // namespace

void world::add_admin_commands(std::map<std::string, command_entry, std::less<>>& t)
{
    const std::pair<const char*, handler> rows[] = {
        {"listaccounts", &world::cmd_listaccounts}, {"newaccount", &world::cmd_newaccount},
        {"delaccount", &world::cmd_delaccount},     {"querystats", &world::cmd_querystats},
        {"updateserver", &world::cmd_updateserver}, {"saveconfig", &world::cmd_saveconfig},
        {"makechannel", &world::cmd_makechannel},   {"updatechannel", &world::cmd_updatechannel},
        {"removechannel", &world::cmd_removechannel},
    };
    // insert_or_assign replaces a handler already stored under the same word, so the rows here win
    // over earlier ones.
    for (const auto& [word, fn] : rows)
        t.insert_or_assign(word, command_entry{fn, true});
}

// Called once the user counts as logged in.
void world::note_login()
{
    // Counts logins, not people: a user who logs in twice adds two.
    ++users_served_;
    // Closed sessions can still be in the map, so logged_in alone would count too many. The
    // newcomer is included: a third user online raises a peak of 2 to 3.
    const auto online = std::count_if(sessions_.begin(), sessions_.end(),
                                      [](const auto& e) { return e.second->logged_in && !e.second->closed; });
    users_peak_ = std::max<long long>(users_peak_, static_cast<long long>(online));
}

// Builds one account line. It sends the effective rights rather than the stored mask, leaves
// initchannel out when it is empty, and gives lastlogin as 0 for a name with no recorded login.
std::string world::account_line(const char* word, const account& a) const
{
    line_builder b(word);
    b.text("username", a.username).text("password", a.password).num("usertype", a.admin ? 2 : 1);
    b.num("userrights", a.effective_rights()).num("userdata", 0).text("note", a.note);
    if (!a.initchannel.empty())
        b.text("initchannel", a.initchannel);
    b.num("audiocodeclimit", 0);
    b.list("cmdflood", {a.flood_count, a.flood_msec});
    auto last = last_login_.find(a.username);
    b.num("modifiedtime", 0).num("lastlogin", last == last_login_.end() ? 0 : last->second);
    return b.str();
}

cmd_result world::cmd_listaccounts(session& s, const proto_line& l)
{
    if (!is_admin(s))
        return error_result(2006);
    // Paging: a negative index starts at 0, and without a count the rest of the list is sent. With
    // 5 accounts, index 3 and count 10 send entries 3 and 4; an index past the end sends nothing
    // and still succeeds.
    const long long index = std::max<long long>(0, l.get_int("index").value_or(0));
    const long long count = l.get_int("count").value_or(static_cast<long long>(accounts_.size()));
    for (long long i = index; i < static_cast<long long>(accounts_.size()) && i < index + count; ++i)
        send(s, account_line("useraccount", accounts_[static_cast<size_t>(i)]));
    return {};
}

cmd_result world::cmd_newaccount(session& s, const proto_line& l)
{
    if (!is_admin(s))
        return error_result(2006);
    auto name = l.get_text("username");
    if (!name)
        return error_result(1002, "username");
    account a;
    a.username = *name;
    a.password = l.get_text("password").value_or("");
    a.admin = l.get_int("usertype").value_or(1) == 2;
    // The default rights depend on the account type, so usertype has to be read first.
    a.rights = l.get_int("userrights").value_or(a.admin ? kAdminRights : kDefaultUserRights);
    a.note = l.get_text("note").value_or("");
    a.initchannel = l.get_text("initchannel").value_or("");
    // A cmdflood that is not exactly two numbers is ignored, and the account keeps its default
    // limits.
    if (const auto flood = l.get_list("cmdflood"); flood && flood->size() == 2) {
        a.flood_count = (*flood)[0];
        a.flood_msec = (*flood)[1];
    }
    add_account(a); // an existing name is changed, as on the real server
    return {};
}

cmd_result world::cmd_delaccount(session& s, const proto_line& l)
{
    if (!is_admin(s))
        return error_result(2006);
    auto name = l.get_text("username");
    if (!name)
        return error_result(1002, "username");
    // The name must match exactly, case included. Only the account entry is erased; sessions
    // logged in under it are not touched here.
    auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const account& a) { return a.username == *name; });
    if (it == accounts_.end())
        return admin_error(3010);
    accounts_.erase(it);
    return {};
}

cmd_result world::cmd_querystats(session& s, const proto_line&)
{
    if (!is_admin(s))
        return error_result(2006);
    // Uptime is in milliseconds, counted from started_. The traffic figures are whatever
    // server::set_traffic last stored, and the media counters are fixed at 0.
    const auto up = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - started_).count();
    line_builder b("stats");
    b.num("totaltx", traffic_now.totaltx).num("totalrx", traffic_now.totalrx);
    for (const char* k : {"voicetx", "voicerx", "videocaptx", "videocaprx", "mediafiletx", "mediafilerx",
                          "desktoptx", "desktoprx"})
        b.num(k, 0);
    b.num("usersserved", users_served_).num("userspeak", users_peak_);
    b.num("filestx", traffic_now.filestx).num("filesrx", traffic_now.filesrx).num("uptime", up);
    send(s, b.str());
    return {};
}

cmd_result world::cmd_updateserver(session& s, const proto_line& l)
{
    if (!may(s, kRightServerProperties))
        return error_result(2006);
    // Works on a copy, so keys absent from the line keep their present value and update_settings
    // gets the complete set in one go.
    server_settings st = settings;
    if (auto v = l.get_text("servername"))
        st.name = *v;
    if (auto v = l.get_text("motdraw"))
        st.motd = *v;
    auto number = [&](const char* key, long long& field) {
        if (auto v = l.get_int(key))
            field = *v;
    };
    number("maxusers", st.maxusers);
    number("usertimeout", st.usertimeout);
    number("logindelay", st.logindelay);
    number("maxloginattempts", st.maxloginattempts);
    number("maxiplogins", st.maxiplogins);
    if (auto v = l.get_int("autosave"))
        st.autosave = *v != 0;
    update_settings(st); // every user is sent the new serverupdate
    return {};
}

cmd_result world::cmd_saveconfig(session& s, const proto_line&)
{
    if (!may(s, kRightServerProperties))
        return error_result(2006);
    // Nothing is written to disk; the request is only counted, and server::config_saves reads the
    // count.
    ++config_saves;
    return {};
}

// The channel that "makechannel" or a "join" with a name asks for, checked as the server does.
cmd_result world::channel_asked(const proto_line& l, new_channel& c) const
{
    // The order of these checks decides which error a line with several mistakes gets: parent id
    // given, name, codec, parent exists, name free.
    auto parent = l.get_int("parentid");
    if (!parent)
        return error_result(1002, "parentid");
    const std::string name = l.get_text("name").value_or("");
    // A slash separates the parts of a path, so a name containing one would stand for a deeper
    // channel.
    if (name.empty() || name.find('/') != std::string::npos)
        return error_result(1002, "name");
    // Only the presence of the codec is checked, not its value.
    if (!l.find("audiocodec"))
        return admin_error(1004);
    const channel_info* p = channel(static_cast<int>(*parent));
    if (!p)
        return error_result(3005);
    // Channel paths end in a slash, so parent "/Lobby/" and name "Games" give "/Lobby/Games/".
    c.path = p->path + name + "/";
    if (find_channel(c.path))
        return admin_error(3004);
    c.topic = l.get_text("topic").value_or("");
    c.password = l.get_text("password").value_or("");
    c.audiocfg = {0, 0}; // what the real server says of a channel made without it
    return {};
}

cmd_result world::cmd_makechannel(session& s, const proto_line& l)
{
    if (!may(s, kRightModifyChannels))
        return error_result(2006);
    new_channel c;
    if (cmd_result r = channel_asked(l, c); !r.ok())
        return r;
    c.maxusers = l.get_int("maxusers").value_or(1000);
    c.type = l.get_int("type").value_or(0);
    add_channel(c);
    return {};
}

// Makes a channel for a join that names one. Either channel right is enough here, while
// cmd_makechannel insists on the right to modify channels.
cmd_result world::join_new_channel(session& s, const proto_line& l)
{
    if (!may(s, kRightTemporaryChannels) && !may(s, kRightModifyChannels))
        return error_result(2006);
    new_channel c;
    if (cmd_result r = channel_asked(l, c); !r.ok())
        return r;
    // With the low bit clear, remove_if_temporary may remove the channel once nobody is in it.
    c.type = 0;
    const int id = add_channel(c);
    // The channel already exists when the user leaves the old one, and a user is in one channel at
    // a time, so leaving comes before entering.
    leave_channel(s, "");
    enter_channel(s, id);
    // Its maker becomes its operator, and everyone is told.
    channel_info& made = channels_[id];
    made.operators = {s.id};
    // The line is built anew for each receiver because updatechannel_line takes the receiver into
    // account.
    for (session* o : logged_in_users())
        send(*o, updatechannel_line(made, *o));
    return {};
}

cmd_result world::cmd_updatechannel(session& s, const proto_line& l)
{
    if (!may(s, kRightModifyChannels))
        return error_result(2006);
    auto cid = l.get_int("chanid");
    if (!cid)
        return error_result(1002, "chanid");
    const channel_info* cur = channel(static_cast<int>(*cid));
    if (!cur)
        return error_result(3005);
    // Starts from the current channel, so a line with only a topic changes only the topic. Nothing
    // is stored until update_channel accepts the copy.
    channel_info c = *cur;
    c.name = l.get_text("name").value_or(c.name);
    c.topic = l.get_text("topic").value_or(c.topic);
    c.password = l.get_text("password").value_or(c.password);
    c.maxusers = l.get_int("maxusers").value_or(c.maxusers);
    c.type = l.get_int("type").value_or(c.type);
    if (!update_channel(c))
        return admin_error(3004);
    return {};
}

cmd_result world::cmd_removechannel(session& s, const proto_line& l)
{
    if (!may(s, kRightModifyChannels))
        return error_result(2006);
    auto cid = l.get_int("chanid");
    if (!cid)
        return error_result(1002, "chanid");
    // Channel 1 can't be removed, and the client gets the same answer as for an unknown channel.
    if (!channel(static_cast<int>(*cid)) || *cid == 1)
        return error_result(3005);
    remove_channel(static_cast<int>(*cid));
    return {};
}

void world::remove_if_temporary(int chanid)
{
    const channel_info* c = channel(chanid);
    // The low type bit marks a channel that stays when empty: type 1 or 3 stays, 0 or 2 may go.
    // Nothing is removed while removing_ is set.
    if (!c || c->id == 1 || (c->type & 1) || removing_)
        return;
    // One logged-in user inside is enough to keep the channel.
    for (session* u : logged_in_users())
        if (u->chanid == chanid)
            return;
    remove_channel(chanid);
}

std::vector<account> server::accounts() const
{
    std::lock_guard lock(p_->m);
    return p_->w.accounts();
}

void server::set_traffic(const traffic& t)
{
    std::lock_guard lock(p_->m);
    p_->w.traffic_now = t;
}

int server::config_saves() const
{
    std::lock_guard lock(p_->m);
    return p_->w.config_saves;
}

} // namespace ttsim
