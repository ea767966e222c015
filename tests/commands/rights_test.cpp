// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/rights.h"

#include <gtest/gtest.h>

#include "protocol/flags.h"
#include "server/tt_server.h"
#include "support/scripted_console.h"

namespace {

// The bot is user 7; /Lobby/ (2) has it as an operator, /away/ (5) does not.
std::shared_ptr<tt_server> server_with(long long type, long long rights)
{
    // The calls set only what the right checks read: the bot's own id, its user type, its rights
    // as a bit set, and the channels with their operator lists.
    auto s = std::make_shared<tt_server>();
    s->Uid_set(7);
    s->User_type_set(type);
    s->User_rights_set(rights);
    // Channel 1 has parent 0 and is the root; 2 and 5 hang under it, which gives the paths /Lobby/
    // and /away/ seen in the messages.
    s->Channel_add(1, 0);
    auto lobby = s->Channel_add(2, 1);
    lobby->Name_set("Lobby");
    lobby->Operators_set({3, 7});
    s->Channel_add(5, 1)->Name_set("away");
    return s;
}

} // namespace

TEST(Rights, SayWhichRightIsMissing)
{
    using user_right::ban_users;
    using user_right::kick_users;
    const struct {
        long long type, rights, right;
        std::int64_t chanid; // 0: the right alone
        bool ok;
        const char* shown;
    } cases[] = {
        {user_type::admin, 0, kick_users, 0, true, ""},
        {user_type::normal, kick_users, kick_users, 0, true, ""},
        {user_type::normal, ban_users, kick_users, 0, false, "You don't have the right to kick users."},
        {user_type::normal, 0, kick_users, 2, true, ""},
        {user_type::normal, 0, ban_users, 5, false,
         "You don't have the right to ban users, and you aren't an operator of /away/."},
        {user_type::normal, 0, user_right::operator_enable, 0, false,
         "You don't have the right to make channel operators."},
        {user_type::normal, user_right::temporary_channels, user_right::modify_channels, 0, false,
         "You don't have the right to modify channels."},
        {user_type::admin, 0, user_right::server_properties, 0, true, ""},
    };
    for (const auto& k : cases) {
        auto s = server_with(k.type, k.rights);
        scripted_console con;
        // A zero chanid asks for the right alone. With no rights at all, kick_users still passes
        // in channel 2, because user 7 is in {3, 7}, while ban_users in channel 5 fails and the
        // message names both missing grounds.
        const bool ok = k.chanid ? right_or_operator_check(*s, k.right, *s->Channel_find_id(k.chanid))
                                 : right_check(*s, k.right);
        EXPECT_EQ(ok, k.ok) << k.shown;
        // The check itself prints the refusal, as one line; a check that passes must print
        // nothing.
        EXPECT_EQ(con.screen(), *k.shown ? std::string(k.shown) + "\n" : "");
    }
    EXPECT_TRUE(channel_operator_anywhere(*server_with(user_type::normal, 0)));
    auto s = server_with(user_type::normal, 0);
    // The new list replaces {3, 7}, so user 7 is left without any channel to operate.
    s->Channel_find_id(2)->Operators_set({3});
    EXPECT_FALSE(channel_operator_anywhere(*s));
    scripted_console con;
    EXPECT_FALSE(admin_check(*s));
    EXPECT_EQ(con.screen(), "You aren't an administrator on this server.\n");
}
