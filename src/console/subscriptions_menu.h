// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>

struct tt_flag_name;

struct subscriptions_menu_result {
    std::int64_t flags = 0; // meaningless when aborted
    bool aborted = false;
};

// The menu in which the operator switches the named subscription bits of `flags` on and off until
// "done" or an abort. Bits without a name keep their value.
subscriptions_menu_result teamtalk_flags_subscriptions_menu(std::int64_t flags);

// The same menu over any table of named bits (an account's rights), without the notice.
subscriptions_menu_result teamtalk_flags_menu(std::span<const tt_flag_name> names, std::int64_t flags);
