// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The program-wide settings: the global nickname, timestamps and the defaults for new servers.
void cmd_config(const std::string& param);
// Adding, changing and removing servers.
void cmd_server(const std::string& param);
