// SPDX-License-Identifier: GPL-3.0-or-later
// Reports about a server: the console with its markers, the server log and the account logs.
#include "server/tt_server.h"

#include <filesystem>

#include "console/console.h"
#include "util/files.h"
#include "util/text.h"

namespace {

std::string_view trim_crlf(std::string_view s) { return str_trim(s, "\r\n"); }

// A user name from the server as one file name inside "account_logs": "%" becomes "%25", "/"
// "%2F" and NUL "%00", and the names "." and ".." become "%2E" and "%2E%2E". Distinct names stay
// distinct, and no name reaches outside the folder.
std::string account_file_name(std::string_view user)
{
    if (user == ".")
        return "%2E";
    if (user == "..")
        return "%2E%2E";
    std::string out;
    out.reserve(user.size());
    for (char ch : user) {
        if (ch == '%')
            out += "%25";
        else if (ch == '/')
            out += "%2F";
        else if (ch == '\0')
            out += "%00";
        else
            out += ch;
    }
    return out;
}

// One entry: the timestamp line when it is new for this file, the text, and an empty line.
std::string log_entry(const std::string& timestamp_line, std::string_view text)
{
    std::string e = timestamp_line;
    e += text;
    e += "\r\n\r\n";
    return e;
}

} // namespace

void tt_server::Log_write(std::string_view data, bool critical)
{
    std::string text(trim_crlf(data));
    text += "\r\n";
    Log_write_files(text);
    Log_console(text, critical);
}

void tt_server::Log_write_files(std::string_view data)
{
    std::string_view text = trim_crlf(data);
    if (text.empty())
        return;
    Log_write_main(text);
    Log_write_account(text);
}

bool tt_server::Log_write_main(std::string_view data)
{
    std::string_view text = trim_crlf(data);
    server_owner* owner = Config();
    if (text.empty() || !LogEvents_read() || !owner)
        return false;
    std::string stamp = owner->Log_timestamp_init() + "\r\n";
    {
        std::lock_guard lock(m_);
        if (stamp == log_timestamp_)
            stamp.clear();
        else
            log_timestamp_ = stamp;
    }
    std::string dir = Log_path_bass();
    if (dir.empty())
        return false;
    std::string err = file_write(dir + "server.log", log_entry(stamp, text));
    if (!err.empty()) {
        Log_console("Error writing to server log.\r\n" + err, true);
        return false;
    }
    return true;
}

bool tt_server::Log_write_account(std::string_view data)
{
    std::string_view text = trim_crlf(data);
    server_owner* owner = Config();
    if (text.empty() || !LogEvents_read() || !LogEventsAccount_read() || !owner)
        return false;
    if (Log_path_account().empty())
        return false;
    std::string user;
    {
        // The target is used once: the next entry goes to no account unless named again.
        std::lock_guard lock(m_);
        if (log_username_.empty())
            return false;
        user = std::move(log_username_);
        log_username_.clear();
    }
    return account_append(user, text);
}

bool tt_server::Log_write_account_as(const std::string& user, std::string_view data)
{
    std::string_view text = trim_crlf(data);
    if (user.empty() || text.empty() || !LogEvents_read() || !LogEventsAccount_read() || !Config())
        return false;
    return account_append(user, text);
}

void tt_server::Log_write_files_as(const std::string& user, std::string_view data)
{
    std::string_view text = trim_crlf(data);
    if (text.empty())
        return;
    Log_write_main(text);
    Log_write_account_as(user, text);
}

bool tt_server::account_append(const std::string& user, std::string_view text)
{
    server_owner* owner = Config();
    std::string dir = Log_path_account();
    if (!owner || dir.empty())
        return false;
    std::string stamp = owner->Log_timestamp_init() + "\r\n";
    {
        std::lock_guard lock(m_);
        std::string& last = log_timestamp_account_[user];
        if (stamp == last)
            stamp.clear();
        else
            last = stamp;
    }
    std::string err = file_write(dir + account_file_name(user) + ".log", log_entry(stamp, text));
    if (!err.empty()) {
        Log_console("Error writing to account log.\r\n" + err, true);
        return false;
    }
    return true;
}

void tt_server::Log_console(std::string_view data, bool critical)
{
    server_owner* owner = Config();
    const std::string name = DisplayName_read();
    if (!critical && !Log_console_shows())
        return;
    std::string marker = critical && BeepOnCriticalEvents_read() ? "\a" : "";
    if (!owner || owner->Logged_console_read() != name)
        marker += "[" + name + "]: ";
    std::string head = Log_console_timestamp() + marker;
    if (owner)
        owner->Logged_console_set(name);
    // Only our own markers may reach the terminal as they are; the report is escaped.
    console_write(head + std::string(data), head.size());
}

bool tt_server::Log_console_shows()
{
    server_owner* owner = Config();
    bool active = owner && owner->Server_active_read().get() == this;
    if (!active && !DisplayEvents_read())
        return false;
    // Our own command's reply is being sent: its events are for the logs, not the screen.
    return Cmdid_read() == 0;
}

bool tt_server::Log_wanted(bool critical)
{
    return critical || LogEvents_read() || Log_console_shows();
}

std::string tt_server::Log_console_timestamp()
{
    server_owner* owner = Config();
    if (!owner || !owner->DisplayTimestamp_read())
        return {};
    std::string line = owner->Log_timestamp_init() + "\r\n";
    if (line == owner->Timestamp_console_read())
        return {};
    owner->Timestamp_console_set(line);
    return line;
}

void tt_server::Log_debug(std::string_view data)
{
    if (!data.empty() && Debug_read())
        Log_write(data, true);
}

void tt_server::Log(std::string_view data)
{
    if (data.empty())
        return;
    std::lock_guard lock(m_);
    log_buffer_ += data;
    log_buffer_ += "\r\n";
}

void tt_server::Log_send()
{
    std::string text;
    {
        std::lock_guard lock(m_);
        text = log_buffer_;
    }
    if (text.ends_with("\r\n"))
        text.resize(text.size() - 2);
    if (!text.empty())
        Log_write(text, false);
}

void tt_server::Log_reset()
{
    std::lock_guard lock(m_);
    log_buffer_.clear();
    log_username_.clear();
}

std::string tt_server::Log_path_bass()
{
    server_owner* owner = Config();
    if (!owner)
        return {};
    std::string wd = owner->Wd_read();
    std::filesystem::path p = (wd.empty() ? std::string() : wd + "/") + "logs/" + DisplayName_read();
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(p, ec);
    if (ec)
        return {};
    std::string out = abs.lexically_normal().string();
    if (!out.ends_with('/'))
        out += '/';
    return out;
}

std::string tt_server::Log_path_account()
{
    std::string base = Log_path_bass();
    return base.empty() ? base : base + "account_logs/";
}
