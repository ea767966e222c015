// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/packed_texts.h"
#include "util/small_mutex.h"

class tt_user;
struct roster_maps;

// One file stored in a channel. Written once, so a copy handed out never goes stale mid-read.
struct tt_file {
    std::string name;
    std::int64_t size = 0;
    std::string owner;
    std::int64_t id = 0;
    std::int64_t uploaded = 0; // seconds since 1970; 0 when the server did not say
};

// One channel of one server, with its files and the users in it. Always owned by a shared_ptr
// (tt_roster creates it); a record stays valid for whoever holds it after it left the map.
// The lock guards every field, the files and the members; a user's lock may be taken while it is
// held, never the reverse, and the roster's lock is never taken while it is held.
class tt_channel : public std::enable_shared_from_this<tt_channel> {
public:
    // `roster` is where Path_read and Operators_read_str look up other records; a channel whose
    // roster is gone still answers, with what it can find.
    tt_channel(std::int64_t id, std::int64_t idparent, std::weak_ptr<roster_maps> roster = {});
    tt_channel(const tt_channel&) = delete;
    tt_channel& operator=(const tt_channel&) = delete;

    // Fixed at creation, so they need no lock.
    std::int64_t Id_read() const { return id_; }
    std::int64_t Idparent_read() const { return idparent_; }

    std::string Name_read() { return get(&tt_channel::name_); }
    void Name_set(std::string v);
    std::string Topic_read() { return get(&tt_channel::topic_); }
    void Topic_set(std::string v) { put(&tt_channel::topic_, std::move(v)); }
    // Kept only for joining the channel; never put it in a report.
    std::string Password_read() { return get(&tt_channel::password_); }
    void Password_set(std::string v) { put(&tt_channel::password_, std::move(v)); }
    std::string Oppassword_read() { return get(&tt_channel::oppassword_); }
    void Oppassword_set(std::string v) { put(&tt_channel::oppassword_, std::move(v)); }
    std::int64_t Protected_read() { return get(&tt_channel::protected_); }
    void Protected_set(std::int64_t v) { put(&tt_channel::protected_, v); }
    std::int64_t Maxusers_read() { return get(&tt_channel::maxusers_); }
    void Maxusers_set(std::int64_t v) { put(&tt_channel::maxusers_, v); }
    std::int64_t Options_read() { return get(&tt_channel::options_); }
    void Options_set(std::int64_t v) { put(&tt_channel::options_, v); }
    std::int64_t Quota_read() { return get(&tt_channel::quota_); }
    void Quota_set(std::int64_t v) { put(&tt_channel::quota_, v); }
    // Operators' user ids in the server's order; the list is replaced whole, never edited.
    std::vector<std::int64_t> Operators_read() { return get(&tt_channel::operators_); }
    void Operators_set(std::vector<std::int64_t> v) { put(&tt_channel::operators_, std::move(v)); }
    std::vector<std::int64_t> AudioCodec_read() { return get(&tt_channel::audiocodec_); }
    void AudioCodec_set(std::vector<std::int64_t> v) { put(&tt_channel::audiocodec_, std::move(v)); }
    std::vector<std::int64_t> AudioCfg_read() { return get(&tt_channel::audiocfg_); }
    void AudioCfg_set(std::vector<std::int64_t> v) { put(&tt_channel::audiocfg_, std::move(v)); }

    // Names of the options; "default" for none.
    std::string Options_read_str();
    // "0 bytes", "1024 bytes".
    std::string Quota_read_str();
    // The operators' report names joined by ", ", cut to kReportNamesMax bytes; empty when any
    // operator is not a known user.
    std::string Operators_read_str();
    // The names from the root down to this channel, each followed by "/": "/", "/Lobby/",
    // "/Lobby/Games/". The walk up the parents stops at a parent that is not known or that it has
    // already passed, so a broken or looping tree still gives a path; it goes at most
    // kChannelDepthMax levels up and the path is cut to kChannelPathMax bytes, so a tree that grew
    // past the bounds after its channels came in (a rename, a parent listed after its child) still
    // costs what a bounded path costs. Empty for a channel no longer in the picture.
    std::string Path_read();

    // Membership. User_add records the user here and names this channel in the user, ending the
    // user's membership of the channel it named before. User_remove ends it here and clears the user's channel when that
    // still names this one. Both are true when they changed something.
    bool User_exists(std::int64_t uid);
    bool User_add(const std::shared_ptr<tt_user>& usr);
    bool User_remove(const std::shared_ptr<tt_user>& usr);
    // The members in ascending order of user id.
    std::vector<std::shared_ptr<tt_user>> Users_read();

    bool File_exists(std::int64_t fid);
    // False, leaving the stored file as it is, when the id is already there, and storing nothing
    // when the roster holds kFilesMax files already.
    bool File_add(std::int64_t fid, std::string_view fname, std::int64_t fsize, std::string_view fowner,
                  std::int64_t uploaded = 0);
    // Every file in ascending id.
    std::vector<tt_file> Files_read();
    // A file with exactly this name (bytewise); of several, the one with the lowest id.
    std::optional<tt_file> File_find_name(const std::string& fname);
    // Removes the file File_find_name finds; true when one was removed.
    bool File_remove(const std::string& fname);

private:
    friend class tt_roster;
    // Drops the files and every membership, for a channel the server removed.
    void clear_for_removal();

    template <class T>
    T get(T tt_channel::*field)
    {
        std::lock_guard lock(m_);
        return this->*field;
    }
    template <class T>
    void put(T tt_channel::*field, T value)
    {
        std::lock_guard lock(m_);
        this->*field = std::move(value);
    }

    small_mutex m_;
    const std::int64_t id_;
    const std::int64_t idparent_;
    std::string name_;
    std::string password_;
    std::string oppassword_;
    std::int64_t protected_ = 0;
    std::string topic_;
    std::vector<std::int64_t> operators_;
    std::int64_t quota_ = 0;
    std::int64_t maxusers_ = 0;
    std::int64_t options_ = 0;
    std::vector<std::int64_t> audiocodec_;
    std::vector<std::int64_t> audiocfg_;
    // A file as the channel keeps it: both texts in one block, 40 bytes in all. A large server
    // lists ten thousand files at login, and on a machine where fresh memory is dear, a tree node
    // for each costs more than the rest of the file.
    struct stored_file {
        std::int64_t id = 0;
        std::int64_t size = 0;
        std::int64_t uploaded = 0;
        packed_texts<2> texts; // name, owner
        tt_file copy() const;
    };
    // Files in ascending id, the order in which servers list them, found by binary search; any
    // file listed out of that order goes into the tree beside it, so that no order a server
    // chooses makes adding a file cost more than a tree's look-up.
    std::vector<stored_file> files_;
    std::map<std::int64_t, stored_file> files_out_of_order_;
    // The file File_find_name finds, or null.
    const stored_file* file_find_locked(const std::string& fname) const;
    // The server's user map owns the users; a member that no one holds any more simply drops out,
    // and a user naming this channel cannot keep it alive in a cycle.
    std::map<std::int64_t, std::weak_ptr<tt_user>> users_;
    const std::weak_ptr<roster_maps> roster_;
    // Set by tt_roster when it adds the channel, from its parent's as it was then: how many levels
    // below the root it lies and how long its path is. Guarded by the roster's lock, as is the
    // count of channels that were added under this one and are still in the map.
    std::uint32_t depth_ = 0;
    std::uint32_t path_bytes_ = 0;
    std::uint32_t children_ = 0;
};
