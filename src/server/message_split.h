// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// A server cuts a text message's content to this many bytes; longer messages go out in pieces.
inline constexpr std::size_t kMessageMaxBytes = 511;
// How far back from a cut a space is looked for, so words stay whole.
inline constexpr std::size_t kMessageSpaceWindow = 64;

// Cuts `text` into consecutive pieces of at most `max` bytes that join up to it again. A cut never
// falls inside a UTF-8 character; when a space lies within the last `window` bytes of a piece, the
// piece ends after that space. Text that fits is one piece; empty text gives none.
std::vector<std::string_view> message_split(std::string_view text, std::size_t max = kMessageMaxBytes,
                                            std::size_t window = kMessageSpaceWindow);
