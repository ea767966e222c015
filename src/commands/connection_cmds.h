// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The commands that connect, disconnect, log in, send raw lines and list the servers.
void cmd_raw(const std::string& param);
void cmd_connect(const std::string& param);
void cmd_disconnect(const std::string& param);
void cmd_login(const std::string& param);
void cmd_logout(const std::string& param);
void cmd_servers(const std::string& param);
