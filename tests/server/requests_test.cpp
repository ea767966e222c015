// SPDX-License-Identifier: GPL-3.0-or-later
// The requests' own checks and failure texts, and what they send, against the test server.
#include <functional>

#include "model/channel.h"
#include "model/user.h"
#include "server/live_fixture.h"

namespace {

// The bot (a default user) logged in to the recorded server's world, with Alice online.
struct requests : live_world {
    int alice = 0;
    int conn = 0;

    void SetUp() override
    {
        live_world::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so this one has to
        // stop by itself.
        if (HasFatalFailure())
            return;
        // Alice logs in before the bot starts, so she is already online when the bot's login
        // brings in the users.
        alice = srv.login_user("alice", "alicepass", "Alice");
        ASSERT_NE(alice, 0);
        s->Startup(true);
        ASSERT_TRUE(con.wait_for(" on this server."));
        // Whatever the login starts must be through first, or its lines would upset the counts
        // taken with sent().
        ASSERT_TRUE(s->Tasks().wait_idle(30s));
        conn = *srv.wait_connection(1s, 0);
    }
    // Counts the lines the server has received from the bot, so an unchanged count means a request
    // was refused locally.
    size_t sent() { return srv.lines_from(conn).size(); }
    // The last console message, without its line end.
    std::string last()
    {
        auto m = con.messages();
        std::string t = m.empty() ? "" : m.back();
        return t.ends_with("\r\n") ? t.substr(0, t.size() - 2) : t;
    }
};

} // namespace

TEST_F(requests, RefusedBeforeSendingWithTheirOwnTexts)
{
    const int me = static_cast<int>(s->Uid_read());
    // Being in channel 2 is what makes the later cmd_join(2, "") a repeat.
    ASSERT_TRUE(s->cmd_join(2, ""));
    // Handing Alice's present mask back unchanged is the case where there is nothing to subscribe
    // or unsubscribe.
    const std::int64_t local = s->User_find_id(alice)->Subscriptions_local_read();
    const struct {
        const char* want;
        std::function<bool()> request;
    } cases[] = {
        {"Failed to change nickname: nicknames identical.", [&] { return s->cmd_changenick("Bot"); }},
        {"Failed to change status: status identical.", [&] { return s->cmd_changestatus(0, ""); }},
        {"Failed to send message: user ID is the bot.", [&] { return s->cmd_message_user(me, "hi"); }},
        {"Failed to send message: message empty.", [&] { return s->cmd_message_user(alice, ""); }},
        {"Failed to send message: invalid channel.", [&] { return s->cmd_message_channel(99, "hi"); }},
        {"Failed to send message: message empty.", [&] { return s->cmd_message_channel(2, ""); }},
        {"Failed to send message: message empty.", [&] { return s->cmd_message_broadcast(""); }},
        {"Failed to join channel: invalid channel id.", [&] { return s->cmd_join(99, ""); }},
        {"Failed to join channel: already in channel 2.", [&] { return s->cmd_join(2, ""); }},
        {"Failed to move user: invalid user ID.", [&] { return s->cmd_move_user(99, 2); }},
        {"Failed to move user: invalid channel ID.", [&] { return s->cmd_move_user(alice, 99); }},
        {"Failed to change user subscriptions: invalid user ID.", [&] { return s->cmd_changesubscriptions(99, 1); }},
        {"Failed to change user subscriptions: local subscriptions already match given subscriptions.",
         [&] { return s->cmd_changesubscriptions(alice, local); }},
    };
    for (const auto& c : cases) {
        // Several cases expect the same text, so the trace narrows a failure to a text, not always
        // to one case.
        SCOPED_TRACE(c.want);
        // Taken anew for each case, so a line sent by one request is not blamed on the next.
        const size_t before = sent();
        EXPECT_FALSE(c.request());
        EXPECT_EQ(last(), c.want);
        EXPECT_EQ(sent(), before) << "sent anyway";
    }

    // The first leave succeeds and takes the bot out of channel 2; the second then has no channel
    // to leave.
    ASSERT_TRUE(s->cmd_leave());
    EXPECT_FALSE(s->cmd_leave());
    EXPECT_EQ(last(), "Failed to leave channel: not in a channel.");
    // This comes last because the requests above need the bot's own record.
    s->Roster().User_remove(me); // as if our own record were gone
    EXPECT_FALSE(s->cmd_ping());
    EXPECT_EQ(last(), "Unable to ping server. Unable to find current user.");
}

TEST_F(requests, ServerRefusalsFollowTheRequestsPrefix)
{
    EXPECT_FALSE(s->cmd_join(4, "wrong"));
    EXPECT_EQ(last(), "Failed to join channel: Incorrect channel password");
    // Alice and channel 5 both exist, so the request passes the bot's own ID checks and the
    // refusal comes from the server.
    EXPECT_FALSE(s->cmd_move_user(alice, 5));
    EXPECT_EQ(last(), "Failed to move user: Command not authorized");
    // Only a subscription is needed, and a default user may not intercept.
    const std::int64_t local = s->User_find_id(alice)->Subscriptions_local_read();
    // Or-ing onto the present mask drops no bit, so no unsubscribe is called for and the one error
    // belongs to the subscribe.
    EXPECT_FALSE(s->cmd_changesubscriptions(alice, local | 0x10000));
    EXPECT_EQ(last(), "Subscription error: Command not authorized");
}

TEST_F(requests, SubscriptionChangeSubscribesFirstThenUnsubscribes)
{
    // Sets a known starting mask, whatever the login left.
    ASSERT_TRUE(s->cmd_changesubscriptions(alice, 0x1)); // private messages alone
    // The ping's reply comes after the server's earlier lines, so the new mask is stored by the
    // time it returns.
    ASSERT_TRUE(s->cmd_ping());
    ASSERT_EQ(s->User_find_id(alice)->Subscriptions_local_read(), 0x1) << "the server's update stores it";
    const size_t before = sent();
    // From 0x1 to 0x2, the bit to add is 2 and the bit to drop is 1, which gives one line each.
    ASSERT_TRUE(s->cmd_changesubscriptions(alice, 0x2)); // channel messages alone
    auto lines = srv.lines_from(conn);
    ASSERT_EQ(lines.size(), before + 2);
    const std::string a = std::to_string(alice);
    // Matching on to " id=" ends the number, so a mask such as 20 would not pass for 2.
    EXPECT_TRUE(lines[before].starts_with("subscribe userid=" + a + " sublocal=2 id=")) << lines[before];
    EXPECT_TRUE(lines[before + 1].starts_with("unsubscribe userid=" + a + " sublocal=1 id=")) << lines[before + 1];
}
