// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

#include "config/config.h"

// Loads the configuration file `fname`, or creates it holding the empty configuration. A file that
// exists but cannot be read, or that is not a valid configuration, is reported and left untouched.
// A file that holds passwords and can be read by other users gets a warning.
// Null when the program cannot go on: the reason is on the console and the process must end
// with status 1.
std::unique_ptr<config> NewConfig(const std::string& fname);

// The start-up of the configuration: the welcome line, the working directory (`wd`), loading the
// file into `c`, the repair of incomplete servers, the removal of duplicate servers and the active
// server. False when the process must end with status 1 (the caller closes the console first).
bool conf_init(const std::string& fname);
