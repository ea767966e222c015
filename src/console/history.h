// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The command line history, kept across runs in a file of the operator's own (mode 0600): loaded
// into readline's list before the next line is read, saved when the console closes, at most
// history_limit lines. Only command lines are kept; answers to questions and hidden reads never
// are, nor a command line the filter refuses (one that carries a password).

inline constexpr int history_limit = 1000;

// The history file for the configuration file `config_path`: beside it, named after it
// ("config.xml" gives "config.history").
std::string history_path_for(const std::string& config_path);

// Where the history is loaded from and saved to; empty keeps none. The file is loaded before the
// next line is read.
void history_file_set(std::string path);

// Decides which command lines may be kept: false keeps the line out of the history, this run's
// included.
void history_filter_set(std::function<bool(std::string_view line)> keep);

// The command prompt is being read (set around that read only): its line may be kept.
void history_reading_command(bool on);

// Console thread only, inside the line editor.
void history_start();            // the list's limit, once at the editor's start
void history_load_pending();     // the file set last, once, before a read begins
void history_keep(const std::string& line); // a line just read
// Writes the list to the file (not before it was loaded, which would lose what it held); a
// failure is written to standard error, as the console is closing. False on failure.
bool history_save();

// For tests: the lines the list holds now, oldest first.
std::vector<std::string> history_lines();
