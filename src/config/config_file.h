// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/server_settings.h"

// The program-wide settings of the configuration file: the global nickname, the active server and
// the defaults for new servers. A new configuration has every field empty, false or 0.
struct config_settings {
    std::string Nickname;
    bool DisplayTimestamp = false;
    bool PlainProgress = false; // transfer progress as plain lines on a terminal too
    std::string ActiveServer;
    bool AutoConnectOnStart = false;
    bool AutoConnectOnDisconnect = false;
    bool AutoConnectOnKick = false;
    std::int64_t AutoSubscriptions = 0;
    bool DisplayExtendedConnInfo = false;
    bool DisplayStatusUpdates = false;
    bool DisplaySubscriptionUpdates = false;
    bool DisplayEvents = false;
    bool BeepOnCriticalEvents = false;
    bool LogEvents = false;
    bool LogEventsAccount = false;
    bool UseGlobalNickName = false;
    bool UseDefaults = false;

    bool operator==(const config_settings&) const = default;
};

// The whole content of a configuration file.
struct config_file {
    config_settings settings;
    std::vector<server_settings> servers;

    bool operator==(const config_file&) const = default;
};

// Reads a configuration file's text. Elements are matched by name, case-sensitively; unknown
// elements are ignored and missing ones keep their defaults. On failure returns false with a
// description of the first fault.
bool config_parse(std::string_view xml, config_file& out, std::string& err);

// Writes a configuration in the file's layout: no declaration, two spaces per level, LF line ends,
// no line end after the root's end tag.
std::string config_format(const config_file& conf);
