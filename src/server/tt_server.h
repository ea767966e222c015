// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "model/roster.h"
#include "server/server_owner.h"
#include "server/server_settings.h"

// One configured TeamTalk server. Every field is guarded by the record's lock, taken by each
// accessor for one step; no accessor saves the configuration file.
// Lock order: the configuration's lock may be held while this lock is taken, never the reverse.
class tt_server : public std::enable_shared_from_this<tt_server> {
public:
    tt_server() = default;
    explicit tt_server(server_settings stored) : s_(std::move(stored)) {}
    tt_server(const tt_server&) = delete;
    tt_server& operator=(const tt_server&) = delete;

    // The configuration that lists this server; null until it is added to one.
    server_owner* Config();
    void Config_set(server_owner* owner);

    // Every stored setting at once, as one consistent copy (for saving).
    server_settings Settings_read();

    // Stored settings.
    std::string DisplayName_read() { return get(&server_settings::DisplayName); }
    // Ignores an empty name and one equal to the current name ignoring letter case. The active
    // server stays active under its new name.
    void DisplayName_set(const std::string& name);
    std::string Host_read() { return get(&server_settings::Host); }
    // A new host or port forgets the resolved and the remembered address.
    void Host_set(const std::string& host);
    std::string Tcpport_read() { return get(&server_settings::Tcpport); }
    void Tcpport_set(const std::string& port);

    std::string AccountName_read() { return get(&server_settings::AccountName); }
    void AccountName_set(std::string v) { put(&server_settings::AccountName, std::move(v)); }
    std::string AccountPassword_read() { return get(&server_settings::AccountPassword); }
    void AccountPassword_set(std::string v) { put(&server_settings::AccountPassword, std::move(v)); }
    std::string NickName_read() { return get(&server_settings::NickName); }
    void NickName_set(std::string v) { put(&server_settings::NickName, std::move(v)); }
    bool UseGlobalNickName_read() { return get(&server_settings::UseGlobalNickName); }
    void UseGlobalNickName_set(bool v) { put(&server_settings::UseGlobalNickName, v); }

    bool AutoConnectOnStart_read() { return get(&server_settings::AutoConnectOnStart); }
    void AutoConnectOnStart_set(bool v) { put(&server_settings::AutoConnectOnStart, v); }
    bool AutoConnectOnDisconnect_read() { return get(&server_settings::AutoConnectOnDisconnect); }
    void AutoConnectOnDisconnect_set(bool v) { put(&server_settings::AutoConnectOnDisconnect, v); }
    bool AutoConnectOnKick_read() { return get(&server_settings::AutoConnectOnKick); }
    void AutoConnectOnKick_set(bool v) { put(&server_settings::AutoConnectOnKick, v); }

    std::int64_t AutoSubscriptions_read() { return get(&server_settings::AutoSubscriptions); }
    // The names of the automatic subscriptions, empty when there are none.
    std::string AutoSubscriptions_read_str();
    void AutoSubscriptions_set(std::int64_t v) { put(&server_settings::AutoSubscriptions, v); }
    std::int64_t AutoMoveFrom_config_read() { return get(&server_settings::AutoMoveFrom); }
    void AutoMoveFrom_config_set(std::int64_t v) { put(&server_settings::AutoMoveFrom, v); }
    std::int64_t AutoMoveTo_config_read() { return get(&server_settings::AutoMoveTo); }
    void AutoMoveTo_config_set(std::int64_t v) { put(&server_settings::AutoMoveTo, v); }

    bool DisplayExtendedConnInfo_read() { return get(&server_settings::DisplayExtendedConnInfo); }
    void DisplayExtendedConnInfo_set(bool v) { put(&server_settings::DisplayExtendedConnInfo, v); }
    bool DisplayStatusUpdates_read() { return get(&server_settings::DisplayStatusUpdates); }
    void DisplayStatusUpdates_set(bool v) { put(&server_settings::DisplayStatusUpdates, v); }
    bool DisplaySubscriptionUpdates_read() { return get(&server_settings::DisplaySubscriptionUpdates); }
    void DisplaySubscriptionUpdates_set(bool v) { put(&server_settings::DisplaySubscriptionUpdates, v); }
    bool DisplayEvents_read() { return get(&server_settings::DisplayEvents); }
    void DisplayEvents_set(bool v) { put(&server_settings::DisplayEvents, v); }
    bool BeepOnCriticalEvents_read() { return get(&server_settings::BeepOnCriticalEvents); }
    void BeepOnCriticalEvents_set(bool v) { put(&server_settings::BeepOnCriticalEvents, v); }
    bool LogEvents_read() { return get(&server_settings::LogEvents); }
    void LogEvents_set(bool v) { put(&server_settings::LogEvents, v); }
    bool LogEventsAccount_read() { return get(&server_settings::LogEventsAccount); }
    void LogEventsAccount_set(bool v) { put(&server_settings::LogEventsAccount, v); }
    bool Debug_read() { return get(&server_settings::Debug); }
    void Debug_set(bool v) { put(&server_settings::Debug, v); }

    // --- Users and channels (tt_server_maps.cpp) ---------------------------------------------
    // The live picture; the event code fills it through Roster(). Lists are fresh copies in
    // ascending id order. The roster keeps its own lock, never taken while ours is held.
    tt_roster& Roster() { return roster_; }
    // The bot's own user id on this server; 0 while it has none.
    std::int64_t Uid_read();
    void Uid_set(std::int64_t uid);
    std::shared_ptr<tt_user> User_find_id(std::int64_t id);
    // Every user but the one with id `uid` (0 leaves nobody out).
    std::vector<std::shared_ptr<tt_user>> Users_sort(std::int64_t uid);
    // The users whose nickname or account name contains `name` ignoring case, all for an empty
    // `name`; never the bot itself.
    std::vector<std::shared_ptr<tt_user>> User_find_all(std::string_view name);
    std::size_t Users_read(); // the number of users
    std::shared_ptr<tt_channel> Channel_find_id(std::int64_t id);
    std::vector<std::shared_ptr<tt_channel>> Channels_sort();
    // The channels whose path contains `path` ignoring case, all for an empty `path`; "/" is the
    // root alone.
    std::vector<std::shared_ptr<tt_channel>> Channel_find_path(std::string_view path);
    std::size_t Channels_read(); // the number of channels

private:
    tt_roster roster_;
    std::int64_t uid_ = 0;

public:
    // The resolved address, without square brackets; empty when unknown.
    std::string Ip_read();
    // Looks the host up once, IPv6 first, then IPv4, and keeps the address found. Returns the
    // error text of a failed lookup, empty on success or when an address is already known.
    std::string resolve();

    // The server's settings as labelled lines, each ending in CR LF. The password is never shown.
    std::string Info_str();

    // Marks the server as shutting down, so that nothing connects it again.
    void Shutdown();
    bool Shutdown_read();

private:
    template <class T>
    T get(T server_settings::*field)
    {
        std::lock_guard lock(m_);
        return s_.*field;
    }
    template <class T>
    void put(T server_settings::*field, T value)
    {
        std::lock_guard lock(m_);
        s_.*field = std::move(value);
    }
    // Stores the host or the port; a change forgets the addresses that belonged to the old one.
    void conn_setting_set(std::string server_settings::*field, const std::string& value);

    std::mutex m_;
    server_owner* config_ = nullptr;
    server_settings s_;
    std::string ip_;      // the address found by resolve
    std::string address_; // remote address and port of the last connection, dialled in place of the host
    bool shutdown_ = false;
    // The live connection, the bot's identity on the server, command completion, users, channels
    // and logging state belong here too; each keeps to this record's lock.
};
