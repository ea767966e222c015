// SPDX-License-Identifier: GPL-3.0-or-later
// Numbered commands: queued, written while the window of commands in flight has room and the
// account's flood limit allows, and finished by the end of their reply.
#include "server/tt_server.h"

#include <algorithm>

#include "console/console.h"
#include "protocol/codec.h"
#include "server/tcp_conn.h"
#include "server/trace_mask.h"
#include "util/text.h"

namespace {

using steady = std::chrono::steady_clock;

// A real server stops answering a connection with a few hundred commands unanswered at once.
constexpr std::size_t kMaxWindow = 128;
// The most write times a flood limit keeps.
constexpr std::int64_t kMaxFloodRecord = 65536;

std::int64_t ticks(steady::time_point t) { return t.time_since_epoch().count(); }

thread_local bool writes_deferred = false;

// Lines sent a window apart may arrive closer together: the gap is kept a little wider.
std::chrono::milliseconds flood_margin(std::chrono::milliseconds window)
{
    return std::max(std::chrono::milliseconds(10), window / 50);
}

tt_server::send_result unsent_result()
{
    tt_server::send_result r;
    r.error = "Not connected.";
    r.lost = true;
    r.unsent = true;
    return r;
}

} // namespace

void cmd_latch::add(std::size_t n)
{
    std::lock_guard lock(m_);
    pending_ += n;
}

void cmd_latch::done()
{
    std::lock_guard lock(m_);
    if (pending_ > 0 && --pending_ == 0)
        cv_.notify_all();
}

void cmd_latch::wait(tt_server& s)
{
    // Each command ends by its reply, its reply limit (counted from its write) or a lost connection.
    std::unique_lock lock(m_);
    while (!cv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return pending_ == 0; })) {
        lock.unlock();
        s.Cmds_expire();
        lock.lock();
    }
}

void cmd_writes_defer(bool on) { writes_deferred = on; }

tt_server::send_result tt_server::Send(std::string cmd, bool genid, const cmd_completion* only_on)
{
    struct waiter {
        cmd_latch latch;
        send_result r;
    };
    auto w = std::make_shared<waiter>();
    w->latch.add();
    cmd_queue(std::move(cmd), genid, false, only_on, [w](const send_result& r) {
        w->r = r;
        w->latch.done();
    });
    w->latch.wait(*this);
    return w->r;
}

bool tt_server::Send_async(std::string cmd, bool genid, bool automatic, cmd_done done)
{
    return cmd_queue(std::move(cmd), genid, automatic, nullptr, std::move(done));
}

bool tt_server::cmd_queue(std::string cmd, bool genid, bool automatic, const cmd_completion* only_on, cmd_done done)
{
    // A server answers text that is not UTF-8 with a bare "error", never with "begin" and "end":
    // such a command would never finish, so it is not sent at all.
    if (!str_utf8_valid(cmd)) {
        done({false, "Text is not valid UTF-8.", false});
        return true;
    }
    // The reply's "end" carries this id; an "end" with another id finishes nothing of ours.
    std::int64_t id = 0;
    if (genid) {
        id = Cmdid_add();
        cmd += " id=" + std::to_string(id);
    } else {
        id = teamtalk_param_int(teamtalk_get_params(cmd), "id").first;
    }
    std::unique_lock cl(cl_);
    // This connection's hand-over; once it is closed, a disconnect fails what is queued.
    std::shared_ptr<cmd_completion> finish = Cmdfinish_read();
    if (!finish || finish->closed() || (only_on && finish.get() != only_on)) {
        cl.unlock();
        done(unsent_result());
        return true;
    }
    auto& q = automatic ? cmdq_automatic_ : cmdq_interactive_;
    if (automatic && q.size() >= task_pool::kDefaultMaxPending) {
        const bool first = !std::exchange(cmdq_full_, true);
        cl.unlock();
        if (first)
            cmds_overflow_report();
        return false;
    }
    cmd += "\r\n";
    cmd.shrink_to_fit(); // thousands may wait
    q.push_back({id, std::move(cmd), automatic, 0, {}, std::move(done)});
    cmds_pump(cl);
    return true;
}

void tt_server::cmds_overflow_report()
{
    Log_write("Too many automatic tasks are waiting. Some users are not subscribed or moved automatically.", true);
}

bool tt_server::flood_room(clock_point now, bool automatic, clock_point& retry)
{
    if (now < flood_hold_until_) {
        retry = flood_hold_until_;
        return false;
    }
    if (flood_count_ <= 0)
        return true;
    const auto span = flood_window_ + flood_margin(flood_window_);
    while (!flood_sent_.empty() && flood_sent_.front() + span <= now)
        flood_sent_.pop_front();
    // One line fewer than the server allows; automatic work leaves one more for a keep-alive ping
    // that falls due within the window.
    std::size_t cap = flood_count_ > 1 ? static_cast<std::size_t>(flood_count_ - 1) : 1;
    if (automatic && cap > 1 && keepalive_due_ < now + span)
        --cap;
    if (flood_sent_.size() < cap)
        return true;
    retry = flood_sent_[flood_sent_.size() - cap] + span;
    return false;
}

void tt_server::flood_note(clock_point at)
{
    if (flood_count_ <= 0)
        return;
    flood_sent_.push_back(at);
    // Only the last count-1 writes can decide anything.
    while (flood_sent_.size() > static_cast<std::size_t>(std::max<std::int64_t>(flood_count_ - 1, 1)))
        flood_sent_.pop_front();
}

void tt_server::flood_hold_locked()
{
    // The server counts more than we did (another login of the account, say): a quiet window.
    const std::chrono::milliseconds window = flood_count_ > 0 ? flood_window_ : std::chrono::seconds(1);
    flood_hold_until_ = steady::now() + window + flood_margin(window);
}

void tt_server::cmds_pump(std::unique_lock<std::mutex>& cl)
{
    std::shared_ptr<cmd_completion> epoch = Cmdfinish_read();
    std::string out;
    std::chrono::milliseconds limit;
    {
        std::lock_guard lock(m_);
        limit = reply_limit_;
    }
    const clock_point now = steady::now();
    clock_point retry = clock_point::max();
    while (cmd_flight_.size() < cmd_window_ && (!cmdq_interactive_.empty() || !cmdq_automatic_.empty())) {
        auto& q = !cmdq_interactive_.empty() ? cmdq_interactive_ : cmdq_automatic_;
        if (!flood_room(now, q.front().automatic, retry))
            break;
        flood_note(now);
        queued_cmd c = std::move(q.front());
        q.pop_front();
        c.deadline = now + limit;
        out += c.line;
        cmd_flight_.push_back(std::move(c));
    }
    if (cmdq_automatic_.empty())
        cmdq_full_ = false;
    cmd_flight_peak_ = std::max(cmd_flight_peak_, cmd_flight_.size());
    if (retry != clock_point::max())
        flood_timer_arm(retry);
    cmds_deadline_update();
    // While the reader has more answers in hand, what they free goes out together after them:
    // one write for a whole batch instead of one for each answer.
    const bool defer = writes_deferred;
    if (!pending_out_.empty()) {
        pending_out_ += out;
        out.swap(pending_out_);
        pending_out_.clear();
    }
    if (defer && !out.empty()) {
        pending_out_.swap(out);
        pending_epoch_ = epoch;
    }
    if (out.empty()) {
        cl.unlock();
        return;
    }
    lines_write(std::move(out), epoch, nullptr, cl);
}

void tt_server::Cmds_flush()
{
    std::unique_lock cl(cl_);
    if (pending_out_.empty())
        return;
    std::string out;
    out.swap(pending_out_);
    lines_write(std::move(out), pending_epoch_, nullptr, cl);
}

void tt_server::lines_write(std::string out, const std::shared_ptr<cmd_completion>& epoch, const keepalive_run* run,
                            std::unique_lock<std::mutex>& cl)
{
    // Taken before the command lock goes, so lines leave in the order they were taken.
    std::unique_lock wl(wl_);
    cl.unlock();
    std::string err;
    std::shared_ptr<tcp_conn> used;
    {
        std::lock_guard lock(m_);
        if (run && run->stopped)
            return;
        if (!conn_ || cmdfinish_ != epoch)
            err = "not connected";
        else {
            used = conn_;
            conn_->write_all(out, err);
        }
    }
    wl.unlock();
    if (!err.empty()) {
        Log_debug("Error sending data:\r\n" + err);
        if (used)
            disconnect(used.get()); // fails what is in flight
        return;
    }
    if (debug_.load(std::memory_order_relaxed))
        Log_debug("Sent data:\r\n" + trace_mask_secrets(out));
}

void tt_server::flood_timer_arm(clock_point at)
{
    if (flood_timer_)
        return;
    const auto delay = std::chrono::ceil<std::chrono::milliseconds>(at - steady::now());
    flood_timer_ = tasks_.post_after(std::max(delay, std::chrono::milliseconds(1)), [self = shared_from_this()] {
        std::unique_lock cl(self->cl_);
        self->flood_timer_ = false;
        self->cmds_pump(cl);
    });
}

void tt_server::cmds_deadline_update()
{
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    for (const queued_cmd& c : cmd_flight_)
        earliest = std::min(earliest, ticks(c.deadline));
    cmd_deadline_.store(earliest, std::memory_order_relaxed);
}

void tt_server::Cmds_expire()
{
    // The reader looks after every line: with nothing in flight that costs one load.
    const std::int64_t deadline = cmd_deadline_.load(std::memory_order_relaxed);
    if (deadline == std::numeric_limits<std::int64_t>::max() || ticks(steady::now()) < deadline)
        return;
    std::vector<queued_cmd> overdue;
    std::chrono::milliseconds limit;
    {
        std::unique_lock cl(cl_);
        const clock_point now = steady::now();
        for (auto it = cmd_flight_.begin(); it != cmd_flight_.end();) {
            if (it->deadline <= now) {
                overdue.push_back(std::move(*it));
                it = cmd_flight_.erase(it);
            } else {
                ++it;
            }
        }
        {
            std::lock_guard lock(m_);
            limit = reply_limit_;
        }
        for (const queued_cmd& c : overdue)
            Cmdid_clear_if(c.id); // its reply will not end; the console need not wait for it
        cmds_pump(cl);
    }
    send_result r;
    r.error = "No reply from the server within " + limit_text(limit) + ".";
    r.timed_out = true;
    for (queued_cmd& c : overdue)
        c.done(r);
}

void tt_server::cmds_fail_all()
{
    std::deque<queued_cmd> flight, interactive, automatic;
    {
        std::lock_guard cl(cl_);
        flight.swap(cmd_flight_);
        interactive.swap(cmdq_interactive_);
        automatic.swap(cmdq_automatic_);
        cmdq_full_ = false;
        pending_out_.clear();
        flood_timer_ = false; // one still pending finds nothing to send
        flood_sent_.clear();
        flood_hold_until_ = {};
        cmd_deadline_.store(std::numeric_limits<std::int64_t>::max(), std::memory_order_relaxed);
    }
    looks_drop();
    send_result lost;
    lost.error = "Connection lost while waiting for the server's reply.";
    lost.lost = true;
    for (queued_cmd& c : flight)
        c.done(lost);
    const send_result unsent = unsent_result();
    for (queued_cmd& c : interactive)
        c.done(unsent);
    for (queued_cmd& c : automatic)
        c.done(unsent);
}

std::optional<std::int64_t> tt_server::Cmd_waiting_read()
{
    std::lock_guard cl(cl_);
    if (cmd_flight_.empty())
        return std::nullopt;
    return cmd_flight_.front().id;
}

std::size_t tt_server::Cmds_automatic_waiting()
{
    std::lock_guard cl(cl_);
    return cmdq_automatic_.size();
}

void tt_server::Cmdflood_set(std::int64_t count, std::int64_t msec)
{
    std::lock_guard cl(cl_);
    if (count <= 0 || msec <= 0) {
        flood_count_ = 0;
        flood_sent_.clear();
        return;
    }
    flood_count_ = std::min<std::int64_t>(count, kMaxFloodRecord); // stricter than the server past it
    flood_window_ = std::chrono::milliseconds(std::min<std::int64_t>(msec, 24LL * 3600 * 1000));
    // The login went out just before and counts as well.
    if (flood_sent_.empty())
        flood_sent_.push_back(steady::now());
}

void tt_server::Cmd_window_set(std::size_t n)
{
    std::lock_guard cl(cl_);
    cmd_window_ = std::clamp<std::size_t>(n, 1, kMaxWindow);
}

std::size_t tt_server::Cmds_in_flight_peak()
{
    std::lock_guard cl(cl_);
    return cmd_flight_peak_;
}

void tt_server::Reply_limit_set(std::chrono::milliseconds limit)
{
    std::lock_guard lock(m_);
    reply_limit_ = limit;
}

void tt_server::Cmdid_clear_if(std::int64_t id)
{
    std::lock_guard lock(m_);
    if (cmdid_ == id) {
        cmdid_ = 0;
        view_changed();
    }
}

bool tt_server::cmd_can_send(std::string_view failed)
{
    std::string f(failed.empty() ? "Failed to send command." : failed);
    const char* reason = nullptr;
    if (!connected())
        reason = "Not connected to server.";
    else if (!Logged_in_read())
        reason = "Not logged in to server.";
    else if (!User_find_id(Uid_read()))
        reason = "Unable to find current user.";
    if (!reason)
        return true;
    Log_write(f + " " + reason, true);
    return false;
}

bool tt_server::Send_reported(std::string cmd, std::string_view failed)
{
    send_result r = Send(std::move(cmd), true);
    if (!r.ok)
        Log_write(std::string(failed) + ": " + r.error, true);
    return r.ok;
}

std::string tt_server::Logout()
{
    if (!connected())
        return "Not connected.";
    return Write("logout\r\n");
}

bool tt_server::Task_start(std::function<void(tt_server&)> task, bool keep)
{
    // What the reader reported before the task began is shown before anything the task says.
    console_release(this);
    return tasks_.post([self = shared_from_this(), task = std::move(task)] { task(*self); }, keep);
}
