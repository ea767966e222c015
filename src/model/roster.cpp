// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/roster.h"

#include <algorithm>
#include <array>
#include <utility>

#include "model/path_chain.h"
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
    std::lock_guard lock(maps_->m);
    users.swap(maps_->users);
    channels.swap(maps_->channels);
    maps_->files.store(0);
    maps_->loose = false;
}

bool tt_roster::User_exists(std::int64_t id)
{
    std::lock_guard lock(maps_->m);
    return maps_->users.count(id) != 0;
}

std::shared_ptr<tt_user> tt_roster::User_add(std::int64_t id)
{
    std::lock_guard lock(maps_->m);
    if (maps_->users.size() >= kUsersMax)
        return nullptr;
    auto [it, inserted] = maps_->users.try_emplace(id);
    if (!inserted)
        return nullptr;
    it->second = std::make_shared<tt_user>(id);
    return it->second;
}

std::shared_ptr<tt_user> tt_roster::User_add(std::int64_t id, tt_user_info& info)
{
    std::lock_guard lock(maps_->m);
    if (maps_->users.size() >= kUsersMax)
        return nullptr;
    auto [it, inserted] = maps_->users.try_emplace(id);
    if (!inserted)
        return nullptr;
    it->second = std::make_shared<tt_user>(id, std::move(info));
    return it->second;
}

bool tt_roster::User_remove(std::int64_t id)
{
    std::shared_ptr<tt_user> usr;
    {
        std::lock_guard lock(maps_->m);
        auto it = maps_->users.find(id);
        if (it == maps_->users.end())
            return false;
        usr = std::move(it->second);
        maps_->users.erase(it);
    }
    // A user is listed only by the channel it names: joining one ends the membership of the last.
    if (auto own = usr->Channel_read())
        own->User_remove(usr);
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

bool tt_roster::Users_full() { return Users_read() >= kUsersMax; }

bool tt_roster::Channel_exists(std::int64_t id)
{
    std::lock_guard lock(maps_->m);
    return maps_->channels.count(id) != 0;
}

std::shared_ptr<tt_channel> tt_roster::Channel_add(std::int64_t id, std::int64_t idparent, std::string name,
                                                   add_refusal* why)
{
    add_refusal unused;
    add_refusal& r = why ? *why : unused;
    r = add_refusal::none;
    std::lock_guard lock(maps_->m);
    auto& channels = maps_->channels;
    if (channels.count(id) != 0) {
        r = add_refusal::exists;
        return nullptr;
    }
    if (channels.size() >= kChannelsMax) {
        r = add_refusal::full;
        return nullptr;
    }
    // Id 0 is no channel: the root's parent. A loop back to our own id would put the channel
    // inside itself (a reused id under a child that outlived its parent, or a bad line).
    auto parent = channels.find(idparent);
    tt_channel* const up = parent != channels.end() ? parent->second.get() : nullptr;
    // The root is a parent too but lies at depth 0; its path is "/".
    std::size_t depth = up ? up->depth_ + 1 : 0;
    bool loop = id == 0 || idparent == id;
    if (!loop && maps_->loose) {
        // Records may have grown deeper since they came in: the chain is walked, as far as a
        // channel may lie deep. One that goes on past that is too deep, so no longer loop can close.
        std::size_t known = 0;
        for (auto p = parent; p != channels.end() && !loop; p = channels.find(p->second->Idparent_read())) {
            if (++known > kChannelDepthMax)
                break;
            loop = p->second->Idparent_read() == id;
        }
        depth = std::max(depth, known);
    }
    if (loop) {
        r = add_refusal::loop;
        return nullptr;
    }
    const std::size_t bytes = (up ? up->path_bytes_ : 0) + name.size() + 1;
    if (depth > kChannelDepthMax) {
        r = add_refusal::too_deep;
        return nullptr;
    }
    if (bytes > kChannelPathMax) {
        r = add_refusal::too_long;
        return nullptr;
    }
    auto ch = std::make_shared<tt_channel>(id, idparent, maps_);
    ch->name_ = std::move(name); // no one else can see it yet
    ch->depth_ = static_cast<std::uint32_t>(depth);
    ch->path_bytes_ = static_cast<std::uint32_t>(bytes);
    if (up)
        ++up->children_;
    else if (idparent != 0)
        maps_->loose = true;
    channels.emplace(id, ch);
    return ch;
}

std::shared_ptr<tt_channel> tt_roster::Channel_find_id(std::int64_t id)
{
    return maps_->channel_find(id);
}

bool tt_roster::Channel_rename(tt_channel& ch, std::string name)
{
    const std::string old = ch.Name_read();
    // A channel listed before its parent was measured without it: the path as it reads now counts.
    const std::size_t read = ch.Path_read().size();
    {
        std::lock_guard lock(maps_->m);
        const std::size_t bytes = std::max<std::size_t>(read, ch.path_bytes_);
        // The path holds the old name once; compared without a difference that could wrap.
        if (bytes + name.size() > kChannelPathMax + old.size())
            return false;
        ch.path_bytes_ = static_cast<std::uint32_t>((bytes > old.size() ? bytes - old.size() : 0) + name.size());
    }
    ch.Name_set(std::move(name));
    return true;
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
        if (ch->children_ != 0)
            maps_->loose = true; // its children now name a parent that is gone
        if (auto parent = maps_->channels.find(ch->Idparent_read()); parent != maps_->channels.end() &&
                                                                      parent->second->children_ != 0)
            --parent->second->children_;
    }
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
    if (path.empty())
        return Channels_sort();
    const std::string needle = str_lower(path);
    const bool root = path == "/";
    std::vector<std::shared_ptr<tt_channel>> out;
    Paths_each([&](const std::shared_ptr<tt_channel>& ch, std::string_view p) {
        if (root && p == "/") {
            out.push_back(ch);
            return false;
        }
        if (str_lower(p).find(needle) != std::string::npos)
            out.push_back(ch);
        return true;
    });
    return out;
}

void tt_roster::Paths_each(const std::function<bool(const std::shared_ptr<tt_channel>&, std::string_view)>& f)
{
    struct node {
        std::int64_t id;
        std::int64_t parent_id;
        std::shared_ptr<tt_channel> ch;
        std::string name;
        std::size_t parent = 0; // its index, or npos when the parent is not known
    };
    std::vector<node> nodes;
    {
        std::lock_guard lock(maps_->m);
        nodes.reserve(maps_->channels.size());
        for (const auto& [id, ch] : maps_->channels)
            nodes.push_back({id, ch->Idparent_read(), ch, {}});
    }
    std::sort(nodes.begin(), nodes.end(), [](const node& a, const node& b) { return a.id < b.id; });
    for (node& n : nodes) {
        n.name = n.ch->Name_read(); // the map's lock is released: a channel's lock may be taken
        auto p = std::lower_bound(nodes.begin(), nodes.end(), n.parent_id,
                                  [](const node& x, std::int64_t id) { return x.id < id; });
        n.parent = p != nodes.end() && p->id == n.parent_id ? static_cast<std::size_t>(p - nodes.begin())
                                                            : std::string::npos;
    }
    std::string path;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        path_chain chain;
        for (std::size_t at = i; at != std::string::npos && chain.add(nodes[at].id); at = nodes[at].parent)
            chain.name_set(chain.size() - 1, nodes[at].name);
        chain.build(path);
        if (!f(nodes[i].ch, path))
            return;
    }
}

std::size_t tt_roster::Channels_read()
{
    std::lock_guard lock(maps_->m);
    return maps_->channels.size();
}

bool tt_roster::Files_full() { return maps_->files.load(std::memory_order_relaxed) >= static_cast<std::int64_t>(kFilesMax); }
