// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

// The names of the set bits of a subscription set, in table order, joined by ", "; empty when no
// named bit is set.
std::string teamtalk_flags_subscriptions_str(long long flags);
