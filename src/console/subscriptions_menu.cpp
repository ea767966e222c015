// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/subscriptions_menu.h"

subscriptions_menu_result teamtalk_flags_subscriptions_menu(std::int64_t flags) { return {flags, true}; }
