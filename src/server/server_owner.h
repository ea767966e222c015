// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

class tt_server;

// What a server needs of the configuration that lists it. The configuration implements it; the
// server layer sees only this, so it never depends on the configuration code.
// Callers never hold a server's lock while they call these: the configuration's lock comes first.
class server_owner {
public:
    virtual std::shared_ptr<tt_server> Server_active_read() = 0;
    // Whether `s` is the active server, without taking a reference to it (asked for every report).
    virtual bool Server_active_is(const tt_server* s) { return Server_active_read().get() == s; }
    // Makes `s` the active server (none when null) and saves; false when the save failed.
    virtual bool Server_active_set(std::shared_ptr<tt_server> s) = 0;
    // The global nickname.
    virtual std::string NickName_read() = 0;

    // The working directory, root of the log folders.
    virtual std::string Wd_read() = 0;
    // The current time as log entries and the console show it.
    virtual std::string Log_timestamp_init() = 0;
    virtual bool DisplayTimestamp_read() = 0;
    // Console state shared by every server: the last timestamp line shown.
    virtual std::string Timestamp_console_read() = 0;
    virtual void Timestamp_console_set(std::string str) = 0;
    // The start of a console report of server `s`, in one look at the shared console state. False
    // when it is not shown: unless `always`, only the active server's reports are. Otherwise
    // `timestamp_line` is the timestamp line with its CR LF when timestamps are shown and the time
    // differs from the one shown last (which it becomes), else empty. The server's name marker is
    // the console's to decide (console_write_report).
    virtual bool Console_report_begin(const tt_server* s, bool always, std::string& timestamp_line)
    {
        if (!always && !Server_active_is(s))
            return false;
        timestamp_line.clear();
        if (DisplayTimestamp_read()) {
            std::string line = Log_timestamp_init() + "\r\n";
            if (line != Timestamp_console_read()) {
                Timestamp_console_set(line);
                timestamp_line = std::move(line);
            }
        }
        return true;
    }
    // True once the program's shutdown has begun: from then on no server may connect again.
    virtual bool Shutdown_begun() = 0;

protected:
    ~server_owner() = default;
};
