// SPDX-License-Identifier: GPL-3.0-or-later
// Back in the channel after a new login: the channel the bot was in when its connection or its
// login was lost, else the server's channel to join at every login.
#include "server/tt_server.h"

#include "util/text.h"

std::string tt_server::Channel_path_normal(std::string_view path)
{
    std::string p(str_trim(path, " \t"));
    if (p.empty())
        return p;
    if (p.front() != '/')
        p.insert(p.begin(), '/');
    if (p.back() != '/')
        p += '/';
    return p;
}

std::shared_ptr<tt_channel> tt_server::Channel_at_path(const std::string& path)
{
    // The exact path, else the lowest id whose path differs only in letter case.
    std::shared_ptr<tt_channel> exact, caseless;
    const std::string lower = str_lower(path);
    roster_.Paths_each([&](const std::shared_ptr<tt_channel>& ch, std::string_view p) {
        if (p == path) {
            exact = ch;
            return false;
        }
        if (!caseless && str_lower(p) == lower)
            caseless = ch;
        return true;
    });
    return exact ? exact : caseless;
}

void tt_server::Rejoin_joined(std::int64_t chanid, std::string path)
{
    std::lock_guard lock(m_);
    // A move by someone else brings no password; our own join brought the one it used.
    rejoin_.password = rejoin_.pending_cid == chanid ? rejoin_.pending_password : std::string();
    rejoin_.path = std::move(path);
}

void tt_server::Rejoin_forget()
{
    std::lock_guard lock(m_);
    rejoin_.path.clear();
    rejoin_.password.clear();
}

void tt_server::Join_pending_set(std::int64_t chanid, std::string password)
{
    std::lock_guard lock(m_);
    rejoin_.pending_cid = chanid;
    rejoin_.pending_password = std::move(password);
}

std::string tt_server::Rejoin_read()
{
    std::lock_guard lock(m_);
    return rejoin_.path;
}

void tt_server::Join_at_login()
{
    std::string path, password;
    {
        std::lock_guard lock(m_);
        path = rejoin_.path;
        password = rejoin_.password;
    }
    std::shared_ptr<tt_channel> ch;
    if (!path.empty() && !(ch = Channel_at_path(path))) {
        Log_write("Not rejoining " + path + ". The channel no longer exists.", false);
        Rejoin_forget();
    }
    const char* done = "Rejoined ";
    if (!ch) {
        done = "Joined at login: ";
        path = JoinChannel_read();
        if (path.empty())
            return;
        password = JoinChannelPassword_read();
        if (!(ch = Channel_at_path(Channel_path_normal(path)))) {
            Log_write("Unable to join " + path + " at login. The channel doesn't exist.", true);
            return;
        }
    }
    // The reply to our own join shows no "Entered": this says where the bot is now.
    if (cmd_join(ch->Id_read(), password))
        Log_write(done + ch->Path_read() + ".", false);
}
