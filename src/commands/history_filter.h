// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

// Whether the command history may keep a command line: never one that carries a password, as
// "server add" with its fifth value does, or a raw command with a password parameter.
bool command_line_keepable(std::string_view line);
