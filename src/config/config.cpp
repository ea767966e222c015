// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/config.h"

#include <algorithm>

#include "console/console.h"
#include "console/progress.h"
#include "protocol/flags.h"
#include "util/file_save.h"
#include "util/files.h"
#include "util/text.h"
#include "util/timestamp.h"

// Keeps the running program's configuration and guards it with one mutex. Readers take the lock
// and hand out copies, so a caller never holds a reference into guarded data. Changes are made
// under the lock, and those that also save release it before calling Write, because Write locks
// the same mutex and a std::mutex cannot be taken twice by one thread. Write turns settings and
// servers into XML through xml_locked and hands the text to file_save_atomic.
std::unique_ptr<config> c;
std::string cname = "config.xml";
std::string wd;

config::config(std::string fname) : cfile_(std::move(fname)) { progress_plain_set(false); }

config::config(std::string fname, config_file loaded) : s_(std::move(loaded.settings)), cfile_(std::move(fname))
{
    progress_plain_set(s_.PlainProgress);
    for (auto& stored : loaded.servers) {
        auto s = std::make_shared<tt_server>(std::move(stored));
        s->Config_set(this);
        Servers.push_back(std::move(s));
    }
}

bool config::PlainProgress_set(bool v)
{
    progress_plain_set(v); // the value holds for this run even when the save fails
    return set(&config_settings::PlainProgress, v);
}

// The caller must hold m_, as the server list and the settings are read here without locking. Each
// server adds a copy of its settings, in list order.
std::string config::xml_locked()
{
    config_file f;
    f.settings = s_;
    f.servers.reserve(Servers.size());
    for (const auto& s : Servers)
        f.servers.push_back(s->Settings_read());
    return config_format(f);
}

std::string config::Xml_read()
{
    std::lock_guard lock(m_);
    return xml_locked();
}

void config::Disk_set(std::string data)
{
    std::lock_guard lock(m_);
    disk_ = std::move(data);
}

bool config::Write()
{
    save_result r;
    std::string kept_err;
    bool kept = false;
    const std::string changed = cfile_ + ".changed";
    {
        // Held for the whole save, so saves never interleave and the file is one moment's state.
        std::lock_guard lock(m_);
        std::string xml = xml_locked();
        std::string now, err;
        if (disk_ && file_read_all(cfile_, config_max_size, now, err) == read_status::ok && now != *disk_ &&
            now != xml) {
            // Another program wrote the file: its version must not vanish under ours.
            save_result k = file_save_atomic(changed, now);
            kept = bool(k);
            kept_err = k.err;
        }
        if (kept_err.empty()) {
            r = file_save_atomic(cfile_, xml);
            if (r)
                disk_ = std::move(xml);
        }
    }
    if (kept)
        console_write(cfile_ + " was changed by another program while this one ran. That version is kept as " +
                      changed + ".");
    if (!kept_err.empty()) {
        console_write(cfile_ + " was changed by another program, and that version cannot be kept as " + changed +
                      ": " + kept_err + ". The configuration is not saved.");
        return false;
    }
    if (r)
        return true;
    if (r.failed == save_result::create)
        console_write("Error creating configuration file " + cfile_ + ": " + r.err);
    else
        console_write("Error writing xml: " + r.err);
    return false;
}

std::vector<server_ptr> config::Servers_read()
{
    std::lock_guard lock(m_);
    return Servers;
}

bool config::Server_exists(const server_ptr& s)
{
    std::lock_guard lock(m_);
    return std::find(Servers.begin(), Servers.end(), s) != Servers.end();
}

bool config::Server_add(server_ptr s)
{
    if (!s)
        return false;
    {
        std::lock_guard lock(m_);
        if (std::find(Servers.begin(), Servers.end(), s) != Servers.end())
            return false;
        // The owner is set before the server enters the list, so nobody can find it there without
        // one.
        s->Config_set(this);
        Servers.push_back(std::move(s));
    }
    return Write();
}

bool config::Server_remove(const server_ptr& s)
{
    bool was_active = false;
    {
        std::lock_guard lock(m_);
        auto it = std::find(Servers.begin(), Servers.end(), s);
        if (it == Servers.end())
            return false;
        Servers.erase(it);
        // A removed server is never left active, in memory or in the file.
        was_active = server == s;
        if (was_active) {
            server.reset();
            s_.ActiveServer.clear();
        }
    }
    if (was_active)
        console_report_forget();
    s->Shutdown();
    return Write();
}

std::vector<server_ptr> config::Server_find_name(std::string_view name)
{
    std::string want = str_lower(name);
    std::vector<server_ptr> found;
    std::lock_guard lock(m_);
    for (const auto& s : Servers)
        if (str_lower(s->DisplayName_read()) == want)
            found.push_back(s);
    return found;
}

std::vector<server_ptr> config::Server_find_info(std::string_view ip, std::string_view port)
{
    std::vector<server_ptr> found;
    // An empty address matches nothing; otherwise servers without a known address would count as
    // equal whenever their ports agree.
    if (ip.empty())
        return found;
    std::lock_guard lock(m_);
    for (const auto& s : Servers)
        if (s->Ip_read() == ip && s->Tcpport_read() == port)
            found.push_back(s);
    return found;
}

server_ptr config::Server_active_read()
{
    std::lock_guard lock(m_);
    return server;
}

bool config::Server_active_is(const tt_server* s)
{
    std::lock_guard lock(m_);
    // A null `s` gives true when no server is active.
    return server.get() == s;
}

std::string config::Server_active_read_name()
{
    std::lock_guard lock(m_);
    return s_.ActiveServer;
}

bool config::Server_active_set(server_ptr s)
{
    {
        std::lock_guard lock(m_);
        s_.ActiveServer = s ? s->DisplayName_read() : "";
        server = std::move(s);
    }
    // Whichever server reports next, it is named: the operator has just switched.
    console_report_forget();
    return Write();
}

std::string config::NickName_read() { return get(&config_settings::Nickname); }

bool config::NickName_set(const std::string& name) { return set(&config_settings::Nickname, name); }

std::string config::AutoSubscriptions_read_str()
{
    return teamtalk_flags_subscriptions_str(AutoSubscriptions_read());
}

void config::AutoSubscriptions_set(std::int64_t subs)
{
    std::lock_guard lock(m_);
    s_.AutoSubscriptions = subs;
}

bool config::Console_report_begin(const tt_server* s, bool always, std::string& timestamp_line)
{
    std::lock_guard lock(m_);
    if (!always && server.get() != s)
        return false;
    timestamp_line.clear();
    if (s_.DisplayTimestamp) {
        std::string line = Log_timestamp_init() + "\r\n"; // takes no lock
        if (line != timestamp_console) {
            timestamp_console = line;
            timestamp_line = std::move(line);
        }
    }
    return true;
}

std::string config::Timestamp_console_read()
{
    std::lock_guard lock(m_);
    return timestamp_console;
}

void config::Timestamp_console_set(std::string str)
{
    std::lock_guard lock(m_);
    timestamp_console = std::move(str);
}

std::string config::Wd_read() { return wd; }

std::string config::Log_timestamp_init() { return log_timestamp_now(); }

void config::Shutdown_begin()
{
    std::lock_guard lock(m_);
    shutdown_begun = true;
}

bool config::Shutdown_begun()
{
    std::lock_guard lock(m_);
    return shutdown_begun;
}
