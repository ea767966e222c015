// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/channel.h"

#include <algorithm>

#include "model/roster.h"
#include "model/user.h"
#include "protocol/flags.h"
#include "util/text.h"

tt_channel::tt_channel(std::int64_t id, std::int64_t idparent, std::weak_ptr<roster_maps> roster)
    : id_(id), idparent_(idparent), roster_(std::move(roster))
{
}

std::string tt_channel::Options_read_str()
{
    return teamtalk_flags_channel_options_str(Options_read());
}

std::string tt_channel::Quota_read_str()
{
    return std::to_string(Quota_read()) + " bytes";
}

std::string tt_channel::Operators_read_str()
{
    std::vector<std::int64_t> ids = Operators_read();
    if (ids.empty())
        return "";
    auto roster = roster_.lock();
    if (!roster)
        return "";
    std::vector<std::string> names;
    names.reserve(ids.size());
    for (std::int64_t id : ids) {
        auto usr = roster->user_find(id);
        if (!usr)
            return "";
        names.push_back(usr->NickName_log());
    }
    return str_join(names, ", ");
}

void tt_channel::Name_set(std::string v)
{
    put(&tt_channel::name_, std::move(v));
    if (auto roster = roster_.lock())
        ++roster->tree_gen; // after the change: a path built from the old name is not kept
}

std::string tt_channel::Path_read()
{
    auto roster = roster_.lock();
    if (!roster)
        return {};
    // Most reports name a channel whose tree has not changed since its path was last built.
    const std::uint64_t gen = roster->tree_gen.load();
    {
        std::lock_guard lock(m_);
        if (path_gen_ == gen)
            return path_;
    }
    // The chain of parents, then the names in ascending id order: paths are ordered by channel id.
    std::vector<std::int64_t> ids;
    ids.reserve(8); // one allocation for the usual depths
    ids.push_back(id_);
    std::int64_t parent = idparent_;
    while (std::find(ids.begin(), ids.end(), parent) == ids.end()) {
        auto ch = roster->channel_find(parent);
        if (!ch)
            break;
        ids.push_back(parent);
        parent = ch->Idparent_read();
    }
    std::sort(ids.begin(), ids.end());
    std::string path;
    for (std::int64_t id : ids) {
        auto ch = roster->channel_find(id);
        if (!ch)
            return {}; // a channel of the chain went away meanwhile
        path += ch->Name_read();
        path += '/';
    }
    std::lock_guard lock(m_);
    path_ = path;
    path_gen_ = gen;
    return path;
}

bool tt_channel::User_exists(std::int64_t uid)
{
    std::lock_guard lock(m_);
    return users_.count(uid) != 0;
}

bool tt_channel::User_add(const std::shared_ptr<tt_user>& usr)
{
    if (!usr)
        return false;
    // A user is in one channel at a time: a join reported before the leave from the old channel
    // would otherwise leave the user listed there for good. Ended before our lock is taken, since
    // two channels' locks are never held at once.
    if (std::shared_ptr<tt_channel> old = usr->Channel_read(); old && old.get() != this)
        old->User_remove(usr);
    std::lock_guard lock(m_);
    auto& slot = users_[usr->Uid_read()];
    if (!slot.expired())
        return false;
    slot = usr;
    usr->Channel_set(shared_from_this());
    return true;
}

bool tt_channel::User_remove(const std::shared_ptr<tt_user>& usr)
{
    if (!usr)
        return false;
    // Declared before the lock so that the last reference to this channel, should the user hold
    // it, is dropped only after the lock is released.
    std::shared_ptr<tt_channel> released;
    std::lock_guard lock(m_);
    if (users_.erase(usr->Uid_read()) == 0)
        return false;
    released = usr->channel_release(this);
    return true;
}

std::vector<std::shared_ptr<tt_user>> tt_channel::Users_read()
{
    std::vector<std::shared_ptr<tt_user>> out;
    std::lock_guard lock(m_);
    out.reserve(users_.size());
    for (const auto& [uid, weak] : users_) {
        if (auto usr = weak.lock())
            out.push_back(std::move(usr));
    }
    return out;
}

bool tt_channel::File_exists(std::int64_t fid)
{
    std::lock_guard lock(m_);
    return files_.count(fid) != 0;
}

bool tt_channel::File_add(std::int64_t fid, std::string fname, std::int64_t fsize, std::string fowner)
{
    std::lock_guard lock(m_);
    return files_.try_emplace(fid, tt_file{std::move(fname), fsize, std::move(fowner), fid}).second;
}

std::optional<tt_file> tt_channel::File_find_name(const std::string& fname)
{
    std::lock_guard lock(m_);
    for (const auto& [fid, file] : files_) {
        if (file.name == fname)
            return file;
    }
    return std::nullopt;
}

bool tt_channel::File_remove(const std::string& fname)
{
    std::lock_guard lock(m_);
    for (auto it = files_.begin(); it != files_.end(); ++it) {
        if (it->second.name == fname) {
            files_.erase(it);
            return true;
        }
    }
    return false;
}

void tt_channel::clear_for_removal()
{
    std::vector<std::shared_ptr<tt_channel>> released;
    std::lock_guard lock(m_);
    files_.clear();
    for (const auto& [uid, weak] : users_) {
        if (auto usr = weak.lock())
            released.push_back(usr->channel_release(this));
    }
    users_.clear();
}
