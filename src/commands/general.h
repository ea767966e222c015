// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>

// The commands that need no server: help, quit, exit, version, clear.
void cmd_help(const std::string& param);
void cmd_quit(const std::string& param);
void cmd_exit(const std::string& param);
void cmd_version(const std::string& param);
void cmd_clear(const std::string& param);

// The text "version" shows for a build time, at the moment `now`.
std::string version_text(const std::string& build_time, std::chrono::system_clock::time_point now);
