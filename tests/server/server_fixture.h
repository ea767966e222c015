// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/server_owner.h"
#include "server/tt_server.h"

// A stand-in for the configuration: the global nickname, the active server, the console memory
// and a timestamp the test chooses.
struct fake_owner : server_owner {
    // Guards active, active_sets, timestamp, timestamp_console and stopping inside the methods
    // below. The readers of nick, wd and display_timestamp do not take it, so those three have to
    // be set before another thread uses the owner.
    std::mutex m;
    std::shared_ptr<tt_server> active;
    std::string nick;
    std::string wd;
    std::string timestamp = "2017-01-05  14:03:09 (+0100 CET)";
    bool display_timestamp = false;
    bool stopping = false;
    // Counts every Server_active_set call, even one that sets the same server again, so a test can
    // tell whether a change was passed on to the owner.
    int active_sets = 0;
    std::string timestamp_console;

    std::shared_ptr<tt_server> Server_active_read() override
    {
        std::lock_guard l(m);
        return active;
    }
    bool Server_active_is(const tt_server* s) override
    {
        std::lock_guard l(m);
        // Compares addresses only and never dereferences `s`; a null `s` matches when no server is
        // active.
        return active.get() == s;
    }
    bool Server_active_set(std::shared_ptr<tt_server> s) override
    {
        std::lock_guard l(m);
        ++active_sets;
        active = std::move(s);
        return true;
    }
    std::string NickName_read() override { return nick; }
    std::string Wd_read() override { return wd; }
    std::string Log_timestamp_init() override
    {
        std::lock_guard l(m);
        return timestamp;
    }
    void timestamp_set(std::string t)
    {
        std::lock_guard l(m);
        timestamp = std::move(t);
    }
    bool DisplayTimestamp_read() override { return display_timestamp; }
    std::string Timestamp_console_read() override
    {
        std::lock_guard l(m);
        return timestamp_console;
    }
    void Timestamp_console_set(std::string s) override
    {
        std::lock_guard l(m);
        timestamp_console = std::move(s);
    }
    // The activity check and the timestamp update share one lock, so two reports at once cannot
    // both claim the same timestamp line. On false, `timestamp_line` keeps what the caller had in
    // it.
    bool Console_report_begin(const tt_server* s, bool always, std::string& timestamp_line) override
    {
        std::lock_guard l(m);
        if (!always && active.get() != s)
            return false;
        timestamp_line.clear();
        // With display on, the first report gets the timestamp line and later ones get an empty
        // line until timestamp_set changes the text. The stored copy includes the CR LF, so the
        // comparison has to add it too.
        if (display_timestamp && timestamp + "\r\n" != timestamp_console) {
            timestamp_console = timestamp + "\r\n";
            timestamp_line = timestamp_console;
        }
        return true;
    }
    bool Shutdown_begun() override
    {
        std::lock_guard l(m);
        return stopping;
    }
};

// `owner` is passed as a plain pointer without ownership, so the caller's fake_owner has to
// outlive the server's use of it.
inline std::shared_ptr<tt_server> make_server(server_settings s, fake_owner* owner = nullptr)
{
    auto p = std::make_shared<tt_server>(std::move(s));
    p->Config_set(owner);
    return p;
}

// Until no automatic look or command of `s` waits and no command is in flight; false at the deadline.
inline bool commands_done(tt_server& s, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (s.Looks_waiting() > 0 || s.Cmds_automatic_waiting() > 0 || s.Cmd_waiting_read()) {
        // Checked only while something still waits, so a zero timeout returns true when all is
        // already done.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
