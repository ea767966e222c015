// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the program keeps of a server at most, so that no server can make it use unbounded memory,
// disk or time. Listed in README's limits.

#include <cstddef>
#include <string>
#include <string_view>

// A text field (a name, a topic, a status message, a message's content) is cut to this many
// characters when it comes in: TeamTalk servers themselves keep no more.
inline constexpr std::size_t kFieldCharsMax = 512;
// Entries kept of a list field (a channel's operators, its codec settings).
inline constexpr std::size_t kListItemsMax = 512;
// A channel lies at most this many levels below the root, and its path is at most this many bytes;
// a channel past either is left out of the picture.
inline constexpr std::size_t kChannelDepthMax = 64;
inline constexpr std::size_t kChannelPathMax = 4096;
// Records kept per server; a server that lists more is disconnected.
inline constexpr std::size_t kUsersMax = 100'000;
inline constexpr std::size_t kChannelsMax = 100'000;
inline constexpr std::size_t kFilesMax = 100'000;
// A report's list of names, and a whole report, are cut to this many bytes with kCutMark at the
// end: a log entry, its timestamp line included, stays under 16 KiB.
inline constexpr std::size_t kReportNamesMax = 2048;
inline constexpr std::size_t kReportBytesMax = 16'000;
inline constexpr std::string_view kCutMark = " (cut)";

// The longest start of `s` that is at most `max_bytes` long and ends between two UTF-8 characters
// (bytes that are not valid UTF-8 count as characters of their own).
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);
// The first kFieldCharsMax characters of `s`.
std::string_view field_cut(std::string_view s);
// `s` itself when it is at most `max_bytes` long; otherwise its start and kCutMark, `max_bytes` in
// all, written into `buf`.
std::string_view report_cut(std::string_view s, std::size_t max_bytes, std::string& buf);
