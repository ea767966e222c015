// SPDX-License-Identifier: GPL-3.0-or-later
// The commands a client may send, and the channel moves they share.
#include <algorithm>
#include <chrono>
#include <utility>

#include "world.h"

namespace ttsim {

namespace {

// Carries out client commands against the shared sessions, channels and files. A handler checks
// arguments, rights and targets first and returns an error_result with nothing changed if one
// fails; otherwise it updates the session and sends the resulting lines. Joining, moving, kicking
// and logging out share leave_channel, and joins and moves go on to enter_channel, so the line
// order clients see is set in one place. Who hears about whom is decided by sees() and sees_all(),
// which read the usertype and rights that cmd_login copies into the session. A chanid of 0 means
// the session is in no channel.
constexpr size_t kMaxMessageBytes = 511;
// Covers bit 16 and everything above it, so a request for 0x10001 is refused to an ordinary user
// as a whole, while 0x8 passes.
constexpr long long kInterceptBits = ~0xffffLL; // subscriptions only administrators may take

bool is_admin(const session& s) { return s.usertype == 2; }

bool sees_all(const session& o) { return is_admin(o) || (o.rights & kRightViewAllUsers); }

// Whether `o` is told about `u` in channel `chanid`.
bool sees(const session& o, const session& u, int chanid)
{
    // The test for 0 matters: two users outside any channel both have chanid 0 and would otherwise
    // see each other.
    return o.id == u.id || sees_all(o) || (chanid != 0 && o.chanid == chanid);
}

std::string removeuser_line(const session& u, int chanid)
{
    return "removeuser userid=" + std::to_string(u.id) + " chanid=" + std::to_string(chanid);
}

} // namespace

// Does nothing when u is in no channel, and then first_line is not sent either. Callers that must
// deliver first_line therefore check the channel beforehand or send it themselves.
void world::leave_channel(session& u, const std::string& first_line)
{
    int old = u.chanid;
    if (!old)
        return;
    if (!first_line.empty())
        send(u, first_line);
    send(u, "left chanid=" + std::to_string(old));
    send(u, removeuser_line(u, old));
    for (session* o : logged_in_users())
        if (o != &u && sees(*o, u, old))
            send(*o, removeuser_line(u, old));
    // The channel is cleared only after the lines are out, and before remove_if_temporary, so a
    // member count taken there no longer includes u.
    u.chanid = 0;
    remove_if_temporary(old);
}

// Expects u to have left its former channel and the caller to have done the checks; it only sets
// the channel and sends the lines. The user gets its own lines first, then the members and files,
// and the others are told last.
void world::enter_channel(session& u, int chanid)
{
    u.chanid = chanid;
    send(u, "joined chanid=" + std::to_string(chanid));
    send(u, user_line("adduser", u, u, chanid));
    auto users = logged_in_users();
    // Users who see everyone already got these members at login or as each one joined, so listing
    // them again would repeat them.
    if (!sees_all(u))
        for (session* m : users)
            if (m != &u && m->chanid == chanid)
                send(u, user_line("adduser", *m, u, chanid));
    if (!is_admin(u)) // administrators were given every file at login
        for (const auto& [id, f] : files_)
            if (f.chanid == chanid)
                send(u, addfile_line(f));
    for (session* o : users)
        if (o != &u && sees(*o, u, chanid))
            send(*o, user_line("adduser", u, *o, chanid));
}

void world::log_out(session& u, const std::string& first_line)
{
    // Sent here and not passed to leave_channel, which would drop it for a user who is in no
    // channel.
    if (!first_line.empty())
        send(u, first_line);
    leave_channel(u, "");
    send(u, "loggedout");
    // Must be cleared before the loop below, which has no test for u itself and counts on
    // logged_in_users() leaving it out.
    u.logged_in = false;
    u.subs.clear();
    for (session* o : logged_in_users())
        if (sees_all(*o))
            send(*o, "loggedout userid=" + std::to_string(u.id));
}

void world::send_updateuser(session& u)
{
    for (session* o : logged_in_users())
        if (sees(*o, u, u.chanid))
            send(*o, updateuser_line(u, *o));
}

cmd_result world::cmd_login(session& s, const proto_line& l)
{
    if (s.logged_in)
        return error_result(3001);
    std::string username = l.get_text("username").value_or("");
    std::string password = l.get_text("password").value_or("");
    // Both fields must match, and a missing one counts as empty text. The ban is looked up
    // afterwards, so a banned user with a wrong password gets 2002, not 2005.
    auto acc = std::find_if(accounts_.begin(), accounts_.end(),
                            [&](const account& a) { return a.username == username && a.password == password; });
    if (acc == accounts_.end())
        return error_result(2002);
    if (banned(s, username))
        return error_result(2005);
    s.logged_in = true;
    s.username = username;
    s.nickname = l.get_text("nickname").value_or("");
    s.clientname = l.get_text("clientname").value_or("");
    s.version = l.get_text("version").value_or("");
    s.usertype = acc->admin ? 2 : 1;
    // Rights and flood limits are copied, so later checks read the session and not the account.
    s.rights = acc->effective_rights();
    s.note = acc->note;
    s.flood_count = acc->flood_count;
    s.flood_msec = acc->flood_msec;
    s.flood_ms.clear();
    s.statusmode = 0;
    s.statusmsg.clear();
    s.chanid = 0;
    s.subs.clear();
    note_login();

    line_builder a("accepted");
    a.num("userid", s.id).text("nickname", s.nickname).text("ipaddr", s.ip).text("username", s.username);
    a.text("password", password).num("usertype", s.usertype).num("userrights", s.rights).num("userdata", 0);
    a.text("note", s.note).num("audiocodeclimit", 0).list("cmdflood", {s.flood_count, s.flood_msec}).num("modifiedtime", 0);
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    // Stores the present time and sends the one it replaces: the first login of a username sends
    // 0, the second sends the time of the first.
    a.num("lastlogin", std::exchange(last_login_[username], now.count()));
    send(s, a.str());
    send(s, serverupdate_line(s));
    // Channels go out before any adduser line, so a client knows a channel before it hears who is
    // in it.
    auto chans = channels_in_order();
    for (const channel_info* c : chans)
        send(s, addchannel_line(*c, s));
    if (is_admin(s))
        for (const auto& [id, f] : files_)
            send(s, addfile_line(f));
    auto users = logged_in_users();
    for (session* o : users)
        if (o == &s || sees_all(s))
            send(s, user_line("loggedin", *o, s, 0));
    // Grouping lets the adduser lines follow the channel order of chans. An ordinary user gets
    // none of them, because its own chanid was set to 0 above and sees() then fails for everyone
    // else.
    std::map<int, std::vector<session*>> members; // by channel, each in id order
    for (session* m : users)
        if (m->chanid)
            members[m->chanid].push_back(m);
    for (const channel_info* c : chans)
        if (auto in = members.find(c->id); in != members.end())
            for (session* m : in->second)
                if (sees(s, *m, c->id))
                    send(s, user_line("adduser", *m, s, c->id));
    for (session* o : users)
        if (o != &s && sees_all(*o))
            send(*o, user_line("loggedin", s, *o, 0));
    return {};
}

cmd_result world::cmd_logout(session& s, const proto_line&)
{
    log_out(s, "");
    return {};
}

cmd_result world::cmd_ping(session& s, const proto_line&)
{
    s.last_ping = clock::now(); // nothing else keeps a connection from timing out
    return {};
}

cmd_result world::cmd_join(session& s, const proto_line& l)
{
    auto cid = l.get_int("chanid");
    // A name makes a new channel only when no chanid is given; with both, the chanid decides.
    if (!cid && l.get_text("name"))
        return join_new_channel(s, l);
    if (!cid)
        return error_result(1002, "chanid");
    const channel_info* c = channel(static_cast<int>(*cid));
    if (!c)
        return error_result(3005);
    // Also ensures that the channel left below, which may be removed if temporary, is not the one
    // c points to.
    if (s.chanid == c->id)
        return error_result(3003);
    // A missing password counts as empty and so never matches a protected channel. Administrators
    // skip this check but not the user limit below.
    if (!is_admin(s) && !c->password.empty() && l.get_text("password").value_or("") != c->password)
        return error_result(2001);
    auto members = std::count_if(sessions_.begin(), sessions_.end(), [&](const auto& e) {
        return e.second->logged_in && !e.second->closed && e.second->chanid == c->id;
    });
    // The joining user is not among those counted, so with maxusers 2 the second user gets in and
    // the third gets 2004.
    if (members >= c->maxusers)
        return error_result(2004);
    leave_channel(s, "");
    enter_channel(s, c->id);
    return {};
}

cmd_result world::cmd_leave(session& s, const proto_line&)
{
    if (!s.chanid)
        return error_result(3002);
    leave_channel(s, "");
    return {};
}

cmd_result world::cmd_changenick(session& s, const proto_line& l)
{
    auto nick = l.get_text("nickname");
    if (!nick)
        return error_result(1002, "nickname");
    s.nickname = *nick;
    send_updateuser(s);
    return {};
}

cmd_result world::cmd_changestatus(session& s, const proto_line& l)
{
    auto mode = l.get_int("statusmode");
    if (!mode)
        return error_result(1002, "statusmode");
    s.statusmode = *mode;
    // Leaving out statusmsg clears the former text.
    s.statusmsg = l.get_text("statusmsg").value_or("");
    send_updateuser(s);
    return {};
}

cmd_result world::cmd_message(session& s, const proto_line& l)
{
    auto type = l.get_int("type");
    if (!type)
        return error_result(1002, "type");
    auto content = l.get_text("content");
    if (!content)
        return error_result(1002, "content");
    // Text that is too long is shortened, not refused.
    std::string text = cut_bytes(*content, kMaxMessageBytes);
    long long more = l.get_int("more").value_or(0);
    line_builder b("messagedeliver");
    b.num("type", *type).num("srcuserid", s.id).text("content", text).num("more", more);
    auto users = logged_in_users();
    switch (*type) {
    case 1:
    case 4: {
        auto dest = l.get_int("destuserid");
        if (!dest)
            return error_result(1002, "destuserid");
        session* d = find(static_cast<int>(*dest));
        if (!d || !d->logged_in || d->closed)
            return error_result(3006);
        b.num("destuserid", d->id);
        // The intercept bit is the ordinary bit shifted left by 16: 0x1 becomes 0x10000 and 0x8
        // becomes 0x80000.
        const long long bit = *type == 1 ? 0x1 : 0x8, intercept = *type == 1 ? 0x10000 : 0x80000;
        // A recipient who has not subscribed gets nothing, yet the sender still gets success.
        if (subs_of(*d, s) & bit)
            send(*d, b.str());
        // Leaves out both ends of the conversation, so the recipient does not get the message
        // twice.
        for (session* o : users)
            if (o != d && o != &s && (subs_of(*o, s) & intercept))
                send(*o, b.str());
        return {};
    }
    case 2: {
        auto cid = l.get_int("chanid");
        if (!cid)
            return error_result(1002, "chanid");
        const channel_info* c = channel(static_cast<int>(*cid));
        if (!c)
            return error_result(3005);
        if (s.chanid != c->id && !is_admin(s))
            return error_result(2006);
        b.num("chanid", c->id);
        // Members need the ordinary bit and outsiders the intercept bit. The sender is not
        // skipped, so it gets its own message back if it subscribes to itself.
        for (session* o : users)
            if (o->chanid == c->id ? (subs_of(*o, s) & 0x2) : (subs_of(*o, s) & 0x20000))
                send(*o, b.str());
        return {};
    }
    case 3:
        if (!is_admin(s) && !(s.rights & kRightBroadcast))
            return error_result(2006);
        for (session* o : users)
            if (subs_of(*o, s) & 0x4)
                send(*o, b.str());
        return {};
    default:
        return error_result(1002, "type");
    }
}

cmd_result world::cmd_moveuser(session& s, const proto_line& l)
{
    auto uid = l.get_int("userid");
    if (!uid)
        return error_result(1002, "userid");
    auto cid = l.get_int("chanid");
    if (!cid)
        return error_result(1002, "chanid");
    if (!is_admin(s) && !(s.rights & kRightMoveUsers))
        return error_result(2006);
    session* u = find(static_cast<int>(*uid));
    if (!u || !u->logged_in || u->closed)
        return error_result(3006);
    const channel_info* c = channel(static_cast<int>(*cid));
    if (!c)
        return error_result(3005);
    if (u->chanid == c->id)
        return error_result(3003);
    leave_channel(*u, ""); // a move needs no channel password
    enter_channel(*u, c->id);
    return {};
}

cmd_result world::cmd_kick(session& s, const proto_line& l)
{
    auto uid = l.get_int("userid");
    if (!uid)
        return error_result(1002, "userid");
    int cid = static_cast<int>(l.get_int("chanid").value_or(0));
    const channel_info* c = cid ? channel(cid) : nullptr;
    // Operators are listed by session id, and the status counts only for the channel named in the
    // command; a kick from the server needs more.
    bool op = c && std::find(c->operators.begin(), c->operators.end(), s.id) != c->operators.end();
    // Comes before the target checks, so someone without rights who names an unknown channel gets
    // 2006, not 3005.
    if (!is_admin(s) && !(s.rights & kRightKick) && !op)
        return error_result(2006);
    session* u = find(static_cast<int>(*uid));
    if (!u || !u->logged_in || u->closed)
        return error_result(3006);
    if (cid && !c)
        return error_result(3005);
    if (cid && u->chanid != cid)
        return error_result(3006);
    // With a channel the target only leaves it and stays logged in; without one, or with 0, it is
    // logged out.
    if (cid)
        leave_channel(*u, "kicked kickerid=" + std::to_string(s.id) + " chanid=" + std::to_string(cid));
    else
        log_out(*u, "kicked kickerid=" + std::to_string(s.id));
    return {};
}

// The same kick without a client behind it: no rights are checked, and the kicker is given as 0.
cmd_result world::server_kick(session& u, int chanid)
{
    if (!u.logged_in || u.closed)
        return error_result(3006);
    if (chanid && u.chanid != chanid)
        return error_result(3006);
    if (chanid)
        leave_channel(u, "kicked kickerid=0 chanid=" + std::to_string(chanid));
    else
        log_out(u, "kicked kickerid=0");
    return {};
}

cmd_result world::cmd_subscribe(session& s, const proto_line& l) { return change_subs(s, l, true); }

cmd_result world::cmd_unsubscribe(session& s, const proto_line& l) { return change_subs(s, l, false); }

cmd_result world::change_subs(session& s, const proto_line& l, bool add)
{
    auto uid = l.get_int("userid");
    if (!uid)
        return error_result(1002, "userid");
    auto bits = l.get_int("sublocal");
    if (!bits)
        return error_result(1002, "sublocal");
    if ((*bits & kInterceptBits) && !is_admin(s))
        return error_result(2006);
    session* u = find(static_cast<int>(*uid));
    if (!u || !u->logged_in || u->closed)
        return error_result(3006);
    // Starts from the subscriptions in force. With cur 0x7 and bits 0x2, adding leaves 0x7 and
    // removing gives 0x5.
    long long cur = subs_of(s, *u);
    s.subs[u->id] = add ? (cur | *bits) : (cur & ~*bits);
    // Both sides are told, even when nothing changed.
    send(s, updateuser_line(*u, s));
    if (u != &s)
        send(*u, updateuser_line(s, *u));
    return {};
}

cmd_result world::cmd_admin_only(session& s, const proto_line&)
{
    // Handles no command itself: administrators get 1001, and everyone else is refused with 2006.
    return error_result(is_admin(s) ? 1001 : 2006);
}

} // namespace ttsim
