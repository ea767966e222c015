// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"
#include "server/server_owner.h"
#include "server/tt_server.h"

using server_ptr = std::shared_ptr<tt_server>;

// Largest configuration file read; a real one is a few kilobytes.
inline constexpr size_t config_max_size = 4 << 20;

// The whole configuration: the program-wide settings, the list of servers and the active server.
// Every field is guarded by the record's lock. Setters of stored settings compare first and save the
// file when the value changes; they return false when that save failed.
// Lock order: this lock may be held while a server's lock is taken, never the other way round.
class config final : public server_owner {
public:
    // An empty configuration saved to `fname`.
    explicit config(std::string fname);
    // A configuration read from `fname`; its servers get this configuration as their owner.
    config(std::string fname, config_file loaded);
    config(const config&) = delete;
    config& operator=(const config&) = delete;

    const std::string& cfile() const { return cfile_; }

    // Saves the whole configuration. On failure writes the reason on the console and returns false;
    // the file then keeps its old content. A file that another program changed since it was loaded
    // or last saved is first kept beside it, under its name followed by ".changed", and the
    // console says so.
    bool Write();
    // What the file held when it was loaded: the version later saves compare the file with.
    void Disk_set(std::string data);
    // What Write would put in the file.
    std::string Xml_read();

    // The server list.
    std::vector<server_ptr> Servers_read();                // a snapshot, in list order
    bool Server_exists(const server_ptr& s);               // this very record, not its name
    bool Server_add(server_ptr s);                         // false when already listed, or the save failed
    bool Server_remove(const server_ptr& s);               // shuts it down; false when not listed or not saved
    std::vector<server_ptr> Server_find_name(std::string_view name); // ignoring letter case
    std::vector<server_ptr> Server_find_info(std::string_view ip, std::string_view port);

    // The active server.
    server_ptr Server_active_read() override;
    bool Server_active_is(const tt_server* s) override;
    std::string Server_active_read_name();
    bool Server_active_set(server_ptr s) override;
    bool Server_active_clear() { return Server_active_set(nullptr); }

    // Program-wide settings.
    std::string NickName_read() override;
    bool NickName_set(const std::string& name);
    bool DisplayTimestamp_read() override { return get(&config_settings::DisplayTimestamp); }
    bool DisplayTimestamp_set(bool v) { return set(&config_settings::DisplayTimestamp, v); }
    // Also tells the console how to show transfer progress.
    bool PlainProgress_read() { return get(&config_settings::PlainProgress); }
    bool PlainProgress_set(bool v);
    bool AutoConnectOnStart_read() { return get(&config_settings::AutoConnectOnStart); }
    bool AutoConnectOnStart_set(bool v) { return set(&config_settings::AutoConnectOnStart, v); }
    bool AutoConnectOnDisconnect_read() { return get(&config_settings::AutoConnectOnDisconnect); }
    bool AutoConnectOnDisconnect_set(bool v) { return set(&config_settings::AutoConnectOnDisconnect, v); }
    bool AutoConnectOnKick_read() { return get(&config_settings::AutoConnectOnKick); }
    bool AutoConnectOnKick_set(bool v) { return set(&config_settings::AutoConnectOnKick, v); }
    std::int64_t AutoSubscriptions_read() { return get(&config_settings::AutoSubscriptions); }
    std::string AutoSubscriptions_read_str();
    // Stores without saving: the value reaches the file with the next save.
    void AutoSubscriptions_set(std::int64_t subs);
    bool DisplayExtendedConnInfo_read() { return get(&config_settings::DisplayExtendedConnInfo); }
    bool DisplayExtendedConnInfo_set(bool v) { return set(&config_settings::DisplayExtendedConnInfo, v); }
    bool DisplayStatusUpdates_read() { return get(&config_settings::DisplayStatusUpdates); }
    bool DisplayStatusUpdates_set(bool v) { return set(&config_settings::DisplayStatusUpdates, v); }
    bool DisplaySubscriptionUpdates_read() { return get(&config_settings::DisplaySubscriptionUpdates); }
    bool DisplaySubscriptionUpdates_set(bool v) { return set(&config_settings::DisplaySubscriptionUpdates, v); }
    bool BeepOnCriticalEvents_read() { return get(&config_settings::BeepOnCriticalEvents); }
    bool BeepOnCriticalEvents_set(bool v) { return set(&config_settings::BeepOnCriticalEvents, v); }
    bool DisplayEvents_read() { return get(&config_settings::DisplayEvents); }
    bool DisplayEvents_set(bool v) { return set(&config_settings::DisplayEvents, v); }
    bool LogEvents_read() { return get(&config_settings::LogEvents); }
    bool LogEvents_set(bool v) { return set(&config_settings::LogEvents, v); }
    bool LogEventsAccount_read() { return get(&config_settings::LogEventsAccount); }
    bool LogEventsAccount_set(bool v) { return set(&config_settings::LogEventsAccount, v); }
    bool UseGlobalNickName_read() { return get(&config_settings::UseGlobalNickName); }
    bool UseGlobalNickName_set(bool v) { return set(&config_settings::UseGlobalNickName, v); }
    bool UseDefaults_read() { return get(&config_settings::UseDefaults); }
    bool UseDefaults_set(bool v) { return set(&config_settings::UseDefaults, v); }

    // Console state, not stored: the last timestamp line shown and the server last shown.
    bool Console_report_begin(const tt_server* s, bool always, std::string& timestamp_line) override;
    std::string Timestamp_console_read() override;
    void Timestamp_console_set(std::string str) override;

    // The working directory `wd`, and the current time as the logs show it.
    std::string Wd_read() override;
    std::string Log_timestamp_init() override;

    // The program's shutdown: once begun, no server connects again.
    void Shutdown_begin();
    bool Shutdown_begun() override;

private:
    template <class T>
    T get(T config_settings::*field)
    {
        std::lock_guard lock(m_);
        return s_.*field;
    }
    template <class T>
    bool set(T config_settings::*field, const T& value)
    {
        {
            std::lock_guard lock(m_);
            if (s_.*field == value)
                return true;
            s_.*field = value;
        }
        return Write();
    }
    std::string xml_locked();

    std::mutex m_;
    config_settings s_;
    std::vector<server_ptr> Servers;
    const std::string cfile_;
    std::optional<std::string> disk_; // the file as last loaded or saved by us, once known
    std::string timestamp_console;
    server_ptr server; // the active server
    bool shutdown_begun = false;
};

// The one configuration of the program, set by conf_init.
extern std::unique_ptr<config> c;
// The configuration file's name or path (option -c) and the working directory (option -d), which
// conf_init settles and the log files are rooted in.
extern std::string cname;
extern std::string wd;
