// SPDX-License-Identifier: GPL-3.0-or-later
// Reports about a server: the console with its markers, the server log and the account logs.
#include "server/tt_server.h"

#include <filesystem>

#include "console/console.h"
#include "util/files.h"
#include "model/limits.h"
#include "util/text.h"

namespace {

std::string_view trim_crlf(std::string_view s) { return str_trim(s, "\r\n"); }

// The reader of this thread while it has received lines still to handle: its entries wait, so that
// a burst of events costs one write per file, not one per entry.
thread_local const tt_server* log_holder = nullptr;

} // namespace

void tt_server::Log_write(std::string_view data, bool critical)
{
    const std::string_view text = trim_crlf(data);
    Log_write_files(text);
    Log_console(text, critical);
}

void tt_server::Log_write_files(std::string_view data)
{
    std::string_view text = trim_crlf(data);
    if (text.empty() || !report_view_read().log_events) // both would return at once
        return;
    Log_write_main(text);
    Log_write_account(text);
}

bool tt_server::Log_write_main(std::string_view data)
{
    std::string_view text = trim_crlf(data);
    const report_view& v = report_view_read();
    server_owner* owner = v.owner;
    if (text.empty() || !v.log_events || !owner)
        return false;
    std::string dir = log_folder();
    if (dir.empty())
        return false;
    thread_local std::string cut;
    log_set::result r = log_server_.add(dir, "server.log", owner->Log_timestamp_init() + "\r\n",
                                        report_cut(text, kReportBytesMax, cut), log_holder == this);
    if (!r.report.empty())
        Log_console("Error writing to server log.\r\n" + r.report, true);
    return r.ok;
}

bool tt_server::Log_write_account(std::string_view data)
{
    std::string_view text = trim_crlf(data);
    const report_view& v = report_view_read();
    if (text.empty() || !v.log_events || !v.log_events_account || !v.owner)
        return false;
    if (log_folder().empty())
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
    if (user.empty() || text.empty())
        return false;
    const report_view& v = report_view_read();
    if (!v.log_events || !v.log_events_account || !v.owner)
        return false;
    return account_append(user, text);
}

void tt_server::Log_write_files_as(const std::string& user, std::string_view data)
{
    std::string_view text = trim_crlf(data);
    if (text.empty() || !report_view_read().log_events) // both would return at once
        return;
    Log_write_main(text);
    Log_write_account_as(user, text);
}

bool tt_server::account_append(const std::string& user, std::string_view text)
{
    server_owner* owner = Config();
    std::string dir = log_folder();
    if (!owner || dir.empty())
        return false;
    thread_local std::string cut;
    log_set::result r = log_accounts_.add(dir + "account_logs/", file_name_encode(user) + ".log",
                                          owner->Log_timestamp_init() + "\r\n", report_cut(text, kReportBytesMax, cut),
                                          log_holder == this);
    if (!r.report.empty())
        Log_console("Error writing to account log.\r\n" + r.report, true);
    if (r.refused && !account_logs_full_.exchange(true)) {
        // Not through Log_write: that would take an account named for some later entry.
        const std::string full = "This server has reached the limit of " +
                                 std::to_string(log_accounts_.name_limit()) +
                                 " account logs. Entries of further accounts go to the server log only.";
        Log_write_main(full);
        Log_console(full, true);
    }
    return r.ok;
}

void tt_server::Log_batch(bool more)
{
    if (more) {
        log_holder = this;
        console_hold(this);
        return;
    }
    log_holder = nullptr; // a thread reads for one server at most
    console_hold(nullptr);
    Log_flush();
}

void tt_server::Log_flush()
{
    // Reported after each set's lock is released, never under it.
    if (std::string err = log_server_.flush(); !err.empty())
        Log_console("Error writing to server log.\r\n" + err, true);
    if (std::string err = log_accounts_.flush(); !err.empty())
        Log_console("Error writing to account log.\r\n" + err, true);
    console_release(this);
}

void tt_server::Log_recheck_set(std::chrono::milliseconds d)
{
    log_server_.recheck_set(d);
    log_accounts_.recheck_set(d);
}

std::string tt_server::log_folder()
{
    // Asked for every entry: the key is built in memory the thread keeps, from the report view.
    const report_view& v = report_view_read();
    server_owner* const owner = v.owner;
    if (!owner)
        return {};
    thread_local std::string key;
    key.assign(owner->Wd_read());
    key += '\0';
    key += v.name;
    {
        std::lock_guard lock(m_);
        if (key == log_folder_key_)
            return log_folder_;
    }
    std::string dir = Log_path_bass();
    std::lock_guard lock(m_);
    log_folder_key_ = key;
    log_folder_ = dir;
    return dir;
}

void tt_server::Log_console(std::string_view data, bool critical)
{
    const report_view& v = report_view_read();
    // Our own command's reply is being sent: its events are for the logs, not the screen.
    if (!critical && v.cmdid != 0)
        return;
    server_owner* const owner = v.owner;
    const bool shown = critical || v.display_events;
    const bool beep = critical && v.beep_on_critical;
    thread_local std::string name; // a copy: the configuration's code below may look at other servers
    name = v.name;
    std::string head;
    if (owner) {
        if (!owner->Console_report_begin(this, shown, head))
            return;
    } else if (!shown) {
        return;
    }
    if (beep)
        head += '\a';
    // The console adds the name where the report takes its place, after another server's.
    // Only our own markers may reach the terminal as they are; the report is escaped.
    thread_local std::string cut;
    console_write_report(head, name, report_cut(data, kReportBytesMax, cut));
}

bool tt_server::Log_console_shows()
{
    return console_shows(report_view_read());
}

bool tt_server::console_shows(const report_view& v)
{
    // Our own command's reply is being sent: its events are for the logs, not the screen.
    if (v.cmdid != 0)
        return false;
    // The setting first: asking for the active server takes the configuration's lock.
    return v.display_events || (v.owner && v.owner->Server_active_is(this));
}

bool tt_server::Log_wanted(bool critical)
{
    if (critical)
        return true;
    const report_view& v = report_view_read();
    return v.log_events || console_shows(v);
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
    log_pending_.store(true, std::memory_order_relaxed);
}

void tt_server::Log_send()
{
    if (!log_pending_.load(std::memory_order_relaxed))
        return;
    thread_local std::string text; // its memory serves line after line
    text.clear();
    {
        std::lock_guard lock(m_);
        if (log_buffer_.empty())
            return; // most lines of a login reply report nothing
        text = log_buffer_;
    }
    if (text.ends_with("\r\n"))
        text.resize(text.size() - 2);
    if (!text.empty())
        Log_write(text, false);
}

void tt_server::Log_end_line()
{
    if (!log_pending_.load(std::memory_order_relaxed))
        return;
    // Their memory serves line after line, passed back and forth with the record's.
    thread_local std::string text;
    thread_local std::string user;
    {
        std::lock_guard lock(m_);
        text.swap(log_buffer_);
        log_buffer_.clear();
        user.swap(log_username_);
        log_username_.clear();
        log_pending_.store(false, std::memory_order_relaxed);
    }
    const std::string_view t = trim_crlf(text);
    if (t.empty())
        return;
    // The account named for this line, given at once rather than left for the next entry to take.
    Log_write_files_as(user, t);
    Log_console(t, false);
}

void tt_server::Log_reset()
{
    // A clear flag means nothing to clear; a write another thread flags just now counts as one
    // that came after the reset.
    if (!log_pending_.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(m_);
    log_buffer_.clear();
    log_username_.clear();
    log_pending_.store(false, std::memory_order_relaxed);
}

std::string tt_server::Log_path_bass()
{
    server_owner* owner = Config();
    if (!owner)
        return {};
    std::string wd = owner->Wd_read();
    // The name as one folder name: it can neither climb out of "logs" nor share another's folder.
    std::filesystem::path p =
        (wd.empty() ? std::string() : wd + "/") + "logs/" + file_name_encode(DisplayName_read());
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
