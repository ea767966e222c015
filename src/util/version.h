// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// The program's version, sent as the client version at login and shown by "version".
extern const std::string Version;
// When this copy was built, as "2016-12-22__03:10:45_(UTC)"; empty when the build set nothing.
// Set once by main() before any other thread runs.
extern std::string BuildTime;
