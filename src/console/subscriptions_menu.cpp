// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/subscriptions_menu.h"

#include <string>
#include <vector>

#include "console/console.h"
#include "console/questions.h"
#include "protocol/flags.h"

// Lets the operator flip named bits of a flag word until "done" or an abort. The subscriptions
// menu only adds a notice and its own table of names to the general one, which changes its own
// copy of the flags and returns it; applying the result is left to the caller.
subscriptions_menu_result teamtalk_flags_subscriptions_menu(std::int64_t flags)
{
    console_write("Anything disabled in the subscriptions menu, is or will be unsubscribed from, and anything "
                  "enabled, is or will be subscribed to.");
    return teamtalk_flags_menu(teamtalk_subscription_names, flags);
}

subscriptions_menu_result teamtalk_flags_menu(std::span<const tt_flag_name> names, std::int64_t flags)
{
    for (;;) {
        // Rebuilt each round, so the entries show the state after the last switch.
        std::vector<std::string> menu;
        menu.reserve(names.size() + 1);
        for (const auto& f : names)
            menu.push_back(std::string(f.name) + " (" + ((flags & f.bit) ? "enabled" : "disabled") + ")");
        menu.emplace_back("done");
        menu_result m = console_read_menu("Please select what you want to enable or disable.\r\n", menu);
        if (m.aborted)
            return {flags, true};
        const auto pick = static_cast<std::size_t>(m.index);
        // "done" comes right after the names: with three names it is number 4, index 3.
        if (pick >= names.size())
            return {flags, false};
        flags ^= names[pick].bit;
    }
}
