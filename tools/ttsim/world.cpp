// SPDX-License-Identifier: GPL-3.0-or-later
#include "world.h"

#include <algorithm>

namespace ttsim {

namespace {

constexpr const char* kAudioCodec = "[3,48000,1,2048,10,1,0,32000,1,0,1920,1]";
constexpr long long kSelfSubs = 271;  // what the real server reports between a user and itself
constexpr long long kOtherSubs = 383; // and between two users by default

struct error_text {
    long long number;
    const char* message;
};
// Texts as the real server sends them; 2004, 3003 and those of files were not recorded and are our wording.
constexpr error_text kErrors[] = {
    {1000, "Syntax error in command"},
    {1001, "Command not recognized"},
    {1002, "Command is missing a parameter"},
    {2001, "Incorrect channel password"},
    {2002, "Invalid user account"},
    {2005, "Banned from server"},
    {2004, "Maximum number of users in channel exceeded"},
    {2006, "Command not authorized"},
    {3000, "Not logged in"},
    {3001, "Already logged in"},
    {3002, "Not in channel"},
    {3003, "Already in channel"},
    {3005, "Channel not found"},
    {3006, "User not found"},
    {3007, "Ban no found"},
    {2014, "Commands are issued too fast. Flood protection."},
    // Of file transfers; not recorded, our wording.
    {3008, "File transfer not found"},
    {3011, "File not found"},
    {3012, "File already exists"},
    {3013, "Disk quota exceeded"},
};

} // namespace

// Looks the text up by number in kErrors. A number that is not in the table still makes an error,
// since handle_line tests the number and not the message; the text then stays as cmd_result starts
// it.
cmd_result error_result(long long number, std::string param)
{
    cmd_result r;
    r.error = number;
    r.param = std::move(param);
    for (const auto& e : kErrors)
        if (e.number == number)
            r.message = e.message;
    return r;
}

// The order of the tests is the precedence: a value set explicitly wins even when it is 0 and even
// for an admin, then the admin flag, and last the default rights plus one bit for each may_ flag
// that is set. For an admin the may_ flags change nothing.
long long account::effective_rights() const
{
    if (rights)
        return *rights;
    if (admin)
        return kAdminRights;
    long long r = kDefaultUserRights;
    if (may_broadcast)
        r |= kRightBroadcast;
    if (may_move)
        r |= kRightMoveUsers;
    if (may_kick)
        r |= kRightKick;
    return r;
}

world::world()
{
    // The root takes id 1, as next_channel_ starts there. channels_in_order, path_of,
    // update_channel and remove_channel all rely on that number, so the root has to be the first
    // channel made.
    channel_info root;
    root.id = next_channel_++;
    root.path = "/";
    channels_[root.id] = root;
}

// Creates the session and queues its welcome line. The returned reference stays good while the
// entry is in sessions_: the map owns the session through a pointer, so later insertions do not
// move it.
session& world::open_session(bool scripted, std::string ip)
{
    auto s = std::make_unique<session>();
    s->id = next_user_++;
    s->scripted = scripted;
    // Scripted sessions answer whatever answer_new says. For the others the flag is read once
    // here, so changing answer_new later affects new connections and not this one.
    s->answering = scripted || answer_new;
    s->ip = std::move(ip);
    s->last_ping = clock::now();
    // Taken before the move below, which leaves s null.
    session& ref = *s;
    sessions_[ref.id] = std::move(s);
    line_builder b("teamtalk");
    b.num("userid", ref.id);
    if (!settings.name.empty())
        b.text("servername", settings.name);
    b.num("maxusers", settings.maxusers).num("maxiplogins", settings.maxiplogins).num("usertimeout", settings.usertimeout);
    b.text("protocol", "5.14");
    send(ref, b.str());
    return ref;
}

session* world::find(int id)
{
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second.get();
}

const session* world::find(int id) const
{
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : it->second.get();
}

void world::send(session& s, std::string line)
{
    // A muted or stalled session loses the line for good; nothing is kept for later. The command
    // handlers still run and change the state, just without a visible answer.
    if (s.closed || !s.answering || s.stalled)
        return;
    send_raw(s, std::move(line) + "\r\n");
}

void world::send_raw(session& s, std::string bytes)
{
    if (s.closed)
        return;
    // Without a socket there is nothing to wait for, so the bytes count as written at once. Other
    // sessions queue them, and out_bytes grows by the same amount to keep the total of what is
    // waiting.
    if (s.scripted) {
        written(s, std::move(bytes));
        return;
    }
    s.out_bytes += bytes.size();
    s.out.push_back(std::move(bytes));
}

void world::written(session& s, std::string bytes)
{
    if (s.lines_ahead == 0)
        return; // a download's bytes are not lines
    // Counts down to the first raw bytes. With lines_ahead at 2, two calls log a line each and
    // bring it to 0, and from the third call on the test above returns early. At -1 there is no
    // countdown and everything is logged as lines.
    if (s.lines_ahead > 0)
        --s.lines_ahead;
    // CR LF is tested first; the LF test alone would leave the CR in the log.
    if (bytes.ends_with("\r\n"))
        bytes.resize(bytes.size() - 2);
    else if (bytes.ends_with('\n'))
        bytes.pop_back();
    // Pairs with the increment in handle_line, which happens only when stall_after is positive.
    // The check against 0 keeps "end" lines of commands that were not counted from taking the
    // number below zero.
    if (s.unanswered > 0 && bytes.starts_with("end id="))
        --s.unanswered;
    if (trace)
        trace(s.id, 'S', bytes);
    s.to_log.push_back(std::move(bytes));
}

void world::send_error(session& s, const cmd_result& r)
{
    line_builder b("error");
    b.num("number", r.error).text("message", r.message);
    if (!r.param.empty())
        b.text("param", r.param);
    send(s, b.str());
}

const std::map<std::string, world::command_entry, std::less<>>& world::commands()
{
    // Built on the first call and shared by all worlds from then on; it holds member function
    // pointers and no state of any one world.
    static const auto table = [] {
        std::map<std::string, command_entry, std::less<>> t = {
            {"login", {&world::cmd_login, false}},
            {"logout", {&world::cmd_logout, true}},
            {"ping", {&world::cmd_ping, false}},
            {"join", {&world::cmd_join, true}},
            {"leave", {&world::cmd_leave, true}},
            {"changenick", {&world::cmd_changenick, true}},
            {"changestatus", {&world::cmd_changestatus, true}},
            {"message", {&world::cmd_message, true}},
            {"moveuser", {&world::cmd_moveuser, true}},
            {"kick", {&world::cmd_kick, true}},
            {"subscribe", {&world::cmd_subscribe, true}},
            {"unsubscribe", {&world::cmd_unsubscribe, true}},
            {"regsendfile", {&world::cmd_regsendfile, true}},
            {"regrecvfile", {&world::cmd_regrecvfile, true}},
            {"deletefile", {&world::cmd_deletefile, true}},
        };
        // Has to run before the loop of refusals: emplace leaves an existing entry alone, so a
        // command registered here keeps its handler even if its name is in that list.
        add_moderation_commands(t);
        // Administration that ttsim does not offer: refused to others as the real server does.
        for (const char* c : {"listaccounts", "newaccount", "delaccount", "querystats", "listbans", "ban", "unban",
                              "updateserver", "makechannel", "updatechannel", "removechannel", "saveconfig"})
            t.emplace(c, command_entry{&world::cmd_admin_only, true});
        // Runs last, when the refusals are already in the map. A handler put in here must be
        // assigned over the old entry, since emplace would leave the refusal in place.
        add_admin_commands(t);
        return t;
    }();
    return table;
}

// Runs one line through logging, parsing, the special cases and the command table. The result is
// both sent and returned, so a caller can see it even when send dropped the answer. An empty
// result also comes back for quit, for transfer lines and for sessions that do not answer.
cmd_result world::handle_line(session& s, std::string_view raw)
{
    if (!raw.empty() && raw.back() == '\r')
        raw.remove_suffix(1);
    // Logged and traced before the checks below, so lines sent to a mute or closed session can
    // still be seen.
    s.from_log.emplace_back(raw);
    if (trace)
        trace(s.id, 'C', raw);
    if (!s.answering || s.closed)
        return {};
    proto_line l;
    // Syntax errors and empty lines are answered without begin/end, even with an id.
    if (!parse_line(raw, l)) {
        cmd_result r = error_result(1000);
        send_error(s, r);
        return r;
    }
    if (l.cmd.empty()) {
        cmd_result r = error_result(1001);
        send_error(s, r);
        return r;
    }
    // Handled ahead of the table, so it works without a login, is not counted by the flood limit
    // and gets no reply.
    if (l.cmd == "quit") {
        disconnect(s, close_mode::graceful);
        return {};
    }
    if (transfer_line(s, l)) // answered without begin, ok and end
        return {};
    // A missing id and id=0 are the same: the answer then has no begin and end around it, and the
    // command does not count towards a stall.
    long long id = l.get_int("id").value_or(0);
    // With stall_after at 3, a fourth numbered command arriving while three "end" lines are
    // unwritten makes 4 > 3 and stalls the session. This comes before "begin" is sent, so the
    // fourth command gets no line at all, though its handler still runs. A scripted session writes
    // each "end" at once, so its count falls back to 0 after each command.
    if (id && settings.stall_after > 0 && ++s.unanswered > settings.stall_after)
        s.stalled = true;
    if (id)
        send(s, "begin id=" + std::to_string(id));
    cmd_result r;
    auto it = commands().find(l.cmd);
    // Flooding is tested first, so unknown commands use up the allowance too, while those sent
    // before login do not. The call also records the command, so it must be made once per line.
    if (s.logged_in && flooded(s))
        r = error_result(2014);
    else if (it == commands().end())
        r = error_result(1001);
    else if (it->second.needs_login && !s.logged_in)
        r = error_result(3000);
    else
        r = (this->*it->second.fn)(s, l);
    if (r.error)
        send_error(s, r);
    else
        send(s, l.cmd == "ping" ? "pong" : "ok");
    if (id)
        send(s, "end id=" + std::to_string(id));
    return r;
}

// A sliding window over the times of accepted commands. With flood_count 2 and flood_msec 1000,
// commands at 0 and 400 pass and one at 900 is refused; at 1000 the entry from 0 has expired and
// the command passes. Refused commands are not recorded, so repeating them does not prolong the
// wait. A count or span of 0 or less turns the limit off.
bool world::flooded(session& s)
{
    if (s.flood_count <= 0 || s.flood_msec <= 0)
        return false;
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock::now().time_since_epoch()).count();
    while (!s.flood_ms.empty() && s.flood_ms.front() <= now - s.flood_msec)
        s.flood_ms.pop_front();
    // Comes before the limit test, so further commands of a millisecond already recorded pass even
    // when the window is full.
    if (!s.flood_ms.empty() && s.flood_ms.back() == now)
        return false;
    if (static_cast<long long>(s.flood_ms.size()) >= s.flood_count)
        return true;
    s.flood_ms.push_back(now);
    return false;
}

// May be called again on a closed session without effect. The session stays in sessions_; this
// only marks it, empties its queue and tells the others.
void world::disconnect(session& s, close_mode mode)
{
    if (s.closed)
        return;
    // Set before the notices go out: send then drops anything for this session, and
    // logged_in_users leaves it out.
    s.closed = true;
    s.closing = mode;
    s.out.clear();
    s.out_off = 0;
    s.out_bytes = 0;
    if (!s.logged_in)
        return;
    s.logged_in = false;
    for (session* o : logged_in_users()) {
        bool sees_all = o->usertype == 2 || (o->rights & kRightViewAllUsers);
        // Users in the same channel learn that it left the channel. Those who see all users get
        // that line too and then the logout, in this order; a user who was in no channel causes
        // only the logout line.
        if (s.chanid && (sees_all || o->chanid == s.chanid))
            send(*o, "removeuser userid=" + std::to_string(s.id) + " chanid=" + std::to_string(s.chanid));
        if (sees_all)
            send(*o, "loggedout userid=" + std::to_string(s.id));
    }
    // Cleared last, because the loop above still needs the channel for its lines.
    s.chanid = 0;
}

// A snapshot in id order. The pointers belong to sessions_ and must not be kept past the removal
// of a session.
std::vector<session*> world::logged_in_users()
{
    std::vector<session*> out;
    for (auto& [id, s] : sessions_)
        if (s->logged_in && !s->closed)
            out.push_back(s.get());
    return out;
}

std::vector<const channel_info*> world::channels_in_order() const
{
    // Breadth first from the root, children by id: the order the real server lists them in.
    std::map<int, std::vector<const channel_info*>> children; // channels_ is in id order
    // A channel that is its own parent is left out, as the loop below would otherwise append it
    // for ever.
    for (const auto& [id, c] : channels_)
        if (c.parent != id)
            children[c.parent].push_back(&c);
    std::vector<const channel_info*> out;
    if (auto it = channels_.find(1); it != channels_.end())
        out.push_back(&it->second);
    // The list is its own queue: children are appended while it is being walked, which is why it
    // goes by index, since an insertion can invalidate iterators. With 2 and 3 under the root and
    // 4 under 2 the result is 1, 2, 3, 4.
    for (size_t i = 0; i < out.size(); ++i)
        if (auto kids = children.find(out[i]->id); kids != children.end())
            out.insert(out.end(), kids->second.begin(), kids->second.end());
    return out;
}

// Climbs from the channel to the root and puts each name right after the leading slash. For "b"
// inside "a" the path grows from "/" to "/b/" to "/a/b/". The root and an unknown id both give
// "/", and the guard ends the walk should the parents ever form a loop.
std::string world::path_of(int id) const
{
    std::string path = "/";
    for (int guard = 0; id > 1 && guard < 1000; ++guard) {
        auto it = channels_.find(id);
        if (it == channels_.end())
            break;
        path.insert(1, it->second.name + "/");
        id = it->second.parent;
    }
    return path;
}

std::string world::motd_expanded()
{
    std::string m = settings.motd;
    const std::string count = std::to_string(logged_in_users().size());
    // The 7 is the length of "%users%". The search goes on behind the inserted number, so each
    // placeholder is replaced once.
    for (size_t p = m.find("%users%"); p != std::string::npos; p = m.find("%users%", p + count.size()))
        m.replace(p, 7, count);
    return m;
}

// Has a direction: it is what the observer receives from the subject. A stored value wins, even 0;
// without one the default depends on whether both are the same user.
long long world::subs_of(const session& observer, const session& subject) const
{
    auto it = observer.subs.find(subject.id);
    if (it != observer.subs.end())
        return it->second;
    return observer.id == subject.id ? kSelfSubs : kOtherSubs;
}

std::string world::user_line(const char* word, const session& u, const session& observer, int chanid) const
{
    line_builder b(word);
    b.num("userid", u.id).text("nickname", u.nickname).text("username", u.username);
    // The address is shown to admins (usertype 2) and to the user itself; for others the field is
    // missing.
    if (observer.usertype == 2 || observer.id == u.id)
        b.text("ipaddr", u.ip);
    if (chanid)
        b.num("chanid", chanid);
    b.num("statusmode", u.statusmode);
    if (!u.statusmsg.empty())
        b.text("statusmsg", u.statusmsg);
    b.text("version", u.version).num("packetprotocol", 0).num("usertype", u.usertype);
    // The same pair read both ways. If A has set its subscription to B to 1, the line about B that
    // A gets says sublocal=1, and the line about A that B gets says subpeer=1.
    b.num("sublocal", subs_of(observer, u)).num("subpeer", subs_of(u, observer)).num("userdata", 0);
    if (!u.clientname.empty())
        b.text("clientname", u.clientname);
    return b.str();
}

std::string world::updateuser_line(const session& u, const session& observer) const
{
    line_builder b("updateuser");
    // Unlike in user_line, an empty status text is sent as well, so that clearing it reaches the
    // others.
    b.num("userid", u.id).text("nickname", u.nickname).num("statusmode", u.statusmode).text("statusmsg", u.statusmsg);
    b.num("sublocal", subs_of(observer, u)).num("subpeer", subs_of(u, observer));
    return b.str();
}

std::string world::serverupdate_line(const session& observer)
{
    line_builder b("serverupdate");
    if (!settings.name.empty())
        b.text("servername", settings.name);
    b.num("maxusers", settings.maxusers).num("maxiplogins", settings.maxiplogins).num("logindelay", settings.logindelay);
    b.num("usertimeout", settings.usertimeout).text("motd", motd_expanded());
    // Everybody gets the message with the count filled in; the template with its placeholder goes
    // to admins, along with the settings below.
    if (observer.usertype == 2) {
        b.text("motdraw", settings.motd).num("maxloginattempts", settings.maxloginattempts);
        b.num("autosave", settings.autosave ? 1 : 0);
        b.num("tcpport", port).num("udpport", port);
    }
    for (const char* k : {"voicetxlimit", "videotxlimit", "mediafiletxlimit", "desktoptxlimit", "totaltxlimit"})
        b.num(k, 0);
    b.num("logevents", 134217727).text("version", settings.version);
    return b.str();
}

std::string world::addchannel_line(const channel_info& c, const session& observer) const
{
    line_builder b("addchannel");
    b.text("channel", c.path).num("chanid", c.id).num("parentid", c.parent);
    if (!c.name.empty())
        b.text("name", c.name);
    // Other users learn of a password only through the "protected" field below.
    if (observer.usertype == 2 && !c.password.empty())
        b.text("password", c.password);
    b.num("protected", c.password.empty() ? 0 : 1);
    if (!c.topic.empty())
        b.text("topic", c.topic);
    if (!c.operators.empty())
        b.list("operators", c.operators);
    b.num("diskquota", c.diskquota).num("maxusers", c.maxusers).num("type", c.type).num("userdata", 0);
    b.raw("audiocodec", kAudioCodec).list("audiocfg", c.audiocfg).num("voicetot", 0).num("mediafiletot", 0);
    return b.str();
}

std::string world::updatechannel_line(const channel_info& c, const session& observer) const
{
    line_builder b("updatechannel");
    b.num("chanid", c.id);
    if (!c.name.empty())
        b.text("name", c.name);
    // Sent even when empty, so an admin also sees that a password was removed. addchannel_line
    // leaves empty ones out.
    if (observer.usertype == 2)
        b.text("password", c.password).text("oppassword", c.oppassword);
    b.num("protected", c.password.empty() ? 0 : 1).text("topic", c.topic).list("operators", c.operators);
    b.num("diskquota", c.diskquota).num("maxusers", c.maxusers).num("type", c.type).num("userdata", 0);
    b.raw("audiocodec", kAudioCodec).list("audiocfg", c.audiocfg).num("voicetot", 0).num("mediafiletot", 0);
    return b.str();
}

std::string world::addfile_line(const file_entry& f)
{
    line_builder b("addfile");
    b.text("filename", f.name).num("filesize", f.size).num("fileid", f.id).text("owner", f.owner);
    b.num("chanid", f.chanid).num("uploadtime", f.uploadtime);
    return b.str();
}

void world::update_settings(const server_settings& st)
{
    // Stored first, because serverupdate_line reads the new values from settings. A line is built
    // per user, as admins get more fields.
    settings = st;
    for (session* o : logged_in_users())
        send(*o, serverupdate_line(*o));
}

void world::add_account(const account& a)
{
    // User names are unique and compared exactly. An account that exists is overwritten in place
    // and keeps its position in the list.
    auto it = std::find_if(accounts_.begin(), accounts_.end(), [&](const account& x) { return x.username == a.username; });
    if (it != accounts_.end())
        *it = a;
    else
        accounts_.push_back(a);
}

const channel_info* world::channel(int id) const
{
    auto it = channels_.find(id);
    return it == channels_.end() ? nullptr : &it->second;
}

const channel_info* world::find_channel(std::string_view path) const
{
    // Paths are compared exactly, so the slash at the end is needed: "/a/" finds a channel and
    // "/a" does not.
    for (const auto& [id, c] : channels_)
        if (c.path == path)
            return &c;
    return nullptr;
}

// Returns the new id, or 0 when the path is malformed, already taken or has no existing parent.
// Missing parents are not created, so a tree has to be added from the top down.
int world::add_channel(const new_channel& want)
{
    const std::string& p = want.path;
    if (p.size() < 2 || p.front() != '/' || p.back() != '/' || p.find("//") != std::string::npos)
        return 0;
    if (find_channel(p))
        return 0;
    // Searching from the second last character skips the closing slash. For "/a/b/" the cut is at
    // 2, which gives the parent "/a/" and the name "b"; for "/a/" it is at 0, with the root as
    // parent.
    size_t cut = p.rfind('/', p.size() - 2);
    const channel_info* parent = find_channel(p.substr(0, cut + 1));
    if (!parent)
        return 0;
    channel_info c;
    // The real server gives a new channel the lowest free id, so removed channels' ids come back.
    c.id = 1;
    // With 1, 2 and 4 in use the new channel gets 3. Ids therefore say nothing about the order in
    // which channels were made.
    while (channels_.count(c.id))
        ++c.id;
    c.parent = parent->id;
    c.name = p.substr(cut + 1, p.size() - cut - 2);
    c.path = p;
    c.topic = want.topic;
    c.password = want.password;
    c.oppassword = want.oppassword;
    c.maxusers = want.maxusers;
    c.diskquota = want.diskquota;
    c.type = want.type;
    c.operators = want.operators;
    c.audiocfg = want.audiocfg;
    channels_[c.id] = c;
    for (session* o : logged_in_users())
        send(*o, addchannel_line(c, *o));
    return c.id;
}

// Takes over the settings of the channel with the same id; parent and path of the input are
// ignored. Both name checks come before the first write, so a false result leaves the channel as
// it was.
bool world::update_channel(const channel_info& in)
{
    auto it = channels_.find(in.id);
    if (it == channels_.end())
        return false;
    channel_info& c = it->second;
    // The root keeps its name: a different one is ignored and the other settings still apply.
    // Because the name must differ from the current one to get here, the channel cannot clash with
    // itself in the loop below.
    if (c.id != 1 && in.name != c.name) {
        if (in.name.empty() || in.name.find('/') != std::string::npos)
            return false;
        for (const auto& [id, other] : channels_)
            if (other.parent == c.parent && other.name == in.name)
                return false;
        c.name = in.name;
    }
    c.topic = in.topic;
    c.password = in.password;
    c.oppassword = in.oppassword;
    c.maxusers = in.maxusers;
    c.diskquota = in.diskquota;
    c.type = in.type;
    c.operators = in.operators;
    c.audiocfg = in.audiocfg;
    // A rename also moves everything below the channel: with "a" renamed to "x", "/a/b/" becomes
    // "/x/b/". path_of works from names and parents, not from stored paths, so the order of the
    // loop does not matter.
    for (auto& [id, ch] : channels_)
        ch.path = path_of(id);
    for (session* o : logged_in_users())
        send(*o, updatechannel_line(c, *o));
    return true;
}

bool world::remove_channel(int id)
{
    // Refuses the root, an unknown id, and a call made while another removal is under way.
    if (id == 1 || !channels_.count(id) || removing_)
        return false;
    removing_ = true;
    // The whole subtree goes, the deepest channels first.
    std::vector<int> doomed = {id};
    // Parents enter the list before their children, so walking it backwards removes children
    // first. With 3 under 2 and 4 under 3 it holds 2, 3, 4 and the channels go as 4, 3, 2.
    for (size_t i = 0; i < doomed.size(); ++i)
        for (const auto& [cid, c] : channels_)
            if (c.parent == doomed[i])
                doomed.push_back(cid);
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
        int cid = *it;
        // Users are moved out while the channel still exists. Its files go next, and the others
        // are told once it is gone from channels_.
        for (session* u : logged_in_users())
            if (u->chanid == cid)
                leave_channel(*u, "kicked kickerid=0 chanid=" + std::to_string(cid));
        std::erase_if(files_, [&](const auto& f) { return f.second.chanid == cid; });
        channels_.erase(cid);
        for (session* o : logged_in_users())
            send(*o, "removechannel chanid=" + std::to_string(cid));
    }
    removing_ = false;
    return true;
}

int world::add_file(int chanid, std::string name, long long size, std::string owner, long long uploadtime)
{
    if (!channels_.count(chanid) || name.empty())
        return 0;
    // The values are matched to the fields of file_entry by position, so a field added or moved
    // there has to be followed here. No content is attached: data stays empty.
    file_entry f{next_file_++, chanid, std::move(name), size, std::move(owner), uploadtime, std::nullopt};
    files_[f.id] = f;
    // Files are announced to admins wherever they are and to the users in the channel; remove_file
    // picks its receivers in the same way.
    for (session* o : logged_in_users())
        if (o->usertype == 2 || o->chanid == chanid)
            send(*o, addfile_line(f));
    return f.id;
}

int world::add_present_user(const user_info& u)
{
    auto acc = std::find_if(accounts_.begin(), accounts_.end(), [&](const account& a) { return a.username == u.username; });
    // Channel 0 is allowed and means that the user is logged in without being in a channel.
    if (acc == accounts_.end() || (u.chanid != 0 && !channels_.count(u.chanid)))
        return 0;
    session& s = open_session(true, "127.0.0.1");
    // Has to follow open_session, which turns answering on for scripted sessions. From here on
    // send drops whatever is meant for this user, though it still counts as logged in, for example
    // in the message of the day.
    s.answering = false;
    s.to_log.clear(); // its welcome: nothing is kept for these users
    s.logged_in = true;
    s.username = u.username;
    s.nickname = u.nickname;
    s.clientname = u.clientname;
    s.version = "1.0";
    s.usertype = acc->admin ? 2 : 1;
    // A copy made now: replacing the account later through add_account does not change it.
    s.rights = acc->effective_rights();
    s.note = acc->note;
    s.statusmode = u.statusmode;
    s.statusmsg = u.statusmsg;
    s.chanid = u.chanid;
    return s.id;
}

bool world::remove_file(int chanid, std::string_view name)
{
    auto it = std::find_if(files_.begin(), files_.end(),
                           [&](const auto& f) { return f.second.chanid == chanid && f.second.name == name; });
    if (it == files_.end())
        return false;
    // Built before the erase, which destroys the entry whose name it reads.
    line_builder b("removefile");
    b.text("filename", it->second.name).num("chanid", chanid);
    files_.erase(it);
    for (session* o : logged_in_users())
        if (o->usertype == 2 || o->chanid == chanid)
            send(*o, b.str());
    return true;
}

} // namespace ttsim
