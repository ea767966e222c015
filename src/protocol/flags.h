// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

// The names of the set bits of a subscription set, in table order, joined by ", "; empty when no
// named bit is set.
std::string teamtalk_flags_subscriptions_str(long long flags);
// As above; 0 gives "default" (a value with only unnamed bits gives the empty text).
std::string teamtalk_flags_channel_options_str(long long flags);
// As above; "online" when neither away nor question is set.
std::string teamtalk_flags_status_mode_str(long long flags);
