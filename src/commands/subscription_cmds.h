// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// A user's local subscriptions, a server's automatic subscriptions and its automatic moving.
void cmd_subscriptions(const std::string& param);
void cmd_autosubscriptions(const std::string& param);
// automove_cmd.cpp
void cmd_automove(const std::string& param);
