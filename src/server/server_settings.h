// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

// The settings of one server that the configuration file stores. A new server starts with every
// field empty, false or 0.
struct server_settings {
    std::string DisplayName;
    std::string Host;
    std::string Tcpport;
    bool Encrypted = false;  // TLS before the first protocol line
    std::string Fingerprint; // a pinned SHA-256 certificate fingerprint, "AB:CD:..."; empty: none
    std::string AccountName;
    std::string AccountPassword;
    std::string NickName;
    std::string JoinChannel;         // the path of a channel to join at every login; empty: none
    std::string JoinChannelPassword; // that channel's password
    bool UseGlobalNickName = false;
    bool AutoConnectOnStart = false;
    bool AutoConnectOnDisconnect = false;
    bool AutoConnectOnKick = false;
    std::int64_t AutoSubscriptions = 0;
    std::int64_t AutoMoveFrom = 0;
    std::int64_t AutoMoveTo = 0;
    bool DisplayExtendedConnInfo = false;
    bool DisplayStatusUpdates = false;
    bool DisplaySubscriptionUpdates = false;
    bool DisplayEvents = false;
    bool BeepOnCriticalEvents = false;
    bool LogEvents = false;
    bool LogEventsAccount = false;
    bool Debug = false;

    bool operator==(const server_settings&) const = default;
};
