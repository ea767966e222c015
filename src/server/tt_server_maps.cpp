// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/tt_server.h"

#include "model/limits.h"
#include "server/tcp_conn.h"

// Passes user and channel calls straight on to roster_ and returns its results unchanged; the name
// search also hands it the value of Uid_read. The last two methods deal with a server that lists
// more than the program keeps. One gives up the whole connection, while the other carries on
// without the channel, or with its former name, and logs that once.
bool tt_server::User_exists(std::int64_t id) { return roster_.User_exists(id); }

std::shared_ptr<tt_user> tt_server::User_add(std::int64_t id) { return roster_.User_add(id); }

bool tt_server::User_remove(std::int64_t id) { return roster_.User_remove(id); }

std::shared_ptr<tt_user> tt_server::User_find_id(std::int64_t id) { return roster_.User_find_id(id); }

std::vector<std::shared_ptr<tt_user>> tt_server::Users_sort(std::int64_t uid) { return roster_.Users_sort(uid); }

std::vector<std::shared_ptr<tt_user>> tt_server::User_find_all(std::string_view name)
{
    // Our lock is released before the roster's is taken.
    return roster_.User_find_all(name, Uid_read());
}

std::size_t tt_server::Users_read() { return roster_.Users_read(); }

bool tt_server::Channel_exists(std::int64_t id) { return roster_.Channel_exists(id); }

std::shared_ptr<tt_channel> tt_server::Channel_add(std::int64_t id, std::int64_t idparent)
{
    return roster_.Channel_add(id, idparent);
}

std::shared_ptr<tt_channel> tt_server::Channel_find_id(std::int64_t id) { return roster_.Channel_find_id(id); }

std::vector<std::shared_ptr<tt_channel>> tt_server::Channels_sort() { return roster_.Channels_sort(); }

std::vector<std::shared_ptr<tt_channel>> tt_server::Channel_find_path(std::string_view path)
{
    return roster_.Channel_find_path(path);
}

std::size_t tt_server::Channels_read() { return roster_.Channels_read(); }

// The result is false in every case, so a caller can log, close and report failure in one return
// statement.
bool tt_server::picture_full(std::size_t bound, std::string_view what)
{
    Log_write("The server lists more than " + std::to_string(bound) + " " + std::string(what) +
                  ", more than this program keeps.",
              true);
    // Closed here, the connection hands out no further line; the reader then treats it as lost.
    picture_full_ = true;
    std::lock_guard lock(m_);
    // The pointer is tested and used under the same lock; with no connection there is nothing to
    // close, and the flag alone is set.
    if (conn_)
        conn_->close();
    return false;
}

void tt_server::channel_left_out(std::int64_t id, bool deep, bool rename)
{
    // Recorded before the check for an earlier report, so ids are collected even when nothing more
    // is logged. A refused rename is not recorded, because that channel stays.
    if (!rename)
        channels_left_out_.insert(id);
    if (std::exchange(left_out_reported_, true))
        return;
    std::string text = "Channel " + std::to_string(id);
    // A rename takes precedence over deep.
    if (rename)
        text += " keeps its name: the new one would make its path longer than " + std::to_string(kChannelPathMax) +
                " bytes.";
    else if (deep)
        text += " left out: it lies more than " + std::to_string(kChannelDepthMax) + " levels deep.";
    else
        text += " left out: its path would be longer than " + std::to_string(kChannelPathMax) + " bytes.";
    Log_write(text + " Other channels past these limits are left out without a report until the next connection.",
              true);
}
