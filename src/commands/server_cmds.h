// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The commands that choose the active server and switch a server's debugging.
void cmd_active(const std::string& param);
void cmd_debug(const std::string& param);
