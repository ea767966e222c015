// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/tt_server.h"

std::shared_ptr<tt_user> tt_server::User_find_id(std::int64_t id) { return roster_.User_find_id(id); }

std::vector<std::shared_ptr<tt_user>> tt_server::Users_sort(std::int64_t uid) { return roster_.Users_sort(uid); }

std::vector<std::shared_ptr<tt_user>> tt_server::User_find_all(std::string_view name)
{
    // Our lock is released before the roster's is taken.
    return roster_.User_find_all(name, Uid_read());
}

std::size_t tt_server::Users_read() { return roster_.Users_read(); }

std::shared_ptr<tt_channel> tt_server::Channel_find_id(std::int64_t id) { return roster_.Channel_find_id(id); }

std::vector<std::shared_ptr<tt_channel>> tt_server::Channels_sort() { return roster_.Channels_sort(); }

std::vector<std::shared_ptr<tt_channel>> tt_server::Channel_find_path(std::string_view path)
{
    return roster_.Channel_find_path(path);
}

std::size_t tt_server::Channels_read() { return roster_.Channels_read(); }
