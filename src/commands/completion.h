// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string_view>

#include "console/console.h"

// Tab completion of a command line: command names at the start, then each command's own words,
// the configured server names and, on the active server, nicknames and channel paths. Matching
// ignores letter case as the commands do; every word offered is written so that its command
// reads it back as the same name (quoted where the command splits at spaces).
console_completion complete_command_line(std::string_view line);

// Whether the completion table has a row for the command, also for one whose arguments are
// knowingly left alone (none, or free text).
bool completion_covers(std::string_view command);
