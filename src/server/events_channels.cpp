// SPDX-License-Identifier: GPL-3.0-or-later
// Events about channels and the files stored in them.
#include <algorithm>
#include <string>

#include "model/channel.h"
#include "model/limits.h"
#include "protocol/codec.h"
#include "server/tt_server.h"

namespace {

std::int64_t int_of(const tt_params& p, std::string_view key) { return teamtalk_param_int(p, key).first; }

// Converts the list to 64-bit ids and keeps at most kListItemsMax of them, so the length of a line
// from the server does not decide how much a channel record stores.
std::vector<std::int64_t> list_of(const tt_params& p, std::string_view key)
{
    std::vector<long long> v = teamtalk_param_list(p, key);
    // Taking the smaller of the two counts keeps the end iterator inside `v` for a short list; the
    // entries of a longer one past the limit are dropped without a report.
    return {v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), kListItemsMax))};
}

// Gives the caller a string of its own: the table behind `p` is filled again with the next line,
// while a channel keeps its name and topic for longer.
std::string field_of(const tt_params& p, std::string_view key) { return std::string(field_cut(p.text(key))); }

} // namespace

// The result tells Dispatch whether to close the log entry: true leads to Log_end_line, false
// skips it. A refused channel therefore returns false, after writing its own error where one is
// due.
bool tt_server::on_addchannel(const tt_params& p)
{
    const std::int64_t id = int_of(p, "chanid");
    const std::int64_t parent = int_of(p, "parentid");
    // Below a channel left out, a channel would look like one at the top: it is left out too.
    if (!channels_left_out_.empty() && channels_left_out_.count(parent) != 0) {
        if (channels_left_out_.size() >= kChannelsMax) // their ids are kept: they count too
            return picture_full(kChannelsMax, "channels");
        // Keeping the id makes the rule reach the whole subtree. If channel 5 was left out,
        // channel 9 with parent 5 lands here, and a later channel with parent 9 then finds 9 in
        // the set and is left out as well.
        channels_left_out_.insert(id);
        return false;
    }
    // `why` is read only when no channel comes back.
    tt_roster::add_refusal why;
    std::shared_ptr<tt_channel> ch = Roster().Channel_add(id, parent, field_of(p, "name"), &why);
    if (!ch) {
        switch (why) {
        case tt_roster::add_refusal::full:
            return picture_full(kChannelsMax, "channels");
        case tt_roster::add_refusal::too_deep:
        case tt_roster::add_refusal::too_long:
            if (channels_left_out_.size() >= kChannelsMax)
                return picture_full(kChannelsMax, "channels");
            // The flag tells the two causes apart: true for too deep, false for too long.
            channel_left_out(id, why == tt_roster::add_refusal::too_deep);
            return false;
        case tt_roster::add_refusal::loop:
            Log_write("Error adding channel " + std::to_string(id) + ". It would be inside itself.", true);
            return false;
        // This return comes before the setters below, so a repeated id leaves the fields of the
        // known channel as they were.
        default:
            Log_write("Error adding channel " + std::to_string(id) + ". Channel already exists.", true);
            return false;
        }
    }
    if (!channels_left_out_.empty())
        channels_left_out_.erase(id); // an id left out once may come back where it fits
    ch->Password_set(field_of(p, "password"));
    ch->Oppassword_set(field_of(p, "oppassword"));
    ch->Protected_set(int_of(p, "protected"));
    ch->Topic_set(field_of(p, "topic"));
    ch->Operators_set(list_of(p, "operators"));
    ch->Quota_set(int_of(p, "diskquota"));
    ch->Maxusers_set(int_of(p, "maxusers"));
    ch->Options_set(int_of(p, "type"));
    // Tested only after the setters: a channel listed by the login reply is stored in full like
    // any other, but not reported.
    if (login_reply_in_progress())
        return true;

    // Neither password ever appears here.
    Log("Channel added.");
    Log("Name: " + ch->Name_read());
    Log("ID: " + std::to_string(id));
    Log("Parent ID: " + std::to_string(ch->Idparent_read()));
    if (std::string topic = ch->Topic_read(); !topic.empty())
        Log("Topic: " + topic);
    Log(ch->Protected_read() != 0 ? "Password protected: yes" : "Password protected: no");
    if (std::string ops = ch->Operators_read_str(); !ops.empty())
        Log("Operators: " + ops);
    if (std::string opts = ch->Options_read_str(); !opts.empty())
        Log("Options: " + opts);
    Log("Disk quota: " + ch->Quota_read_str());
    Log("Maximum users: " + std::to_string(ch->Maxusers_read()));
    return true;
}

// Compares each field with the stored one and gathers the differences in `changes`, so that one
// line from the server makes one report, however many fields it changed.
bool tt_server::on_updatechannel(const tt_params& p)
{
    const std::int64_t id = int_of(p, "chanid");
    std::shared_ptr<tt_channel> ch = Channel_find_id(id);
    if (!ch) {
        // The channel was left out on purpose, so an update for it is expected and no error.
        if (channels_left_out_.count(id) != 0)
            return false;
        Log_write("Error: failed to update channel " + std::to_string(id) + ". Channel doesn't exist.", true);
        return false;
    }
    // Read before the rename below: the report names the channel by the path its readers know, and
    // gives the new path among the changes.
    const std::string old_path = ch->Path_read();
    std::string changes;

    if (std::string name = field_of(p, "name"), old_name = ch->Name_read(); name != old_name) {
        // Renaming goes through the roster, which can refuse the name. The other fields are still
        // handled after a refusal; `ch` shares ownership, so the record stays valid until the
        // handler returns.
        if (!roster_.Channel_rename(*ch, name)) {
            channel_left_out(id, false, true);
        } else {
            changes += "New name: " + name + "\r\nPath: " + ch->Path_read() + "\r\n";
        }
    }
    if (std::int64_t options = int_of(p, "type"); options != ch->Options_read()) {
        ch->Options_set(options);
        changes += "New options: " + ch->Options_read_str() + "\r\n";
    }
    if (std::int64_t prot = int_of(p, "protected"); prot != ch->Protected_read()) {
        ch->Protected_set(prot);
        changes += prot != 0 ? "Channel password protected.\r\n" : "Channel no longer password protected.\r\n";
    }
    // Passwords are kept for joining but never reported.
    if (std::string pw = field_of(p, "password"); pw != ch->Password_read())
        ch->Password_set(std::move(pw));
    if (std::string pw = field_of(p, "oppassword"); pw != ch->Oppassword_read())
        ch->Oppassword_set(std::move(pw));
    if (std::string topic = field_of(p, "topic"); topic != ch->Topic_read()) {
        ch->Topic_set(topic);
        changes += "New topic: " + topic + "\r\n";
    }
    {
        std::vector<std::int64_t> ops = list_of(p, "operators");
        // Must come before Operators_set, which replaces the old list and takes `ops` by move. The
        // new list is stored every time, but reported only when its length differs: from {3, 7} to
        // {3, 7, 9} gives a line.
        const bool count_changed = ops.size() != ch->Operators_read().size();
        ch->Operators_set(std::move(ops));
        if (count_changed)
            changes += "New operators: " + ch->Operators_read_str() + "\r\n";
    }
    if (std::int64_t maxusers = int_of(p, "maxusers"); maxusers != ch->Maxusers_read()) {
        ch->Maxusers_set(maxusers);
        changes += "New maximum users: " + std::to_string(maxusers) + "\r\n";
    }
    if (std::int64_t quota = int_of(p, "diskquota"); quota != ch->Quota_read()) {
        ch->Quota_set(quota);
        changes += "New disk quota: " + ch->Quota_read_str() + "\r\n";
    }
    // Empty also when only a password changed, so nothing is logged then.
    if (!changes.empty())
        Log("Channel " + old_path + " updated.\r\n" + changes);
    return true;
}

// A real server reuses the ids of removed channels, so a removed one must leave the map: a stale
// record would refuse the next channel with its id and keep drawing joins and messages.
bool tt_server::on_removechannel(const tt_params& p)
{
    const std::int64_t id = int_of(p, "chanid");
    std::shared_ptr<tt_channel> ch = Channel_find_id(id);
    if (!ch) {
        if (channels_left_out_.count(id) != 0)
            return false;
        Log_write("Error: failed to remove channel " + std::to_string(id) + ". Channel doesn't exist.", true);
        return false;
    }
    const std::string path = ch->Path_read(); // before it goes: the path needs the map
    Roster().Channel_remove(id);
    Log("Channel " + path + " removed.");
    return true;
}

bool tt_server::on_addfile(const tt_params& p)
{
    // Name and owner are views, good for the length of this call; they are copied where a string
    // is needed.
    const std::string_view name = field_cut(p.text("filename"));
    const std::int64_t size = int_of(p, "filesize");
    const std::string_view owner = field_cut(p.text("owner"));
    const std::int64_t fid = int_of(p, "fileid");
    const std::int64_t chanid = int_of(p, "chanid");
    std::shared_ptr<tt_channel> ch = Channel_find_id(chanid);
    if (!ch) {
        if (channels_left_out_.count(chanid) != 0)
            return false;
        Log_write("Error: failed to add file to channel " + std::to_string(chanid) + ". Channel doesn't exist.",
                  true);
        return false;
    }
    const bool added = ch->File_add(fid, name, size, owner, int_of(p, "uploadtime"));
    // A refusal counts as a full picture only if the file is new. When the roster is full and the
    // channel already holds this file id, nothing is missing, and the repeat passes without a
    // report.
    if (!added && Roster().Files_full() && !ch->File_exists(fid))
        return picture_full(kFilesMax, "files");
    // The files that were there before us, listed by the login reply, are not reported.
    if (added && !login_reply_in_progress()) {
        Log_username_set(std::string(owner));
        Log("File added to " + ch->Path_read() + ".\r\nFilename: " + std::string(name) + "\r\nFile owner: " +
            std::string(owner));
    }
    return true;
}

bool tt_server::on_removefile(const tt_params& p)
{
    const std::int64_t chanid = int_of(p, "chanid");
    std::shared_ptr<tt_channel> ch = Channel_find_id(chanid);
    if (!ch) {
        if (channels_left_out_.count(chanid) != 0)
            return false;
        Log_write("Error: failed to remove file from channel " + std::to_string(chanid) +
                      ". Channel doesn't exist.",
                  true);
        return false;
    }
    const std::string name = field_of(p, "filename");
    // Files are removed by name, though on_addfile also stores an id. A name the channel does not
    // hold is passed over quietly.
    if (ch->File_remove(name))
        Log("File removed from " + ch->Path_read() + ".\r\nFilename: " + name);
    return true;
}
