// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Creates `dir` and its missing parents with the bits 0755 (less the umask). An existing directory
// is no error; a `dir` of zero or one characters is accepted as it is. Returns an error text, empty
// on success.
std::string dir_create(const std::string& dir);

// Opens `fname` for appending (O_APPEND, so every write lands whole at the end whoever else
// appends), creating it with the bits 0644 (less the umask) and its folder when missing. Sets
// `fd`, which the caller closes. Returns an error text, empty on success.
std::string file_open_append(const std::string& fname, int& fd);

// Writes `data` to `fd` in one write; `written` tells how much went out, also on failure. `fname`
// names the file in the error text. Returns an error text, empty on success.
std::string fd_write(int fd, std::string_view data, const std::string& fname, std::size_t& written);

// Appends `data` to `fname` in one write, creating the file and its folder like
// file_open_append. No descriptor stays open. Returns an error text, empty on success.
std::string file_write(const std::string& fname, std::string_view data);
