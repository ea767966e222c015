// SPDX-License-Identifier: GPL-3.0-or-later
// Back in the channel after a new login: the channel the bot was in, with the password it used,
// else the server's channel to join at every login; a kick or a leave ends the way back.
#include "server/live_fixture.h"

namespace {

// The recorded server's world: / 1, /Lobby/ 2, /Lobby/Games/ 3, /Private/ 4 (password "secret"),
// /away/ 5; Boss, an administrator, is logged in.
struct rejoin : live_world {
    int boss = 0;
    int connections = 0;

    void SetUp() override
    {
        live_world::SetUp();
        if (HasFatalFailure())
            return;
        boss = srv.login_user("admin", "adminpass", "Boss");
        ASSERT_NE(boss, 0);
        console_report_shown("Home"); // no server-name markers in the messages
        s->AutoConnectOnDisconnect_set(true);
    }

    // Connects (or waits for the reconnection) and returns the bot's connection once the login and
    // whatever the bot sent after it are through.
    int logged_in(size_t mark)
    {
        s->Startup(true);
        auto id = srv.wait_connection(30s, static_cast<size_t>(connections));
        EXPECT_TRUE(id);
        if (!id)
            return 0;
        ++connections;
        EXPECT_TRUE(con.wait_for(" on this server.", mark));
        EXPECT_TRUE(s->Tasks().wait_idle(30s));
        EXPECT_TRUE(s->cmd_ping()); // everything the server sent before is handled
        return *id;
    }
    // Drops the bot's connection and waits for it to come back logged in.
    int lost_and_back(int id)
    {
        const size_t mark = con.size();
        EXPECT_TRUE(srv.drop(id));
        EXPECT_TRUE(con.wait_for("Disconnected.", mark));
        return logged_in(mark);
    }
    std::vector<std::string> joins_from(int id)
    {
        std::vector<std::string> out;
        for (const auto& l : srv.lines_from(id))
            if (l.starts_with("join "))
                out.push_back(l);
        return out;
    }
    int bot_channel(int id) { return srv.user(id).value_or(ttsim::user_info{}).chanid; }
};

} // namespace

TEST_F(rejoin, ALostConnectionGoesBackToTheChannelWithItsPasswordBeforeTheSetting)
{
    s->JoinChannel_set("/Lobby/");
    int id = logged_in(0);
    EXPECT_EQ(bot_channel(id), 2) << "the channel to join at login";
    ASSERT_TRUE(s->cmd_join(4, "secret"));
    EXPECT_EQ(s->Rejoin_read(), "/Private/");

    size_t mark = con.size();
    id = lost_and_back(id);
    EXPECT_TRUE(con.wait_for("Rejoined /Private/.", mark));
    ASSERT_EQ(joins_from(id).size(), 1u);
    EXPECT_TRUE(ttsim::line_has("join", {{"chanid", "4"}, {"password", "secret"}})(joins_from(id)[0]))
        << joins_from(id)[0];
    EXPECT_EQ(bot_channel(id), 4);

    // Moved by someone else: back to where it was moved, without a password.
    ASSERT_TRUE(srv.move_user(boss, id, 5).ok());
    ASSERT_TRUE(s->cmd_ping());
    EXPECT_EQ(s->Rejoin_read(), "/away/");
    id = lost_and_back(id);
    EXPECT_EQ(bot_channel(id), 5);

    // A channel gone meanwhile: said so, and the setting's channel instead.
    ASSERT_TRUE(srv.move_user(boss, id, 3).ok());
    ASSERT_TRUE(s->cmd_ping());
    mark = con.size();
    ASSERT_TRUE(srv.drop(id));
    ASSERT_TRUE(con.wait_for("Disconnected.", mark));
    ASSERT_TRUE(srv.remove_channel(3));
    id = logged_in(mark);
    EXPECT_TRUE(con.wait_for("Not rejoining /Lobby/Games/. The channel no longer exists.", mark));
    EXPECT_TRUE(con.wait_for("Joined at login: /Lobby/.", mark));
    EXPECT_EQ(bot_channel(id), 2);
    // The password lives in memory only.
    EXPECT_EQ(s->Settings_read().JoinChannelPassword, "");
}

TEST_F(rejoin, AKickOrALeaveEndsTheWayBack)
{
    const struct {
        const char* what;
        std::function<void(int id)> act;
    } cases[] = {
        {"kick from the channel", [&](int id) { ASSERT_TRUE(srv.kick(boss, id, 5).ok()); }},
        {"leave", [&](int) { ASSERT_TRUE(s->cmd_leave()); }},
    };
    int id = logged_in(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(s->cmd_join(5, ""));
        EXPECT_EQ(s->Rejoin_read(), "/away/");
        c.act(id);
        ASSERT_TRUE(s->cmd_ping());
        EXPECT_EQ(s->Rejoin_read(), "");
        id = lost_and_back(id);
        EXPECT_TRUE(joins_from(id).empty());
        EXPECT_EQ(bot_channel(id), 0);
    }

    // A kick from the server: the next login, after the reconnection a kick allows, goes nowhere.
    s->AutoConnectOnKick_set(true);
    ASSERT_TRUE(s->cmd_join(5, ""));
    const size_t mark = con.size();
    ASSERT_TRUE(srv.kick(boss, id).ok());
    ASSERT_TRUE(con.wait_for("Kicked from server by Boss.", mark));
    ASSERT_TRUE(con.wait_for("Disconnected.", mark));
    id = logged_in(mark);
    EXPECT_TRUE(joins_from(id).empty());
}

TEST_F(rejoin, TheChannelToJoinAtLoginTakesItsPasswordAndAnyFormOfItsPath)
{
    s->JoinChannel_set("private");
    s->JoinChannelPassword_set("secret");
    int id = logged_in(0);
    EXPECT_EQ(bot_channel(id), 4);
    EXPECT_TRUE(con.wait_for("Joined at login: /Private/."));

    // One that is not there is reported, and the login stands.
    ASSERT_TRUE(s->cmd_leave());
    s->JoinChannel_set("/Nowhere/");
    const size_t mark = con.size();
    id = lost_and_back(id);
    EXPECT_TRUE(con.wait_for("Unable to join /Nowhere/ at login. The channel doesn't exist.", mark));
    EXPECT_TRUE(joins_from(id).empty());
    EXPECT_TRUE(s->Logged_in_read());
}
