// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/subscription_cmds.h"

#include <gtest/gtest.h>

#include "commands/live_bot_fixture.h"
#include "protocol/flags.h"

namespace {

using SubscriptionCommands = livecmd::with_bot;
using namespace std::chrono_literals;

// What ttsim gives one user of another by default.
const std::string kDefaultNames = "private messages, channel messages, broadcast messages, custom private messages, "
                                  "audio, video, desktop, media file stream";

} // namespace

// Both commands pick the only server by themselves and then stop at the missing connection. The
// selection lines appear again for the second command, so the automatic choice is not kept as the
// active server.
TEST_F(SubscriptionCommands, NeedAConnection)
{
    add_server("Home");
    scripted_console con;
    cmd_subscriptions("alice");
    cmd_automove("/Target/");
    EXPECT_EQ(con.out, (std::vector<std::string>{
                           "No active server is currently selected. You must select a server for this command.",
                           "Only 1 server is available. Automatically selecting Home",
                           "Unable to manage user subscriptions. Not connected.",
                           "No active server is currently selected. You must select a server for this command.",
                           "Only 1 server is available. Automatically selecting Home",
                           "Unable to set up automatic user moving. Not connected."}));
}

TEST_F(SubscriptionCommands, ChangeAUsersSubscriptions)
{
    login();
    // The nickname's escape sequence must reach the screen as text.
    int alice = user("alice", "Ali\x1b[2Jce");
    const std::string name = "Ali\\x1b[2Jce";
    {
        scripted_console con;
        cmd_subscriptions("nobody");
        EXPECT_EQ(con.out, (std::vector<std::string>{"No user selected. Aborted."}));
    }
    // The two counts are lines sent during one case, not totals, and last is compared with the
    // final console message only.
    struct subs_case {
        const char* what;
        std::vector<std::string> answers;
        std::string last;
        size_t subscribes, unsubscribes;
    };
    // Items 1 and 8 toggle the bits 1 and 128, and 17 leaves the menu. The case that really
    // changes something has to come last, because every round expects the default names in its
    // first message.
    const subs_case cases[] = {
        {"done at once", {"17"}, "Subscriptions for " + name + " unchanged.\r\nCurrent local subscriptions: " + kDefaultNames, 0, 0},
        {"aborted", {"1", "abort"}, "Aborted.", 0, 0},
        {"one off, one on", {"1", "8", "17"},
         "Local subscriptions changed for " + name +
             ".\r\nSubscriptions added: desktop input\r\nSubscriptions removed: private messages",
         1, 1},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // Counted before the command runs, so that lines sent by login or by an earlier case do
        // not weigh in.
        const size_t subscribes = sent("subscribe"), unsubscribes = sent("unsubscribe");
        scripted_console con(tc.answers);
        cmd_subscriptions("ali");
        ASSERT_GE(con.out.size(), 2u);
        EXPECT_EQ(con.out.front(), "Modifying subscriptions for " + name + ".\r\nCurrent local subscriptions: " + kDefaultNames);
        EXPECT_EQ(con.out.back(), tc.last);
        EXPECT_EQ(sent("subscribe") - subscribes, tc.subscribes);
        EXPECT_EQ(sent("unsubscribe") - unsubscribes, tc.unsubscribes);
    }
    // The zero timeout demands that the line has already reached the server, since the command
    // waits for the answer before it reports the change.
    EXPECT_TRUE(srv.wait_line_from(bot, ttsim::line_has("subscribe", {{"userid", std::to_string(alice)}, {"sublocal", "128"}}), 0s));
    EXPECT_TRUE(srv.wait_line_from(bot, ttsim::line_has("unsubscribe", {{"userid", std::to_string(alice)}, {"sublocal", "1"}}), 0s));
    // The default 383 is 256 + 127, so bit 128 is clear in it. Taking away 1 and adding 128 gives
    // 510.
    EXPECT_EQ(s->User_find_id(alice)->Subscriptions_local_read(), 383 - 1 + 128);
}

TEST_F(SubscriptionCommands, RefusedChangeIsUnsuccessful)
{
    login();
    user("alice", "Alice");
    // Intercepting needs an administrator on this server.
    scripted_console con({"10", "17"});
    cmd_subscriptions("Alice");
    EXPECT_EQ(con.out.back(), "Command unsuccessful.");
}

TEST_F(SubscriptionCommands, AutosubscriptionsUpdateThePresentUsersInTheBackground)
{
    login();
    int alice = user("alice", "Alice");
    user("bob", "Bob");
    // The first yes agrees to a change, 1 and 2 choose the bits 1 and 2, which make 0x3, 17 leaves
    // the menu, and the last yes starts the update of the users present.
    scripted_console con({"yes", "1", "2", "17", "yes"});
    cmd_autosubscriptions("ignored");
    EXPECT_EQ(s->AutoSubscriptions_read(), 0x3);
    ASSERT_TRUE(con.wait_for("Command complete."));
    // No waiting here: both messages must already be there once the command has reported that it
    // is complete.
    EXPECT_TRUE(con.wait_for("Automatic local subscriptions changed to private messages, channel messages", 0s));
    EXPECT_TRUE(con.wait_for("Updating subscriptions as a background task.", 0s));
    // Alice, Bob and the bot itself.
    EXPECT_TRUE(con.wait_for("Local subscriptions updated for 3 users.")) << con.screen();
    // The background task has to end before the masks are compared and a second command runs
    // against the same users.
    ASSERT_TRUE(s->Tasks().wait_idle(30s));
    EXPECT_EQ(s->User_find_id(alice)->Subscriptions_local_read(), 0x3);

    // Nothing left to change.
    scripted_console again({"yes", "1", "1", "3", "3", "4", "4", "17"});
    // Choosing an item twice restores it, so the set stays 0x3. The answers end at 17 because an
    // unchanged set brings no question about updating users.
    cmd_autosubscriptions("");
    EXPECT_EQ(again.out.back(), "Command complete.");
    EXPECT_TRUE(again.wait_for("Automatic local subscriptions unchanged.", 0s));
}

TEST_F(SubscriptionCommands, BackgroundUpdateNeverHoldsTheConsole)
{
    login();
    user("alice", "Alice");
    // With the answers held back, a command that waited for them could not get to its last
    // message.
    srv.set_answering(bot, false);
    scripted_console con({"yes", "1", "17", "yes"});
    cmd_autosubscriptions("");
    EXPECT_EQ(con.messages().back(), "Command complete.") << "the command waited for the server";
    // Losing the connection ends the wait of the background task, which then has to report that
    // nobody was updated.
    srv.drop(bot);
    EXPECT_TRUE(con.wait_for("Automatic local subscriptions not updated for any users.")) << con.screen();
    // The reader reports the loss after it released the task; it must not outlive this console.
    EXPECT_TRUE(con.wait_for("Disconnected."));
}

// Logging in is not needed, as the abort comes at the first question. The completion message must
// not follow it.
TEST_F(SubscriptionCommands, AutosubscriptionsAbortedSaysNothingMore)
{
    add_server("Home");
    scripted_console con({"abort"});
    cmd_autosubscriptions("");
    EXPECT_EQ(con.out.back(), "Aborted.");
}
