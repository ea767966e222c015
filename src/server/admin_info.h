// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a server tells an administrator about itself: its accounts, its properties and its
// statistics, as the administration requests read them.

#include <cstdint>
#include <string>

// One account of the server. The password is what the server sent, kept only so that a change of
// the other fields can send it back unchanged: it is never shown, logged or traced.
struct tt_account {
    std::string username;
    std::string password;
    std::int64_t usertype = 1;
    std::int64_t userrights = 0;
    std::string note;
    std::string initchannel;
    std::int64_t flood_commands = 0; // "cmdflood": at most this many commands ...
    std::int64_t flood_msec = 0;     // ... within this many milliseconds; 0 and 0 is no limit
    std::int64_t audiocodeclimit = 0;
    std::int64_t lastlogin = 0; // seconds since 1970, 0 for never
};

// The server's own settings, from its "serverupdate" (some are sent to administrators only).
struct tt_server_properties {
    std::string name;
    std::string motdraw; // the message of the day before "%users%" and the like are filled in
    std::int64_t maxusers = 0;
    std::int64_t usertimeout = 0;       // seconds
    std::int64_t logindelay = 0;        // milliseconds between logins from one address
    std::int64_t maxloginattempts = 0;  // 0 is no limit
    std::int64_t maxiplogins = 0;       // logins per address; 0 is no limit
    bool autosave = false;
    bool known = false; // a "serverupdate" has come on this connection
};

// The answer to "querystats".
struct tt_server_stats {
    std::int64_t totaltx = 0, totalrx = 0; // bytes
    std::int64_t filestx = 0, filesrx = 0; // bytes of file transfers
    std::int64_t usersserved = 0;
    std::int64_t userspeak = 0;
    std::int64_t uptime_msec = 0;
};
