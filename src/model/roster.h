// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model/channel.h"
#include "model/limits.h"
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
    // The files of all channels in the maps, against kFilesMax.
    std::atomic<std::int64_t> files{0};
    // Whether some channel may name a parent that is not in the map (one listed before its
    // parent, or whose parent was removed): only then can a new channel close a loop, and only
    // then must Channel_add walk up the parents to see.
    bool loose = false;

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
    // is, when the id is already known, and null when kUsersMax users are known (Users_full).
    std::shared_ptr<tt_user> User_add(std::int64_t id);
    // The same with its fields filled in before anyone can see it; `info` is left as it was when the
    // id is already known.
    std::shared_ptr<tt_user> User_add(std::int64_t id, tt_user_info& info);
    // Takes the user out of the map and out of its channel (the only one that lists it); true when
    // it was known.
    bool User_remove(std::int64_t id);
    std::shared_ptr<tt_user> User_find_id(std::int64_t id);
    // Every user except the one with id `uid` (0 leaves nobody out).
    std::vector<std::shared_ptr<tt_user>> Users_sort(std::int64_t uid);
    // The users whose nickname, or failing that account name, contains `name` ignoring case
    // (Unicode); every user for an empty `name`. The bot's own user, `self_uid`, is never listed.
    std::vector<std::shared_ptr<tt_user>> User_find_all(std::string_view name, std::int64_t self_uid);
    // The number of users.
    std::size_t Users_read();
    // Whether kUsersMax users are known, so that no other is added.
    bool Users_full();

    bool Channel_exists(std::int64_t id);
    // Why Channel_add added nothing.
    enum class add_refusal { none, exists, loop, too_deep, too_long, full };
    // A new channel named `name` with every other field empty; null when the id is already known
    // or 0, when the chain of known parents leads back to it (a channel never contains itself),
    // when it would lie more than kChannelDepthMax levels deep or have a path longer than
    // kChannelPathMax bytes, or when kChannelsMax channels are known. Depth and length come from
    // the parent's record, so an add costs the same at any depth.
    std::shared_ptr<tt_channel> Channel_add(std::int64_t id, std::int64_t idparent, std::string name = {},
                                            add_refusal* why = nullptr);
    std::shared_ptr<tt_channel> Channel_find_id(std::int64_t id);
    // Gives the channel its new name, unless its path would grow past kChannelPathMax bytes (false).
    // Channels added under it later are measured from the new length.
    bool Channel_rename(tt_channel& ch, std::string name);
    // Takes the channel out of the map and drops its files and memberships (its members' channel
    // becomes null). Returns the removed record, whose other fields stay readable, or null.
    std::shared_ptr<tt_channel> Channel_remove(std::int64_t id);
    std::vector<std::shared_ptr<tt_channel>> Channels_sort();
    // The channels whose path contains `path` ignoring case; every channel for an empty `path`.
    // "/" stops at the first channel whose path is exactly "/" (the root).
    std::vector<std::shared_ptr<tt_channel>> Channel_find_path(std::string_view path);
    // Calls `f` with every channel and its path, in ascending id order, until it returns false.
    // Each name is read once and each path built from the names at hand, so listing every path
    // costs what the paths' lengths cost, however deep the tree.
    void Paths_each(const std::function<bool(const std::shared_ptr<tt_channel>&, std::string_view)>& f);
    // The number of channels.
    std::size_t Channels_read();
    // Whether the channels hold kFilesMax files, so that no other is added.
    bool Files_full();

private:
    std::shared_ptr<roster_maps> maps_;
};
