// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/subscriptions_menu.h"

#include <gtest/gtest.h>

#include "protocol/flags.h"
#include "support/scripted_console.h"

namespace {

constexpr std::int64_t kUnnamed = 0x8000; // a bit the menu never shows

// One run of the menu: the answers are given in order, and a list that runs out before "17" or an
// abort stands for the end of input.
struct menu_case {
    const char* what;
    std::int64_t start;
    std::vector<std::string> answers;
    std::int64_t flags; // checked only when not aborted
    bool aborted;
};

} // namespace

TEST(SubscriptionsMenu, AnswersGiveTheSet)
{
    // Answers are menu positions, not bit numbers. In the third case 1 clears 0x1, 2 sets 0x2 and
    // 16 sets 0x1000000, while 0x8000 passes through untouched.
    const menu_case cases[] = {
        {"done at once", 0x3, {"17"}, 0x3, false},
        {"the same bit twice ends as it began", 0x3, {"1", "1", "17"}, 0x3, false},
        {"bits on and off, unnamed bits kept", 0x1 | kUnnamed, {"1", "2", "16", "17"}, 0x2 | 0x1000000 | kUnnamed, false},
        {"bad entries are asked again", 0, {"0", "18", "x", "", "5", "17"}, subscription::audio, false},
        {"abort after a flip", 0x3, {"1", "ABORT"}, 0, true},
        {"input ends", 0x3, {"1"}, 0, true},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // The menu takes no console argument, so the scripted one has to exist before the call and
        // stay alive through it.
        scripted_console con(tc.answers);
        subscriptions_menu_result r = teamtalk_flags_subscriptions_menu(tc.start);
        EXPECT_EQ(r.aborted, tc.aborted);
        if (!tc.aborted) {
            EXPECT_EQ(r.flags, tc.flags);
        }
    }
}

TEST(SubscriptionsMenu, ShowsEachBitsStateAndIntroOnce)
{
    scripted_console con({"1", "17"});
    teamtalk_flags_subscriptions_menu(subscription::private_messages);
    // The introduction, the menu, and the menu again after the flip. The test stops here on
    // another count, since the lines below index into the output.
    ASSERT_EQ(con.out.size(), 3u);
    EXPECT_EQ(con.out[0], "Anything disabled in the subscriptions menu, is or will be unsubscribed from, and anything "
                          "enabled, is or will be subscribed to.");
    const std::string first = con.out[1];
    EXPECT_TRUE(first.starts_with("Please select what you want to enable or disable.\r\n[1]: private messages "
                                  "(enabled)\r\n[2]: channel messages (disabled)\r\n"))
        << first;
    EXPECT_TRUE(first.ends_with("[16]: intercept media file stream (disabled)\r\n[17]: done\r\nEnter abort to cancel."))
        << first;
    // Answer 1 switched the bit off, and the second menu must already show that.
    EXPECT_NE(con.out[2].find("[1]: private messages (disabled)"), std::string::npos);
}
