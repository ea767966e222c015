// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/user.h"

#include <array>

#include "model/duration.h"
#include "protocol/flags.h"

// Holds one user's record: the numbers are separate fields, the six texts share one packed block,
// and the record's lock guards both. Info_set and Update change several fields under one lock, so
// Info_read never sees half of such a change. The methods that return words read the value first
// and format it after the lock is open, except NickName_log, which builds its name under the lock.
tt_user::tt_user(std::int64_t uid, tt_user_info&& info)
    : uid_(uid), usertype_(info.usertype), subscriptions_local_(info.subscriptions_local),
      subscriptions_remote_(info.subscriptions_remote), statusmode_(info.statusmode)
{
    // Although `info` is an rvalue, its strings are only read: their characters are copied into
    // the packed block.
    texts_assign(info);
}

// Takes no lock itself: Info_set already holds it, and the constructor runs before the record is
// shared.
void tt_user::texts_assign(const tt_user_info& info)
{
    std::array<std::string_view, kTexts> t;
    t[kNickname] = info.nickname;
    t[kUsername] = info.username;
    t[kIp] = info.ip;
    t[kVersion] = info.version;
    t[kClientname] = info.clientname;
    t[kStatusmsg] = info.statusmsg;
    texts_.assign(t);
}

void tt_user::Info_set(tt_user_info info)
{
    std::lock_guard lock(m_);
    texts_assign(info);
    usertype_ = info.usertype;
    subscriptions_local_ = info.subscriptions_local;
    subscriptions_remote_ = info.subscriptions_remote;
    statusmode_ = info.statusmode;
}

tt_user_info tt_user::Info_read()
{
    std::lock_guard lock(m_);
    // The strings are copied before the lock opens, because the views point into a block that the
    // next write replaces. The values are matched by position, so their order must follow the
    // members of tt_user_info.
    return {std::string(texts_.get(kNickname)),
            std::string(texts_.get(kUsername)),
            std::string(texts_.get(kIp)),
            std::string(texts_.get(kVersion)),
            std::string(texts_.get(kClientname)),
            std::string(texts_.get(kStatusmsg)),
            usertype_,
            subscriptions_local_,
            subscriptions_remote_,
            statusmode_};
}

std::string tt_user::UserType_read_str()
{
    return std::string(teamtalk_user_type_str(UserType_read()));
}

std::string tt_user::Subscriptions_local_read_str()
{
    return teamtalk_flags_subscriptions_str(Subscriptions_local_read());
}

std::string tt_user::Subscriptions_remote_read_str()
{
    return teamtalk_flags_subscriptions_str(Subscriptions_remote_read());
}

std::int64_t tt_user::Subscriptions_local_added(std::int64_t oldsubs)
{
    // With `oldsubs` 5 (binary 101) and 6 (110) stored now, this gives 2 (010); the removed
    // counterpart gives 1 (001).
    return Subscriptions_local_read() & ~oldsubs;
}

std::int64_t tt_user::Subscriptions_local_removed(std::int64_t oldsubs)
{
    return oldsubs & ~Subscriptions_local_read();
}

std::int64_t tt_user::Subscriptions_remote_added(std::int64_t oldsubs)
{
    return Subscriptions_remote_read() & ~oldsubs;
}

std::int64_t tt_user::Subscriptions_remote_removed(std::int64_t oldsubs)
{
    return oldsubs & ~Subscriptions_remote_read();
}

std::string tt_user::Subscriptions_local_added_str(std::int64_t oldsubs)
{
    return teamtalk_flags_subscriptions_str(Subscriptions_local_added(oldsubs));
}

std::string tt_user::Subscriptions_local_removed_str(std::int64_t oldsubs)
{
    return teamtalk_flags_subscriptions_str(Subscriptions_local_removed(oldsubs));
}

std::string tt_user::Subscriptions_remote_added_str(std::int64_t oldsubs)
{
    return teamtalk_flags_subscriptions_str(Subscriptions_remote_added(oldsubs));
}

std::string tt_user::Subscriptions_remote_removed_str(std::int64_t oldsubs)
{
    return teamtalk_flags_subscriptions_str(Subscriptions_remote_removed(oldsubs));
}

std::string tt_user::StatusMode_read_str()
{
    return teamtalk_flags_status_mode_str(StatusMode_read());
}

std::string tt_user::NickName_log()
{
    std::lock_guard lock(m_);
    return nickname_log_locked();
}

// Needs m_ held by the caller, which lets Update build both names inside its own locked step.
std::string tt_user::nickname_log_locked() const
{
    const std::string_view nickname = texts_.get(kNickname);
    if (!nickname.empty())
        return std::string(nickname);
    std::string out(1, '#');
    out += std::to_string(uid_);
    if (const std::string_view username = texts_.get(kUsername); !username.empty())
        out.append(" ").append(username);
    return out;
}

tt_user_change tt_user::Update(const tt_user_update& u)
{
    std::lock_guard lock(m_);
    tt_user_change c;
    c.username = texts_.get(kUsername);
    // Must come before the texts are replaced below, or it would give the new name.
    c.name_before = nickname_log_locked();
    c.nickname_changed = texts_.get(kNickname) != u.nickname;
    c.statusmsg_changed = texts_.get(kStatusmsg) != u.statusmsg;
    // Both texts in one new block, and none when neither changed (most updates are of the status).
    if (c.nickname_changed || c.statusmsg_changed) {
        std::array<std::string_view, kTexts> t = texts_.all();
        t[kNickname] = u.nickname;
        t[kStatusmsg] = u.statusmsg;
        texts_.assign(t);
    }
    if (c.nickname_changed)
        c.name_after = nickname_log_locked();
    // The old masks go back to the caller, who can pass them as `oldsubs` to the added and removed
    // methods.
    c.subscriptions_local = subscriptions_local_;
    c.subscriptions_remote = subscriptions_remote_;
    c.statusmode = statusmode_;
    subscriptions_local_ = u.subscriptions_local;
    subscriptions_remote_ = u.subscriptions_remote;
    statusmode_ = u.statusmode;
    return c;
}

void tt_user::Conntime_set(clock::time_point now)
{
    std::lock_guard lock(m_);
    // The test and the store share one lock, so of two callers at once only the first sets the
    // time.
    if (conntime_set_)
        return;
    conntime_ = now;
    conntime_set_ = true;
}

std::string tt_user::Conntime_read_str(clock::time_point now)
{
    std::chrono::nanoseconds span;
    {
        std::lock_guard lock(m_);
        // Until a time is recorded, conntime_ is the clock's epoch and the span counts from there;
        // Conntime_isSet tells the two cases apart. A `now` before the recorded time gives a
        // negative span.
        span = std::chrono::duration_cast<std::chrono::nanoseconds>(now - conntime_);
    }
    return time_duration_str(span);
}

std::shared_ptr<tt_channel> tt_user::channel_release(const tt_channel* ch)
{
    std::lock_guard lock(m_);
    if (channel_.get() != ch)
        return nullptr;
    // The move leaves channel_ null. Dropping the reference here instead could destroy the channel
    // while this user's lock is held.
    return std::move(channel_);
}
