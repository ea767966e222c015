// SPDX-License-Identifier: GPL-3.0-or-later
// The control API: configuration, scripted users and observation.
#include <chrono>

#include "server_impl.h"

namespace ttsim {

// Lets other threads configure the simulated world, play scripted users and watch what is sent.
// Calls lock p_->m and work on the world in p_->w; those that alter what clients or waiters may
// see call p_->changed() before they unlock. Scripted actions are written as protocol lines and go
// through command(), so they meet the same checks as any other line given to handle_line. The wait
// functions sleep on p_->cv and test their condition again on waking. Getters hand out copies,
// which stay usable after the lock is released.
line_pred cmd_is(std::string word)
{
    return [word = std::move(word)](std::string_view line) {
        // In a line without a space, find gives npos and substr takes the whole line, so "logout"
        // matches as well as "logout id=1".
        return line.substr(0, line.find(' ')) == word;
    };
}

// Matches a line that parses, has this command and holds each listed parameter. Values are
// compared as text, so "01" is not "1". Further parameters in the line are ignored, and an empty
// list checks the command alone.
line_pred line_has(std::string word, std::vector<std::pair<std::string, std::string>> params)
{
    return [word = std::move(word), params = std::move(params)](std::string_view line) {
        proto_line l;
        if (!parse_line(line, l) || l.cmd != word)
            return false;
        for (const auto& [k, v] : params) {
            const param* p = l.find(k);
            if (!p || p->value != v)
                return false;
        }
        return true;
    };
}

server_settings server::settings() const
{
    std::lock_guard lock(p_->m);
    return p_->w.settings;
}

void server::update_settings(const server_settings& s)
{
    // The mutex is not recursive: code holding it must call p_->w directly, since another server
    // method would try to lock it again.
    std::lock_guard lock(p_->m);
    p_->w.update_settings(s);
    p_->changed();
}

void server::add_account(const account& a)
{
    std::lock_guard lock(p_->m);
    p_->w.add_account(a);
}

int server::add_channel(const new_channel& c)
{
    std::lock_guard lock(p_->m);
    int id = p_->w.add_channel(c);
    p_->changed();
    return id;
}

std::optional<channel_info> server::channel(int chanid) const
{
    std::lock_guard lock(p_->m);
    const channel_info* c = p_->w.channel(chanid);
    // Copied under the lock, because the pointer leads into the world, which another thread may
    // change once the lock is gone.
    return c ? std::optional(*c) : std::nullopt;
}

std::optional<channel_info> server::find_channel(std::string_view path) const
{
    std::lock_guard lock(p_->m);
    const channel_info* c = p_->w.find_channel(path);
    return c ? std::optional(*c) : std::nullopt;
}

std::vector<channel_info> server::channels() const
{
    std::lock_guard lock(p_->m);
    std::vector<channel_info> out;
    for (const channel_info* c : p_->w.channels_in_order())
        out.push_back(*c);
    return out;
}

bool server::update_channel(const channel_info& c)
{
    std::lock_guard lock(p_->m);
    bool ok = p_->w.update_channel(c);
    // Signalled even when the change was refused; waiters test their own condition, so an extra
    // wake does no harm.
    p_->changed();
    return ok;
}

bool server::remove_channel(int chanid)
{
    std::lock_guard lock(p_->m);
    bool ok = p_->w.remove_channel(chanid);
    p_->changed();
    return ok;
}

int server::add_file(int chanid, std::string name, long long size, std::string owner, long long uploadtime)
{
    // A negative time stands for now, in seconds since the Unix epoch; 0 is kept as a real time.
    if (uploadtime < 0)
        uploadtime = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    std::lock_guard lock(p_->m);
    int id = p_->w.add_file(chanid, std::move(name), size, std::move(owner), uploadtime);
    p_->changed();
    return id;
}

bool server::remove_file(int chanid, std::string_view name)
{
    std::lock_guard lock(p_->m);
    bool ok = p_->w.remove_file(chanid, name);
    p_->changed();
    return ok;
}

int server::add_file_data(int chanid, std::string name, std::string data, std::string owner)
{
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::lock_guard lock(p_->m);
    int id = p_->w.add_file_data(chanid, std::move(name), std::move(data), std::move(owner), now);
    p_->changed();
    return id;
}

std::optional<std::string> server::file_data(int chanid, std::string_view name) const
{
    std::lock_guard lock(p_->m);
    return p_->w.file_data(chanid, name);
}

void server::set_files_dir(std::string dir)
{
    std::lock_guard lock(p_->m);
    p_->w.files_dir = std::move(dir);
}

void server::set_transfer_faults(const transfer_faults& f)
{
    std::lock_guard lock(p_->m);
    p_->w.faults = f;
}

int server::connect_user()
{
    std::lock_guard lock(p_->m);
    int id = p_->w.open_session(true, "127.0.0.1").id;
    p_->changed();
    return id;
}

int server::login_user(std::string_view username, std::string_view password, std::string_view nickname,
                       std::string_view clientname)
{
    // connect_user and command each take the lock themselves, so it must not be held here. Between
    // the two, other threads can see the session connected but not yet logged in.
    int id = connect_user();
    line_builder b("login");
    b.text("username", username).text("password", password).text("nickname", nickname);
    b.text("clientname", clientname).text("protocol", "5.1").text("version", "1.0");
    // Returns 0 when the login is refused. Check for it before passing the id on, since kick takes
    // 0 as the server itself.
    return command(id, b.str()).ok() ? id : 0;
}

// Adds the whole group under one lock and signals once, so no waiter sees half of it. The ids come
// back in the order of the input.
std::vector<int> server::add_present_users(const std::vector<user_info>& users)
{
    std::lock_guard lock(p_->m);
    std::vector<int> ids;
    ids.reserve(users.size());
    for (const user_info& u : users)
        ids.push_back(p_->w.add_present_user(u));
    p_->changed();
    return ids;
}

cmd_result server::command(int id, std::string_view line)
{
    std::lock_guard lock(p_->m);
    session* s = p_->w.find(id);
    // A closed session can still be found, so it is tested for separately and answered like an
    // unknown id.
    if (!s || s->closed)
        return error_result(3006);
    cmd_result r = p_->w.handle_line(*s, line);
    p_->changed();
    return r;
}

cmd_result server::join(int id, int chanid, std::string_view password)
{
    return command(id, line_builder("join").num("chanid", chanid).text("password", password).str());
}

cmd_result server::leave(int id) { return command(id, "leave"); }

cmd_result server::change_nick(int id, std::string_view nickname)
{
    return command(id, line_builder("changenick").text("nickname", nickname).str());
}

cmd_result server::change_status(int id, long long mode, std::string_view msg)
{
    return command(id, line_builder("changestatus").num("statusmode", mode).text("statusmsg", msg).str());
}

cmd_result server::message_user(int id, int dest, std::string_view content, int type)
{
    // The type goes out as the caller gave it; message_channel and broadcast fix theirs at 2 and
    // 3.
    return command(id, line_builder("message").num("type", type).num("destuserid", dest).text("content", content).str());
}

cmd_result server::message_channel(int id, int chanid, std::string_view content)
{
    return command(id, line_builder("message").num("type", 2).num("chanid", chanid).text("content", content).str());
}

cmd_result server::broadcast(int id, std::string_view content)
{
    return command(id, line_builder("message").num("type", 3).text("content", content).str());
}

cmd_result server::subscribe(int id, int user, long long bits)
{
    return command(id, line_builder("subscribe").num("userid", user).num("sublocal", bits).str());
}

cmd_result server::unsubscribe(int id, int user, long long bits)
{
    return command(id, line_builder("unsubscribe").num("userid", user).num("sublocal", bits).str());
}

cmd_result server::move_user(int id, int user, int chanid)
{
    return command(id, line_builder("moveuser").num("userid", user).num("chanid", chanid).str());
}

cmd_result server::kick(int kicker, int user, int chanid)
{
    // With a kicker, this is an ordinary command, subject to that user's rights. Kicker 0 is the
    // server itself: no session sends a line, and the world is told directly.
    if (kicker != 0) {
        line_builder b("kick");
        b.num("userid", user);
        // A chanid of 0 means no channel was given, so the parameter is left out rather than sent
        // as 0.
        if (chanid)
            b.num("chanid", chanid);
        return command(kicker, b.str());
    }
    std::lock_guard lock(p_->m);
    session* s = p_->w.find(user);
    cmd_result r = s ? p_->w.server_kick(*s, chanid) : error_result(3006);
    p_->changed();
    return r;
}

cmd_result server::logout(int id) { return command(id, "logout"); }

bool server::send_raw(int id, std::string_view bytes)
{
    std::lock_guard lock(p_->m);
    session* s = p_->w.find(id);
    if (!s || s->closed)
        return false;
    // The bytes go to the session as they are, without being built or checked as a protocol line,
    // so malformed input for a client can be sent too.
    p_->w.send_raw(*s, std::string(bytes));
    p_->changed();
    return true;
}

bool server::drop(int id)
{
    std::lock_guard lock(p_->m);
    session* s = p_->w.find(id);
    if (!s || s->closed)
        return false;
    // A reset may throw away data the peer has not read yet. Who relies on earlier lines arriving
    // has to wait for them before calling this, as the soak driver does.
    p_->w.disconnect(*s, close_mode::reset);
    p_->changed();
    return true;
}

bool server::set_answering(int id, bool answering)
{
    std::lock_guard lock(p_->m);
    session* s = p_->w.find(id);
    if (!s || s->closed)
        return false;
    s->answering = answering;
    return true;
}

// Sets the world's flag for new connections; sessions already open keep their own answering value,
// which set_answering changes.
void server::set_answer_new_connections(bool answering)
{
    std::lock_guard lock(p_->m);
    p_->w.answer_new = answering;
}

void server::set_trace(trace_fn fn)
{
    std::lock_guard lock(p_->m);
    p_->w.trace = std::move(fn);
}

std::vector<std::string> server::lines_to(int id) const
{
    std::lock_guard lock(p_->m);
    const session* s = p_->w.find(id);
    // An unknown id gives an empty list, the same as a session with no lines yet.
    return s ? s->to_log : std::vector<std::string>{};
}

std::vector<std::string> server::lines_from(int id) const
{
    std::lock_guard lock(p_->m);
    const session* s = p_->w.find(id);
    return s ? s->from_log : std::vector<std::string>{};
}

namespace {

// Waits for a line matching pred in one of the session's two logs and returns its index, or
// nothing on timeout. To find the next match, pass the index plus one as from: after a hit at 4,
// go on from 5. The predicate runs with the lock held, so it must not call back into the server.
std::optional<size_t> wait_in_log(std::mutex& m, std::condition_variable& cv, const world& w, int id, bool to,
                                  const line_pred& pred, std::chrono::milliseconds timeout, size_t from)
{
    std::unique_lock lock(m);
    std::optional<size_t> found;
    // Kept outside the lambda so that it survives wake-ups: each line is tested once, however
    // often the wait wakes.
    size_t next = from;
    cv.wait_for(lock, timeout, [&] {
        const session* s = w.find(id);
        // An unknown id is not an error here; the wait goes on until the timeout.
        if (!s)
            return false;
        const auto& log = to ? s->to_log : s->from_log;
        for (; next < log.size(); ++next)
            if (pred(log[next])) {
                found = next;
                return true;
            }
        return false;
    });
    return found;
}

} // namespace

std::optional<size_t> server::wait_line_to(int id, const line_pred& pred, std::chrono::milliseconds timeout,
                                           size_t from) const
{
    return wait_in_log(p_->m, p_->cv, p_->w, id, true, pred, timeout, from);
}

std::optional<size_t> server::wait_line_from(int id, const line_pred& pred, std::chrono::milliseconds timeout,
                                             size_t from) const
{
    return wait_in_log(p_->m, p_->cv, p_->w, id, false, pred, timeout, from);
}

std::optional<int> server::wait_connection(std::chrono::milliseconds timeout, size_t n) const
{
    std::unique_lock lock(p_->m);
    // n counts from 0, so n = 2 waits until three connections have been recorded. One that is
    // already there is returned at once.
    if (!p_->cv.wait_for(lock, timeout, [&] { return p_->tcp_ids.size() > n; }))
        return std::nullopt;
    return p_->tcp_ids[n];
}

std::optional<int> server::wait_login(std::string_view username, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(p_->m);
    std::optional<int> found;
    p_->cv.wait_for(lock, timeout, [&] {
        // A user already logged in is found without sleeping, so a timeout of 0 is a plain check
        // of the present state. With several sessions under one name, the first in the order of
        // the map is returned.
        for (const auto& [id, s] : p_->w.sessions())
            if (s->logged_in && !s->closed && s->username == username) {
                found = id;
                return true;
            }
        return false;
    });
    return found;
}

bool server::wait_closed(int id, std::chrono::milliseconds timeout) const
{
    // An unknown id gives false after the timeout, just as a session that is still open does.
    return wait_user(id, [](const user_info& u) { return u.closed; }, timeout);
}

bool server::wait_user(int id, const std::function<bool(const user_info&)>& pred,
                       std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(p_->m);
    return p_->cv.wait_for(lock, timeout, [&] {
        const session* s = p_->w.find(id);
        // The predicate gets a user_info made afresh on each wake and runs under the lock, so it
        // must not call server methods.
        return s && pred(p_->info(*s));
    });
}

std::optional<user_info> server::user(int id) const
{
    std::lock_guard lock(p_->m);
    const session* s = p_->w.find(id);
    return s ? std::optional(p_->info(*s)) : std::nullopt;
}

std::vector<user_info> server::users() const
{
    std::lock_guard lock(p_->m);
    std::vector<user_info> out;
    // Includes sessions that are closed or never logged in; online_users leaves both out.
    for (const auto& [id, s] : p_->w.sessions())
        out.push_back(p_->info(*s));
    return out;
}

std::vector<user_info> server::online_users() const
{
    std::lock_guard lock(p_->m);
    std::vector<user_info> out;
    for (const auto& [id, s] : p_->w.sessions())
        if (s->logged_in && !s->closed)
            out.push_back(p_->info(*s));
    return out;
}

} // namespace ttsim
