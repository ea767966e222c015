// SPDX-License-Identifier: GPL-3.0-or-later
// Automatic subscriptions and automatic moving of users.
#include "server/tt_server.h"

#include "console/console.h"
#include "model/channel.h"
#include "model/user.h"

void tt_server::AutoMove_config()
{
    std::lock_guard lock(m_);
    const bool was_set = autoMoveFrom_ != 0 || autoMoveTo_ != 0;
    if (autoMoveFrom_ == 0)
        autoMoveFrom_ = s_.AutoMoveFrom;
    if (autoMoveTo_ == 0)
        autoMoveTo_ = s_.AutoMoveTo;
    if (was_set != (autoMoveFrom_ != 0 || autoMoveTo_ != 0)) // what the view holds of them
        view_changed();
}

bool tt_server::AutoMove_enabled()
{
    AutoMove_config();
    if (AutoMoveTo_read() != 0)
        return true;
    if (AutoMoveFrom_read() != 0) {
        Log_write("Incorrect automove settings found. Disabling automatic user moving.", true);
        AutoMove_clear();
    }
    return false;
}

void tt_server::AutoMove_clear()
{
    std::lock_guard lock(m_);
    autoMoveFrom_ = 0;
    autoMoveTo_ = 0;
    s_.AutoMoveFrom = 0;
    s_.AutoMoveTo = 0;
    view_changed();
}

namespace {

constexpr std::int64_t kRightMoveUsers = 128;
constexpr std::chrono::milliseconds kMoveToWait{500};

} // namespace

// A task may run after the connection that reported the user is gone: the ids of the next one
// belong to other people, so only the record the roster still holds is acted on.
bool tt_server::Auto_user_current(const std::shared_ptr<tt_user>& usr)
{
    return usr && User_find_id(usr->Uid_read()) == usr;
}

void tt_server::automove(const std::shared_ptr<tt_user>& usr)
{
    automove_seen(usr, usr ? usr->Channel_read() : nullptr);
}

void tt_server::automove_seen(const std::shared_ptr<tt_user>& usr, std::shared_ptr<tt_channel> now_in)
{
    if (!usr || usr == User_find_id(Uid_read()) || !Auto_user_current(usr))
        return;
    const std::int64_t from = AutoMoveFrom_read();
    const std::int64_t to = AutoMoveTo_read();
    if (from == 0 && to == 0)
        return;
    if (to == 0) {
        Log_write("Incorrect automove settings found. Disabling automatic user moving.", true);
        AutoMove_clear();
        return;
    }
    std::shared_ptr<tt_channel> dest = Channel_find_id(to);
    const std::string n = usr->NickName_log();
    if (!User_rights_check(kRightMoveUsers)) {
        Log_write("Insufficient user rights. Disabling automatic user moving.", true);
        AutoMove_clear();
        return;
    }
    if (from == 0) {
        if (!dest) {
            Log_write("Unable to find destination channel. Disabling automatic moving.", true);
            AutoMove_clear();
            return;
        }
        if (now_in)
            return;
        // The wait holds no thread: the move is a task of its own, due in half a second.
        auto later = [usr, dest](tt_server& s) { s.automove_to(usr, dest); };
        if (!Task_start_after(kMoveToWait, later))
            Auto_start_failed();
        return;
    }
    std::shared_ptr<tt_channel> src = Channel_find_id(from);
    if (!src) {
        Log_write("Unable to find source channel. Disabling automatic moving.", true);
        AutoMove_clear();
        return;
    }
    if (!dest) {
        Log_write("Unable to find destination channel. Disabling automatic moving.", true);
        AutoMove_clear();
        return;
    }
    if (src == dest) {
        Log_write("Source and destination channels are the same. Disabling automatic moving.", true);
        AutoMove_clear();
        return;
    }
    automove_from(usr, src, dest);
}

bool tt_server::move_claim(std::int64_t uid, std::function<void()> again)
{
    std::lock_guard lock(automove_m_);
    auto [it, fresh] = moving_.try_emplace(uid);
    if (!fresh)
        it->second.push_back(std::move(again));
    return fresh;
}

void tt_server::move_release(std::int64_t uid)
{
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(automove_m_);
        auto it = moving_.find(uid);
        if (it == moving_.end())
            return;
        waiting.swap(it->second);
        moving_.erase(it);
    }
    for (auto& look : waiting)
        look();
}

void tt_server::automove_from(const std::shared_ptr<tt_user>& usr, const std::shared_ptr<tt_channel>& src,
                              const std::shared_ptr<tt_channel>& dest)
{
    // Two tasks may act on one user (its login and its entering a channel): the second looks again
    // once the first's move has been answered, so a user is never moved twice or from elsewhere.
    const std::int64_t uid = usr->Uid_read();
    if (!move_claim(uid, [this, usr, src, dest] { automove_from(usr, src, dest); }))
        return;
    const std::shared_ptr<tt_channel> now_in = usr->Channel_read();
    if (now_in == dest || now_in != src || !Auto_user_current(usr)) {
        move_release(uid);
        return;
    }
    const std::string n = usr->NickName_log();
    auto answered = [this, uid, n, src, dest](bool ok) {
        if (ok)
            Log_console(n + " automatically moved from " + src->Path_read() + " to " + dest->Path_read(), false);
        else
            Log_console("Automatic user move for " + n + " failed.", true);
        move_release(uid);
    };
    if (!cmd_move_user_queue(uid, dest->Id_read(), true, answered))
        move_release(uid);
}

void tt_server::automove_to(const std::shared_ptr<tt_user>& usr, const std::shared_ptr<tt_channel>& dest)
{
    const std::int64_t uid = usr->Uid_read();
    if (!move_claim(uid, [this, usr, dest] { automove_to(usr, dest); }))
        return;
    // A user who entered another channel meanwhile is moved all the same.
    if (!Auto_user_current(usr) || usr->Channel_read() == dest) {
        move_release(uid);
        return;
    }
    const std::string n = usr->NickName_log();
    auto answered = [this, uid, n, dest](bool ok) {
        if (ok)
            Log_console(n + " automatically moved to " + dest->Path_read(), false);
        else
            Log_console("Automatic user move for " + n + " failed.", true);
        move_release(uid);
    };
    if (!cmd_move_user_queue(uid, dest->Id_read(), true, answered))
        move_release(uid);
}

bool tt_server::autosubscribe(const std::shared_ptr<tt_user>& usr)
{
    if (!usr || !Auto_user_current(usr))
        return false;
    const std::int64_t wanted = AutoSubscriptions_read();
    if (wanted == 0)
        return false;
    const std::int64_t old = usr->Subscriptions_local_read();
    if (old == wanted)
        return false;
    // The report follows the answers; no thread waits for them.
    return cmd_changesubscriptions_queue(usr->Uid_read(), wanted, true, [this, usr, old](bool ok) {
        if (!ok || usr->Subscriptions_local_read() == old || !DisplaySubscriptionUpdates_read() ||
            usr == User_find_id(Uid_read()))
            return;
        std::string lines;
        if (std::string added = usr->Subscriptions_local_added_str(old); !added.empty())
            lines += "Subscriptions added: " + added + "\r\n";
        if (std::string removed = usr->Subscriptions_local_removed_str(old); !removed.empty())
            lines += "Subscriptions removed: " + removed + "\r\n";
        if (!lines.empty())
            Log_console(usr->NickName_log() + ": local subscription change.\r\n" + lines, false);
    });
}

void tt_server::Auto_start(const std::shared_ptr<tt_user>& usr, bool subscribe, bool move)
{
    // What the look would end at once for is not queued: a login reply names thousands of users.
    const report_view& v = report_view_read(); // one look for all three settings, for the same reason
    const std::int64_t wanted = v.auto_subscriptions;
    const bool moving = v.automove;
    subscribe = subscribe && wanted != 0 && usr->Subscriptions_local_read() != wanted;
    move = move && moving;
    // The channel is taken as the event left it: by the time the look runs, the reader may have
    // handled the user's next move, and a newcomer who entered a channel at once is still new.
    // With both, one look queues them, so a user's subscriptions go out before its move. Each
    // look holds no more than it needs: a login reply queues thousands.
    bool started = true;
    if (subscribe && move)
        started = auto_look([usr, seen = usr->Channel_read()](tt_server& s) {
            s.autosubscribe(usr);
            s.automove_seen(usr, seen);
        });
    else if (subscribe)
        started = auto_look([usr](tt_server& s) { s.autosubscribe(usr); });
    else if (move)
        started = auto_look([usr, seen = usr->Channel_read()](tt_server& s) { s.automove_seen(usr, seen); });
    if (!started)
        Auto_start_failed();
}

bool tt_server::auto_look(std::function<void(tt_server&)> look)
{
    {
        std::lock_guard lock(looks_m_);
        if (looks_.size() >= task_pool::kDefaultMaxPending) {
            if (!looks_full_) {
                looks_full_ = true;
                looks_full_notice_ = true;
            }
            return false;
        }
        looks_.push_back(std::move(look));
    }
    looks_kick();
    return true;
}

void tt_server::looks_kick()
{
    // The looks wait as they are, small, until the automatic queue runs short: they become
    // commands only as fast as the server can take them.
    {
        std::lock_guard lock(looks_m_);
        if (looks_running_ || looks_.empty())
            return;
        looks_running_ = true;
    }
    if (Cmds_automatic_waiting() >= kLooksLowWater || !Task_start([](tt_server& s) { s.looks_run(); })) {
        std::lock_guard lock(looks_m_);
        looks_running_ = false;
    }
}

void tt_server::looks_run()
{
    {
        // The commands of a run of looks go out together, a window's worth at a time.
        cmd_writes_deferral deferred;
        for (std::size_t n = 1;; ++n) {
            std::function<void(tt_server&)> look;
            {
                std::lock_guard lock(looks_m_);
                if (looks_.empty() || Cmds_automatic_waiting() >= kLooksHighWater) {
                    looks_running_ = false;
                    if (looks_.empty())
                        looks_full_ = false;
                    break;
                }
                look = std::move(looks_.front());
                looks_.pop_front();
            }
            console_release(this); // what the reader reported before is shown before the look's reports
            look(*this);
            if (n % 64 == 0)
                Cmds_flush();
        }
    }
    Cmds_flush();
    // Commands may have drained between the last look at the queue and the flag's clearing.
    if (Cmds_automatic_waiting() < kLooksLowWater)
        looks_kick();
}

void tt_server::looks_drop()
{
    std::deque<std::function<void(tt_server&)>> dropped;
    std::lock_guard lock(looks_m_);
    dropped.swap(looks_);
    looks_full_ = false;
    looks_running_ = false; // a task that runs them may have been dropped with the pool's queue
}

std::size_t tt_server::Looks_waiting()
{
    std::lock_guard lock(looks_m_);
    return looks_.size();
}

void tt_server::Auto_start_failed()
{
    // A full queue is told once per overflow, not once for each of thousands of users.
    bool full = tasks_.take_full_notice();
    {
        std::lock_guard lock(looks_m_);
        full = std::exchange(looks_full_notice_, false) || full;
    }
    if (full)
        Log_write("Too many automatic tasks are waiting. Some users are not subscribed or moved automatically.", true);
    else if (tasks_.pending() < task_pool::kDefaultMaxPending)
        Log_write("Unable to start an automatic task.", true);
}

bool tt_server::Task_start_after(std::chrono::milliseconds delay, std::function<void(tt_server&)> task)
{
    console_release(this);
    return tasks_.post_after(delay, [self = shared_from_this(), task = std::move(task)] { task(*self); });
}
