// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/channel.h"
#include "model/user.h"

// The users and channels of one server and the lock that guards the two maps. Channels reach it
// through a weak reference for their look-ups, so a record held after a reset, or after its
// server is gone, never points at freed maps.
struct roster_maps {
    // Hashed: every event line looks a user or a channel up, and a walk down a tree of 10,000
    // users costs a cache miss a level. Lists are sorted when they are handed out.
    std::mutex m;
    std::unordered_map<std::int64_t, std::shared_ptr<tt_user>> users;
    std::unordered_map<std::int64_t, std::shared_ptr<tt_channel>> channels;
    // Counts the changes that can change a channel's path (a channel added, removed or renamed),
    // so that a path built before none of them is used again.
    std::atomic<std::uint64_t> tree_gen{0};

    std::shared_ptr<tt_user> user_find(std::int64_t id);
    std::shared_ptr<tt_channel> channel_find(std::int64_t id);
};

// A server's live picture: the users that are online and the channels, by id. Only the server's
// reader task changes it; every other task reads. Lists handed out are fresh copies in ascending
// id order. Its lock is never held while a user's or a channel's lock is taken.
class tt_roster {
public:
    tt_roster();
    tt_roster(const tt_roster&) = delete;
    tt_roster& operator=(const tt_roster&) = delete;

    // Replaces both maps with empty ones (at each connect and at the bot's own logout). Records
    // already handed out keep their values.
    void Reset();

    bool User_exists(std::int64_t id);
    // A new user with this id and every other field empty; null, leaving the known record as it
    // is, when the id is already known.
    std::shared_ptr<tt_user> User_add(std::int64_t id);
    // The same with its fields filled in before anyone can see it; `info` is left as it was when the
    // id is already known.
    std::shared_ptr<tt_user> User_add(std::int64_t id, tt_user_info& info);
    // Takes the user out of the map and out of every channel that lists it; true when it was known.
    bool User_remove(std::int64_t id);
    std::shared_ptr<tt_user> User_find_id(std::int64_t id);
    // Every user except the one with id `uid` (0 leaves nobody out).
    std::vector<std::shared_ptr<tt_user>> Users_sort(std::int64_t uid);
    // The users whose nickname, or failing that account name, contains `name` ignoring case
    // (Unicode); every user for an empty `name`. The bot's own user, `self_uid`, is never listed.
    std::vector<std::shared_ptr<tt_user>> User_find_all(std::string_view name, std::int64_t self_uid);
    // The number of users.
    std::size_t Users_read();

    bool Channel_exists(std::int64_t id);
    // A new channel with empty fields, files and members; null when the id is already known or
    // when the chain of known parents leads back to it (a channel never contains itself).
    std::shared_ptr<tt_channel> Channel_add(std::int64_t id, std::int64_t idparent);
    std::shared_ptr<tt_channel> Channel_find_id(std::int64_t id);
    // Takes the channel out of the map and drops its files and memberships (its members' channel
    // becomes null). Returns the removed record, whose other fields stay readable, or null.
    std::shared_ptr<tt_channel> Channel_remove(std::int64_t id);
    std::vector<std::shared_ptr<tt_channel>> Channels_sort();
    // The channels whose path contains `path` ignoring case; every channel for an empty `path`.
    // "/" stops at the first channel whose path is exactly "/" (the root).
    std::vector<std::shared_ptr<tt_channel>> Channel_find_path(std::string_view path);
    // The number of channels.
    std::size_t Channels_read();

private:
    std::shared_ptr<roster_maps> maps_;
};
