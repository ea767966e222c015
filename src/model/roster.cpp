// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/roster.h"

#include <algorithm>
#include <utility>

#include "util/text.h"

// Keeps one server's users and channels in two hash maps behind a single lock, in a block that
// channel records reach through a weak reference. Look-ups finish under that lock and hand out
// shared pointers, so a record can outlive its place in the map. Work that needs a record's own
// lock first copies the pointers out and opens the map lock. Adding or removing a channel, or a
// reset, raises tree_gen, which marks paths built earlier as stale.
std::shared_ptr<tt_user> roster_maps::user_find(std::int64_t id)
{
    std::lock_guard lock(m);
    auto it = users.find(id);
    return it == users.end() ? nullptr : it->second;
}

std::shared_ptr<tt_channel> roster_maps::channel_find(std::int64_t id)
{
    std::lock_guard lock(m);
    auto it = channels.find(id);
    return it == channels.end() ? nullptr : it->second;
}

tt_roster::tt_roster() : maps_(std::make_shared<roster_maps>()) {}

void tt_roster::Reset()
{
    // The old records are released after the lock, outside any other lock.
    std::unordered_map<std::int64_t, std::shared_ptr<tt_user>> users;
    std::unordered_map<std::int64_t, std::shared_ptr<tt_channel>> channels;
    // Locals are destroyed in reverse order, so the lock must stay declared after the maps to open
    // before the old records go.
    std::lock_guard lock(maps_->m);
    users.swap(maps_->users);
    channels.swap(maps_->channels);
    // The count goes on from its old value; starting again at zero could match the number under
    // which a channel still held built its path.
    ++maps_->tree_gen;
}

bool tt_roster::User_exists(std::int64_t id)
{
    std::lock_guard lock(maps_->m);
    return maps_->users.count(id) != 0;
}

std::shared_ptr<tt_user> tt_roster::User_add(std::int64_t id)
{
    std::lock_guard lock(maps_->m);
    auto [it, inserted] = maps_->users.try_emplace(id);
    if (!inserted)
        return nullptr;
    it->second = std::make_shared<tt_user>(id);
    return it->second;
}

std::shared_ptr<tt_user> tt_roster::User_add(std::int64_t id, tt_user_info& info)
{
    std::lock_guard lock(maps_->m);
    auto [it, inserted] = maps_->users.try_emplace(id);
    if (!inserted)
        return nullptr;
    it->second = std::make_shared<tt_user>(id, std::move(info));
    return it->second;
}

bool tt_roster::User_remove(std::int64_t id)
{
    std::shared_ptr<tt_user> usr;
    std::vector<std::shared_ptr<tt_channel>> channels;
    {
        std::lock_guard lock(maps_->m);
        auto it = maps_->users.find(id);
        if (it == maps_->users.end())
            return false;
        usr = std::move(it->second);
        maps_->users.erase(it);
        // Copying the list lets the loop below run with the map lock open, since removing a user
        // from a channel takes that channel's lock.
        channels.reserve(maps_->channels.size());
        for (const auto& [cid, ch] : maps_->channels)
            channels.push_back(ch);
    }
    // Its own channel first; then any other channel that still lists it, since a join reported
    // before the matching leave leaves the user in two channels' lists.
    if (auto own = usr->Channel_read())
        own->User_remove(usr);
    for (const auto& ch : channels)
        ch->User_remove(usr);
    return true;
}

std::shared_ptr<tt_user> tt_roster::User_find_id(std::int64_t id)
{
    return maps_->user_find(id);
}

std::vector<std::shared_ptr<tt_user>> tt_roster::Users_sort(std::int64_t uid)
{
    std::vector<std::shared_ptr<tt_user>> out;
    {
        std::lock_guard lock(maps_->m);
        out.reserve(maps_->users.size());
        for (const auto& [id, usr] : maps_->users) {
            if (id != uid)
                out.push_back(usr);
        }
    }
    // Ids are fixed, so the records are sorted without their locks or the map's.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->Uid_read() < b->Uid_read(); });
    return out;
}

std::vector<std::shared_ptr<tt_user>> tt_roster::User_find_all(std::string_view name, std::int64_t self_uid)
{
    auto users = Users_sort(self_uid);
    if (name.empty())
        return users;
    const std::string needle = str_lower(name);
    std::vector<std::shared_ptr<tt_user>> out;
    for (auto& usr : users) {
        // Each read takes the user's lock for a moment, and the account name is read only when the
        // nickname does not match.
        if (str_lower(usr->NickName_read()).find(needle) != std::string::npos ||
            str_lower(usr->UserName_read()).find(needle) != std::string::npos)
            out.push_back(std::move(usr));
    }
    return out;
}

std::size_t tt_roster::Users_read()
{
    std::lock_guard lock(maps_->m);
    return maps_->users.size();
}

bool tt_roster::Channel_exists(std::int64_t id)
{
    std::lock_guard lock(maps_->m);
    return maps_->channels.count(id) != 0;
}

std::shared_ptr<tt_channel> tt_roster::Channel_add(std::int64_t id, std::int64_t idparent)
{
    std::lock_guard lock(maps_->m);
    // A channel inside itself would make the tree a loop: refuse one whose chain of known parents
    // comes back to its own id (a reused id under a child that outlived its parent, or a bad line).
    std::int64_t up = idparent;
    // Example: channel 5 was removed while its child 7 stayed. Adding 5 under 7 goes from 7 to its
    // parent 5, meets the new id and is refused. The step limit bounds the walk even if known
    // parents formed a loop without the id.
    for (std::size_t steps = 0; steps <= maps_->channels.size(); ++steps) {
        if (up == id)
            return nullptr;
        auto p = maps_->channels.find(up);
        // An unknown parent ends the walk without refusing the channel, so a child may be added
        // before its parent.
        if (p == maps_->channels.end())
            break;
        up = p->second->Idparent_read();
    }
    auto [it, inserted] = maps_->channels.try_emplace(id);
    if (!inserted)
        return nullptr;
    // The channel holds maps_ weakly; a strong reference would make the maps and their channels
    // own each other and never be freed.
    it->second = std::make_shared<tt_channel>(id, idparent, maps_);
    ++maps_->tree_gen;
    return it->second;
}

std::shared_ptr<tt_channel> tt_roster::Channel_find_id(std::int64_t id)
{
    return maps_->channel_find(id);
}

std::shared_ptr<tt_channel> tt_roster::Channel_remove(std::int64_t id)
{
    std::shared_ptr<tt_channel> ch;
    {
        std::lock_guard lock(maps_->m);
        auto it = maps_->channels.find(id);
        if (it == maps_->channels.end())
            return nullptr;
        ch = std::move(it->second);
        maps_->channels.erase(it);
        // Channels below the removed one stay in the map with the same parent id, but their paths
        // change, so cached ones must be rebuilt.
        ++maps_->tree_gen;
    }
    // Runs with the map lock open because dropping files and members needs the channel's lock.
    // Look-ups by id no longer find the channel by now.
    ch->clear_for_removal();
    return ch;
}

std::vector<std::shared_ptr<tt_channel>> tt_roster::Channels_sort()
{
    std::vector<std::shared_ptr<tt_channel>> out;
    {
        std::lock_guard lock(maps_->m);
        out.reserve(maps_->channels.size());
        for (const auto& [id, ch] : maps_->channels)
            out.push_back(ch);
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->Id_read() < b->Id_read(); });
    return out;
}

std::vector<std::shared_ptr<tt_channel>> tt_roster::Channel_find_path(std::string_view path)
{
    auto channels = Channels_sort();
    if (path.empty())
        return channels;
    const std::string needle = str_lower(path);
    const bool root = path == "/";
    std::vector<std::shared_ptr<tt_channel>> out;
    for (auto& ch : channels) {
        // Path_read looks parents up in the roster, which takes the map lock, so this loop must
        // work on a copied list with that lock open.
        std::string p = str_lower(ch->Path_read());
        if (root && p == "/") {
            out.push_back(std::move(ch));
            break;
        }
        if (p.find(needle) != std::string::npos)
            out.push_back(std::move(ch));
    }
    return out;
}

std::size_t tt_roster::Channels_read()
{
    std::lock_guard lock(maps_->m);
    return maps_->channels.size();
}
