// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

// Creates `dir` and its missing parents with the bits 0700 (less the umask): log folders hold
// private messages. An existing directory keeps its bits and is no error; a `dir` of zero or one
// characters is accepted as it is. Returns an error text, empty on success.
std::string dir_create(const std::string& dir);

// Opens `fname` for appending (O_APPEND, so every write lands whole at the end whoever else
// appends), creating it with the bits 0600 (less the umask) and its folder when missing. A symbolic
// link in the file's place is an error, never followed. Sets `fd`, which the caller closes. Returns
// an error text, empty on success.
std::string file_open_append(const std::string& fname, int& fd);

// Writes `data` to `fd` in one write; `written` tells how much went out, also on failure. `fname`
// names the file in the error text. Returns an error text, empty on success.
std::string fd_write(int fd, std::string_view data, const std::string& fname, std::size_t& written);

// Appends `data` to `fname` in one write, creating the file and its folder like
// file_open_append. No descriptor stays open. Returns an error text, empty on success.
std::string file_write(const std::string& fname, std::string_view data);

// `name` (a server's display name, a user name) as one file name: "%" becomes "%25", "/" "%2F",
// control characters (C0, DEL, C1) "%XX" for each byte, and the names "." and ".." "%2E" and
// "%2E%2E"; other bytes stay. A result longer than file_name_max bytes is cut at a character
// boundary and ends with "~" and 16 hex digits of the whole name's SHA-256, so distinct names stay
// distinct and none reaches outside its folder. An empty name stays empty.
std::string file_name_encode(std::string_view name);

inline constexpr std::size_t file_name_max = 200; // leaves room for ".log" within NAME_MAX

enum class read_status { ok, missing, failed };
// Reads the whole of `path` into `data`, refusing anything but a regular file of at most `max`
// bytes; a FIFO in its place cannot stall the read. `mode`, when given, gets the file's permission
// bits. On failure `err` tells why.
read_status file_read_all(const std::string& path, std::size_t max, std::string& data, std::string& err,
                          mode_t* mode = nullptr);

// The umask that the "Umask:" line of a Linux /proc/<pid>/status text gives; nullopt when the text
// holds no such line with an octal value.
std::optional<mode_t> umask_from_status(std::string_view status);
// The process's umask, read from /proc/self/status since umask() would change it for every thread
// while it is read; 022 when it cannot be read.
mode_t umask_current();
