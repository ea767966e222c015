// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Delivered text messages: tt_server::Message_info shows and logs one of them. It is declared with
// the server record; this header names the kinds it knows.

#include <cstdint>

#include "server/tt_server.h"

inline constexpr std::int64_t kMsgPrivate = 1;
inline constexpr std::int64_t kMsgChannel = 2;
inline constexpr std::int64_t kMsgBroadcast = 3;
inline constexpr std::int64_t kMsgCustomPrivate = 4;
