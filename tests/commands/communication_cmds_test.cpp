// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/communication_cmds.h"

#include "commands/live_commands_fixture.h"
#include "commands/user_cmds.h"

using namespace std::chrono_literals;
using cmdtest::live_commands;
using cmdtest::run_steps;

namespace {

struct CommunicationCommands : live_commands {};

} // namespace

TEST_F(CommunicationCommands, NeedAConnection)
{
    // The server is only configured, with no login, so each command has a server to act on but no
    // connection.
    add_server("Home");
    cmdtest::expect_not_connected({
        {cmd_message, "Unable to send message. Not connected."},
        {cmd_broadcast, "Unable to send message. Not connected."},
        {cmd_join, "Unable to join channel. Not connected."},
        {cmd_leave, "Unable to leave channel. Not connected."},
        {cmd_move, "Unable to move users. Not connected."},
        {cmd_nick, "Unable to change nickname. Not connected."},
        {cmd_who, "Unable to obtain user information. Not connected."},
        {cmd_vlist, "Unable to obtain user information. Not connected."},
    });
}

TEST_F(CommunicationCommands, MessageTargets)
{
    // login() can fail inside with a fatal assertion, which would end only login() itself. The
    // macro makes the test stop too.
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    const int alice = user("alice", "Alice");
    const std::string a = std::to_string(alice);
    // A step holds the command, its argument, the scripted answers, the expected reply, the
    // command sent to the server and its fields; an empty name means nothing is sent. The steps
    // build on each other: once the bot has joined /away/, unmatched words are offered to that
    // channel instead of needing a user. Type 1 goes with a user id and type 2 with a channel id.
    // Runs of spaces shrink to one, so "hi   there" arrives as "hi there".
    run_steps(*this, {
        // Not in /away/ and not an administrator: refused before anything is sent.
        {cmd_message, "/away/ hello", {}, "You cannot send a message to a channel you aren't in. Aborted.", ""},
        // The text after the user's name, with its quoted group quoted again.
        {cmd_message, "Alice say \"hi   there\"  now", {}, "Command successful.", "message",
         {{"type", "1"}, {"destuserid", a}, {"content", "say \"hi there\" now"}}},
        {cmd_message, "Alice", {"what's up"}, "Command successful.", "message",
         {{"type", "1"}, {"destuserid", a}, {"content", "what's up"}}},
        {cmd_message, "Alice", {""}, "Empty message unsupported. Aborted.", ""},
        {cmd_message, std::to_string(bot) + " hi", {"yes"}, "Sending a message to the bot isn't supported.", ""},
        // In no channel, words that name nobody need a target from the guided prompt, and go whole.
        {cmd_message, "nobody at all", {"Alice"}, "Command successful.", "message",
         {{"type", "1"}, {"destuserid", a}, {"content", "nobody at all"}}},
        {cmd_join, "/away/", {}, "Command successful.", "join", {{"chanid", "5"}}},
        // Words that name nobody go to the bot's channel, whole, once the operator agrees.
        {cmd_message, "nobodyhere", {"yes"}, "Command successful.", "message",
         {{"type", "2"}, {"chanid", "5"}, {"content", "nobodyhere"}}},
        {cmd_message, "nobody \"at all\"", {"y"}, "Command successful.", "message",
         {{"type", "2"}, {"chanid", "5"}, {"content", "nobody \"at all\""}}},
        {cmd_message, "alcie my password is hunter2", {"no"}, "Aborted.", ""},
        {cmd_message, "alcie my password is hunter2", {"abort"}, "Aborted.", ""},
        {cmd_message, "/away/", {"to the channel"}, "Command successful.", "message",
         {{"type", "2"}, {"chanid", "5"}, {"content", "to the channel"}}},
        {cmd_message, "", {"abort"}, "Aborted.", ""},
    });
    {
        // The question names the channel and the start of the text.
        scripted_console con({"abort"});
        // The bot is still in /away/ from the steps above, so the question is about that channel.
        // The text is cut after hunter2, and "and more" becomes three dots. The scripted abort
        // ends the question without sending.
        cmd_message("alcie my password is hunter2 and more");
        EXPECT_EQ(con.out.front(), "\r\nNo user or channel matches alcie. Do you wish to send \"alcie my password is "
                                   "hunter2...\" to the channel /away/?\r\nEnter yes, no, or abort to cancel.");
    }
    // The user's prompt names its target.
    scripted_console con({"abort"});
    // Without a text after the name, the command asks for one. The wait can be 0s because the
    // prompt was printed before the call returned.
    cmd_message("Alice");
    EXPECT_TRUE(con.wait_for("Please enter the message you want to send. Sending to Alice\r\n", 0s)) << con.screen();
}

TEST_F(CommunicationCommands, BroadcastNeedsTheRight)
{
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    // No answer is scripted: the right is checked before the command asks for a text.
    run_steps(*this, {{cmd_broadcast, "", {}, "You cannot send broadcast messages.", ""}});
}

TEST_F(CommunicationCommands, BroadcastAsAdministrator)
{
    ASSERT_NO_FATAL_FAILURE(login("boss"));
    // Unlike a message to a user, the text goes out untouched, so both spaces in "hear  me"
    // arrive.
    run_steps(*this, {
        {cmd_broadcast, "", {""}, "Empty message unsupported.", ""},
        {cmd_broadcast, "", {"abort"}, "Aborted.", ""},
        {cmd_broadcast, "hear  me", {}, "Command successful.", "message", {{"type", "3"}, {"content", "hear  me"}}},
    });
}

TEST_F(CommunicationCommands, JoinAndLeave)
{
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    // Each step starts in the channel where the last one left the bot. From /away/, another
    // channel first needs a yes to leave, which is why "no" to games stops there. After the wrong
    // password the bot is in no channel, so the last step is asked only for the password, and
    // ABORT answers that.
    run_steps(*this, {
        {cmd_leave, "", {}, "You aren't in a channel.", ""},
        {cmd_join, "/nosuch/", {}, "The channel /nosuch/ doesn't exist.", ""},
        // No argument: the channel prompt, then with an empty answer the menu of all channels.
        {cmd_join, "", {"", "5"}, "Command successful.", "join", {{"chanid", "5"}, {"password", ""}}},
        {cmd_join, "/away/", {}, "You are already in this channel.", ""},
        {cmd_join, "games", {"no"}, "Aborted.", ""},
        // A default user is not told the password: it is asked for, after leaving /away/.
        {cmd_join, "/Private/", {"yes", "secret"}, "Command successful.", "join",
         {{"chanid", "4"}, {"password", "secret"}}},
        {cmd_leave, "ignored", {}, "Command successful.", "leave"},
        {cmd_join, "/Private/", {"wrong"}, "Command unsuccessful.", "join", {{"chanid", "4"}, {"password", "wrong"}}},
        {cmd_join, "/Private/", {"ABORT"}, "Aborted.", ""},
    });
    // One leave came from switching from /away/ to /Private/, the other from the leave command
    // itself.
    EXPECT_EQ(sent("leave").size(), 2u);
    scripted_console con;
    cmd_join("");
    EXPECT_TRUE(con.wait_for("Please enter a channel name or channel id. Press enter for all channels.", 0s));
}

TEST_F(CommunicationCommands, JoinWithAKnownPasswordAsksNothing)
{
    ASSERT_NO_FATAL_FAILURE(login("boss"));
    // The step below depends on this: it scripts no answers, so the password must already be known
    // from the administrator's login.
    ASSERT_EQ(home->Channel_find_id(4)->Password_read(), "secret");
    run_steps(*this,
              {{cmd_join, "private", {}, "Command successful.", "join", {{"chanid", "4"}, {"password", "secret"}}}});
}

TEST_F(CommunicationCommands, MoveUsers)
{
    ASSERT_NO_FATAL_FAILURE(login("mover"));
    const int alice = user("alice", "Alice");
    const int bob = user("bob", "Bob");
    join(alice, 5);
    // With /away/ holding both users, a move of the whole channel has more than one member to
    // count.
    join(bob, 5);
    // A third member that only the bot believes in: the server refuses to move it.
    ASSERT_TRUE(srv.send_raw(bot, "loggedin userid=99 nickname=\"Ghost\" username=\"ghost\" usertype=1\r\n"
                                  "adduser userid=99 chanid=5\r\n"));
    // The bot has to have handled the raw lines before the first move, or the ghost wouldn't be
    // among the members it tries.
    ASSERT_TRUE(in_channel(99, 5));
    // The first step tries three members and counts only the two that the server moved. A name
    // that matches nothing stops the command before it sends, and the reply tells whether source,
    // destination or both were missing. Alice's second move to /away/ is sent but refused, since
    // she is already there.
    run_steps(*this, {
        {cmd_move, "/away/ /Private/", {}, "Successfully moved 2 users to /Private/", "moveuser",
         {{"userid", "99"}, {"chanid", "4"}}},
        {cmd_move, "Alice /nomatch/", {}, "Command unsuccessful. Destination unselected for user moving.", ""},
        {cmd_move, "nobody /away/", {}, "Command unsuccessful. Source unselected for user moving.", ""},
        {cmd_move, "nobody nowhere", {}, "Source and destination unselected for user moving. Command unsuccessful.",
         ""},
        {cmd_move, "Alice /away/", {}, "Alice moved to /away/.", "moveuser",
         {{"userid", std::to_string(alice)}, {"chanid", "5"}}},
        {cmd_move, "Alice /away/", {}, "Command unsuccessful.", "moveuser"},
        {cmd_move, "Bob \"games\"", {}, "Bob moved to /Lobby/Games/.", "moveuser",
         {{"userid", std::to_string(bob)}, {"chanid", "3"}}},
    });
    // Three from the whole-channel move, two for Alice and one for Bob make 6; the steps with an
    // unmatched name add none.
    EXPECT_EQ(sent("moveuser").size(), 6u) << "the ghost was tried too";
    // The next moves take their members from what the bot knows, so it must first have seen where
    // both users ended up.
    ASSERT_TRUE(in_channel(alice, 5));
    ASSERT_TRUE(in_channel(bob, 3));

    // The whole channel in one: its only member, in the singular.
    run_steps(*this, {{cmd_move, "/Lobby/Games/ /away/", {}, "Successfully moved 1 user to /away/", "moveuser"}});
    ASSERT_TRUE(in_channel(bob, 5));
    // Moving a channel onto itself still sends the requests, but the server refuses them, so the
    // count stays at zero and has a reply of its own.
    run_steps(*this, {{cmd_move, "/away/ /away/", {}, "No users were moved.", "moveuser"}});
}

TEST_F(CommunicationCommands, MovingFromTheAutomaticSourceTurnsAutomaticMovingOff)
{
    ASSERT_NO_FATAL_FAILURE(login("mover"));
    const int bob = user("bob", "Bob");
    join(bob, 5);
    // Automatic moving starts from channel 5, which is /away/, the source of the moves below. Its
    // target, 2, differs from the channel 3 they go to, so a matching source is enough to raise
    // the question.
    home->AutoMoveFrom_set(5);
    home->AutoMoveTo_set(2);
    run_steps(*this, {{cmd_move, "/away/ games", {"no"}, "Aborted.", ""}});
    // Declining leaves the automatic move as it was, and Bob stays in /away/ for the next step to
    // move.
    EXPECT_EQ(home->AutoMoveFrom_read(), 5);
    run_steps(*this, {{cmd_move, "/away/ games", {"yes"}, "Successfully moved 1 user to /Lobby/Games/", "moveuser"}});
    // Agreeing moves Bob and resets both ends to 0, which stands for off.
    EXPECT_EQ(home->AutoMoveFrom_read(), 0);
    EXPECT_EQ(home->AutoMoveTo_read(), 0);
}

TEST_F(CommunicationCommands, MoveNeedsTheRight)
{
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    // The empty argument shows the order of the checks: the missing right is reported before any
    // missing source or destination.
    run_steps(*this, {{cmd_move, "", {}, "You don't have permission to move users. Command unsuccessful.", ""}});
}
