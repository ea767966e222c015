// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/channel.h"

#include <algorithm>
#include <array>

#include "model/limits.h"
#include "model/path_chain.h"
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
    std::string names;
    for (std::int64_t id : ids) {
        auto usr = roster->user_find(id);
        if (!usr)
            return "";
        if (names.size() > kReportNamesMax)
            continue; // cut below; every id must still be known
        if (!names.empty())
            names += ", ";
        names += usr->NickName_log();
    }
    std::string cut;
    return std::string(report_cut(names, kReportNamesMax, cut));
}

void tt_channel::Name_set(std::string v) { put(&tt_channel::name_, std::move(v)); }

std::string tt_channel::Path_read()
{
    auto roster = roster_.lock();
    if (!roster)
        return {};
    // The chain under one look at the map, the names after it: the map's lock is never held while
    // a channel's is taken.
    path_chain chain;
    std::array<std::shared_ptr<tt_channel>, path_chain::capacity> links;
    {
        std::lock_guard lock(roster->m);
        std::int64_t id = id_;
        for (;;) {
            auto it = roster->channels.find(id);
            if (it == roster->channels.end()) {
                if (chain.size() == 0)
                    return {}; // no longer in the picture
                break;
            }
            if (!chain.add(id))
                break;
            links[chain.size() - 1] = it->second;
            id = it->second->idparent_;
        }
    }
    std::array<std::string, path_chain::capacity> names;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        names[i] = links[i]->Name_read();
        chain.name_set(i, names[i]);
    }
    std::string path;
    chain.build(path);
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

namespace {

// The position of `fid` in files sorted by id, or of the first larger one.
template <class Files>
auto file_lower_bound(Files& files, std::int64_t fid)
{
    return std::lower_bound(files.begin(), files.end(), fid, [](const auto& f, std::int64_t id) { return f.id < id; });
}

} // namespace

tt_file tt_channel::stored_file::copy() const
{
    return tt_file{std::string(texts.get(0)), size, std::string(texts.get(1)), id, uploaded};
}

bool tt_channel::File_exists(std::int64_t fid)
{
    std::lock_guard lock(m_);
    auto it = file_lower_bound(files_, fid);
    return (it != files_.end() && it->id == fid) || files_out_of_order_.count(fid) != 0;
}

bool tt_channel::File_add(std::int64_t fid, std::string_view fname, std::int64_t fsize, std::string_view fowner,
                          std::int64_t uploaded)
{
    auto roster = roster_.lock();
    std::lock_guard lock(m_);
    const bool in_order = files_.empty() || files_.back().id < fid;
    if (files_out_of_order_.count(fid) != 0 || (!in_order && file_lower_bound(files_, fid)->id == fid))
        return false;
    // Only the reader adds files, so the count cannot pass the bound between the look and the add.
    if (roster && roster->files.load(std::memory_order_relaxed) >= static_cast<std::int64_t>(kFilesMax))
        return false;
    if (roster)
        roster->files.fetch_add(1, std::memory_order_relaxed);
    stored_file f;
    f.id = fid;
    f.size = fsize;
    f.uploaded = uploaded;
    f.texts.assign({fname, fowner});
    if (in_order)
        files_.push_back(std::move(f));
    else
        files_out_of_order_.emplace(fid, std::move(f));
    return true;
}

const tt_channel::stored_file* tt_channel::file_find_locked(const std::string& fname) const
{
    // Each container is in ascending id, so the first match in each is its lowest; of the two,
    // the lower id wins.
    const stored_file* found = nullptr;
    for (const stored_file& f : files_)
        if (f.texts.get(0) == fname) {
            found = &f;
            break;
        }
    for (const auto& [fid, f] : files_out_of_order_)
        if (f.texts.get(0) == fname) {
            if (!found || fid < found->id)
                found = &f;
            break;
        }
    return found;
}

std::optional<tt_file> tt_channel::File_find_name(const std::string& fname)
{
    std::lock_guard lock(m_);
    if (const stored_file* f = file_find_locked(fname))
        return f->copy();
    return std::nullopt;
}

bool tt_channel::File_remove(const std::string& fname)
{
    std::lock_guard lock(m_);
    const stored_file* f = file_find_locked(fname);
    if (!f)
        return false;
    const std::int64_t fid = f->id;
    if (auto roster = roster_.lock())
        roster->files.fetch_sub(1, std::memory_order_relaxed);
    if (auto it = file_lower_bound(files_, fid); it != files_.end() && it->id == fid)
        files_.erase(it);
    else
        files_out_of_order_.erase(fid);
    return true;
}

std::vector<tt_file> tt_channel::Files_read()
{
    std::lock_guard lock(m_);
    std::vector<tt_file> out;
    out.reserve(files_.size() + files_out_of_order_.size());
    auto rest = files_out_of_order_.begin();
    for (const stored_file& f : files_) {
        for (; rest != files_out_of_order_.end() && rest->first < f.id; ++rest)
            out.push_back(rest->second.copy());
        out.push_back(f.copy());
    }
    for (; rest != files_out_of_order_.end(); ++rest)
        out.push_back(rest->second.copy());
    return out;
}

void tt_channel::clear_for_removal()
{
    std::vector<std::shared_ptr<tt_channel>> released;
    auto roster = roster_.lock();
    std::lock_guard lock(m_);
    if (roster)
        roster->files.fetch_sub(static_cast<std::int64_t>(files_.size() + files_out_of_order_.size()),
                                std::memory_order_relaxed);
    files_.clear();
    files_out_of_order_.clear();
    for (const auto& [uid, weak] : users_) {
        if (auto usr = weak.lock())
            released.push_back(usr->channel_release(this));
    }
    users_.clear();
}
