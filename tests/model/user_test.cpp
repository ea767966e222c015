// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/user.h"

#include <gtest/gtest.h>

using namespace std::chrono;

namespace {

constexpr std::int64_t private_msgs = 0x1, channel_msgs = 0x2, broadcast_msgs = 0x4, audio = 0x10;

} // namespace

// The nickname wins whenever it is set. Without one the name is "#" and the id, followed by the
// account only if there is one, so no trailing space is left.
TEST(User, NickNameLogFallsBackToIdAndAccount)
{
    struct {
        const char* nickname;
        const char* username;
        const char* name;
    } cases[] = {
        {"Anna", "anna1", "Anna"},
        {"", "guest", "#12 guest"},
        {"", "", "#12"},
        {"Anna", "", "Anna"},
    };
    for (const auto& c : cases) {
        tt_user usr(12);
        usr.NickName_set(c.nickname);
        usr.UserName_set(c.username);
        EXPECT_EQ(usr.NickName_log(), c.name) << c.nickname << "/" << c.username;
    }
}

TEST(User, TypeAndStatusNames)
{
    tt_user usr(1);
    // Values outside 0 to 2, negative ones included, must give a name instead of failing.
    const std::pair<std::int64_t, const char*> types[] = {
        {0, "unauthorized"}, {1, "default"}, {2, "admin"}, {3, "unknown"}, {-1, "unknown"}};
    for (auto [type, name] : types) {
        usr.UserType_set(type);
        EXPECT_EQ(usr.UserType_read_str(), name) << type;
    }
    // Just the two lowest bits are named here. 0x100 sets neither and so reads as "online", while
    // 0x3 sets both and lists both.
    const std::pair<std::int64_t, const char*> modes[] = {
        {0, "online"}, {0x100, "online"}, {0x1, "away"}, {0x2, "question"}, {0x3, "away, question"}};
    for (auto [mode, name] : modes) {
        usr.StatusMode_set(mode);
        EXPECT_EQ(usr.StatusMode_read_str(), name) << mode;
    }
}

TEST(User, SubscriptionChangesNameAddedAndRemovedBits)
{
    tt_user usr(1);
    // From private and channel messages to channel and broadcast messages.
    const std::int64_t before = private_msgs | channel_msgs, now = channel_msgs | broadcast_msgs;
    // The two sides get different values, so a method reading the wrong field gives a wrong answer
    // below.
    usr.Subscriptions_local_set(now);
    usr.Subscriptions_remote_set(before);

    // The argument is the value to compare with, not the new one. The field holds 0x6 and the
    // argument is 0x3: added is 0x6 without 0x3, or 0x4; removed is 0x3 without 0x6, or 0x1.
    EXPECT_EQ(usr.Subscriptions_local_added(before), broadcast_msgs);
    EXPECT_EQ(usr.Subscriptions_local_removed(before), private_msgs);
    EXPECT_EQ(usr.Subscriptions_local_added_str(before), "broadcast messages");
    EXPECT_EQ(usr.Subscriptions_local_removed_str(before), "private messages");
    EXPECT_EQ(usr.Subscriptions_local_read_str(), "channel messages, broadcast messages");

    // The remote side is its own field: asked against the wanted value, as the subscription
    // command does before changing anything.
    EXPECT_EQ(usr.Subscriptions_remote_added(now), private_msgs);
    EXPECT_EQ(usr.Subscriptions_remote_removed(now), broadcast_msgs);
    EXPECT_EQ(usr.Subscriptions_remote_added_str(now | audio), "private messages");
    // The remote field is 0x3 and the argument 0x16, which leaves 0x14: two bits, named in one
    // text.
    EXPECT_EQ(usr.Subscriptions_remote_removed_str(now | audio), "broadcast messages, audio");

    EXPECT_EQ(usr.Subscriptions_local_added_str(now), "");
    usr.Subscriptions_local_set(0x40000); // an unnamed bit
    EXPECT_EQ(usr.Subscriptions_local_read_str(), "");
}

TEST(User, ConnectionTimeIsRecordedOnce)
{
    tt_user usr(1);
    EXPECT_FALSE(usr.Conntime_isSet());
    // A fixed point in time keeps the results independent of when the test runs.
    const tt_user::clock::time_point first(hours(24 * 20000));
    usr.Conntime_set(first);
    usr.Conntime_set(first + hours(5));
    // Neither a later explicit time nor the current time may replace the first one.
    usr.Conntime_set();
    EXPECT_TRUE(usr.Conntime_isSet());
    EXPECT_EQ(usr.Conntime_read(), first);
    EXPECT_EQ(usr.Conntime_read_str(first + hours(1) + minutes(2) + seconds(5)), "1 hour 2 minutes 5 seconds");
    // Parts of a second are cut off, not rounded up.
    EXPECT_EQ(usr.Conntime_read_str(first + milliseconds(300)), "0 seconds");
}
