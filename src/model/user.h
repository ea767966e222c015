// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "model/packed_texts.h"
#include "util/small_mutex.h"

class tt_channel;

// What the server tells of a user in one line ("loggedin", "adduser"), stored at once.
struct tt_user_info {
    std::string nickname;
    std::string username;
    std::string ip;
    std::string version;
    std::string clientname;
    std::string statusmsg;
    std::int64_t usertype = 0;
    std::int64_t subscriptions_local = 0;
    std::int64_t subscriptions_remote = 0;
    std::int64_t statusmode = 0;
};

// What an "updateuser" line says of a user.
struct tt_user_update {
    std::string_view nickname;
    std::string_view statusmsg;
    std::int64_t subscriptions_local = 0;
    std::int64_t subscriptions_remote = 0;
    std::int64_t statusmode = 0;
};

// What tt_user::Update found before it changed the record.
struct tt_user_change {
    std::string username;
    std::string name_before; // NickName_log before the update
    std::string name_after;  // and after it, when the nickname changed
    bool nickname_changed = false;
    bool statusmsg_changed = false;
    std::int64_t subscriptions_local = 0;
    std::int64_t subscriptions_remote = 0;
    std::int64_t statusmode = 0;
};

// One user seen on one server. Each accessor takes the record's lock for one step. A record stays
// valid for whoever holds it after it left the server's map, with its last values.
// Lock order: a channel's lock may be held while this lock is taken, never the reverse.
class tt_user {
public:
    using clock = std::chrono::system_clock;

    explicit tt_user(std::int64_t uid) : uid_(uid) {}
    tt_user(std::int64_t uid, tt_user_info&& info);
    tt_user(const tt_user&) = delete;
    tt_user& operator=(const tt_user&) = delete;

    // Fixed at creation, so it needs no lock.
    std::int64_t Uid_read() const { return uid_; }

    std::string Ip_read() { return text(kIp); }
    void Ip_set(std::string_view v) { text_set(kIp, v); }
    std::string NickName_read() { return text(kNickname); }
    void NickName_set(std::string_view v) { text_set(kNickname, v); }
    std::string UserName_read() { return text(kUsername); }
    void UserName_set(std::string_view v) { text_set(kUsername, v); }
    std::int64_t UserType_read() { return get(&tt_user::usertype_); }
    void UserType_set(std::int64_t v) { put(&tt_user::usertype_, v); }
    std::int64_t Subscriptions_local_read() { return get(&tt_user::subscriptions_local_); }
    void Subscriptions_local_set(std::int64_t v) { put(&tt_user::subscriptions_local_, v); }
    std::int64_t Subscriptions_remote_read() { return get(&tt_user::subscriptions_remote_); }
    void Subscriptions_remote_set(std::int64_t v) { put(&tt_user::subscriptions_remote_, v); }
    std::string ClientName_read() { return text(kClientname); }
    void ClientName_set(std::string_view v) { text_set(kClientname, v); }
    std::string Version_read() { return text(kVersion); }
    void Version_set(std::string_view v) { text_set(kVersion, v); }
    std::int64_t StatusMode_read() { return get(&tt_user::statusmode_); }
    void StatusMode_set(std::int64_t v) { put(&tt_user::statusmode_, v); }
    std::string StatusMsg_read() { return text(kStatusmsg); }
    void StatusMsg_set(std::string_view v) { text_set(kStatusmsg, v); }
    // Every field of `info` at once, under one lock.
    void Info_set(tt_user_info info);
    // The same fields as they are now, read under one lock.
    tt_user_info Info_read();
    // Stores `u` and returns what it replaced, in one step.
    tt_user_change Update(const tt_user_update& u);

    // The channel the user is in, or null. Membership is kept in step by User_add and User_remove
    // of tt_channel; use those rather than the setters.
    std::shared_ptr<tt_channel> Channel_read() { return get(&tt_user::channel_); }
    void Channel_set(std::shared_ptr<tt_channel> ch) { put(&tt_user::channel_, std::move(ch)); }
    void Channel_clear() { put(&tt_user::channel_, std::shared_ptr<tt_channel>()); }

    // "unauthorized", "default", "admin", or "unknown" for any other type.
    std::string UserType_read_str();
    // Names of the set subscription bits, empty when no named bit is set.
    std::string Subscriptions_local_read_str();
    std::string Subscriptions_remote_read_str();
    // The bits set now and not in `oldsubs`, and the bits set in `oldsubs` and not now.
    std::int64_t Subscriptions_local_added(std::int64_t oldsubs);
    std::int64_t Subscriptions_local_removed(std::int64_t oldsubs);
    std::int64_t Subscriptions_remote_added(std::int64_t oldsubs);
    std::int64_t Subscriptions_remote_removed(std::int64_t oldsubs);
    std::string Subscriptions_local_added_str(std::int64_t oldsubs);
    std::string Subscriptions_local_removed_str(std::int64_t oldsubs);
    std::string Subscriptions_remote_added_str(std::int64_t oldsubs);
    std::string Subscriptions_remote_removed_str(std::int64_t oldsubs);
    // "online", "away", "question" or "away, question".
    std::string StatusMode_read_str();

    // The name reports use: the nickname, else "#<uid> <account>", else "#<uid>".
    std::string NickName_log();

    // Records the connection time once; later calls keep the first time.
    void Conntime_set() { Conntime_set(clock::now()); }
    void Conntime_set(clock::time_point now);
    bool Conntime_isSet() { return get(&tt_user::conntime_set_); }
    clock::time_point Conntime_read() { return get(&tt_user::conntime_); }
    // The time since the connection in words ("1 hour 2 minutes 5 seconds").
    std::string Conntime_read_str() { return Conntime_read_str(clock::now()); }
    std::string Conntime_read_str(clock::time_point now);

private:
    friend class tt_channel;
    // Clears the channel only when it still names `ch`: leaving one channel must not undo a
    // membership that a later join recorded. Returns the reference it dropped, so that the caller
    // releases it after its own lock.
    std::shared_ptr<tt_channel> channel_release(const tt_channel* ch);
    std::string nickname_log_locked() const;

    // The texts, by their place in texts_.
    enum text_field : std::size_t { kNickname, kUsername, kIp, kVersion, kClientname, kStatusmsg, kTexts };
    std::string text(text_field f)
    {
        std::lock_guard lock(m_);
        return std::string(texts_.get(f));
    }
    void text_set(text_field f, std::string_view v)
    {
        std::lock_guard lock(m_);
        texts_.set(f, v);
    }
    void texts_assign(const tt_user_info& info);

    template <class T>
    T get(T tt_user::*field)
    {
        std::lock_guard lock(m_);
        return this->*field;
    }
    template <class T>
    void put(T tt_user::*field, T value)
    {
        std::lock_guard lock(m_);
        this->*field = std::move(value);
    }

    // Ten thousand users are common: the fields are laid out to keep the record small.
    small_mutex m_;
    bool conntime_set_ = false;
    const std::int64_t uid_;
    std::int64_t usertype_ = 0;
    std::int64_t subscriptions_local_ = 0;
    std::int64_t subscriptions_remote_ = 0;
    std::int64_t statusmode_ = 0;
    packed_texts<kTexts> texts_;
    std::shared_ptr<tt_channel> channel_;
    clock::time_point conntime_{};
};
