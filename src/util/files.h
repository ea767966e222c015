// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// Creates `dir` and its missing parents with the bits 0755 (less the umask). An existing directory
// is no error; a `dir` of zero or one characters is accepted as it is. Returns an error text, empty
// on success.
std::string dir_create(const std::string& dir);

// Appends `data` to `fname` in one write, creating the file with the bits 0644 (less the umask) and
// its folder when missing. No descriptor stays open. Returns an error text, empty on success.
std::string file_write(const std::string& fname, std::string_view data);
