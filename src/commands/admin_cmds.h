// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// Server administration: accounts, channels, the server's properties and its statistics.
void cmd_accounts(const std::string& param);
void cmd_account(const std::string& param);
void cmd_channel(const std::string& param);
void cmd_properties(const std::string& param);
void cmd_stats(const std::string& param);
