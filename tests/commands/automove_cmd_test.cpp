// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "commands/live_bot_fixture.h"
#include "commands/subscription_cmds.h"

namespace {

using Automove = livecmd::with_bot;
using namespace std::chrono_literals;

// How console_read_confirm shows a question.
std::string asked(const std::string& q) { return "\r\n" + q + "Enter yes, no, or abort to cancel."; }

// Matches a whole output entry, not a part of one, so the expected text has to be the complete
// message, with the framing of asked() around a question. Where the entry stands in the output is
// not checked.
bool shown(const scripted_console& con, const std::string& text)
{
    for (const auto& m : con.out)
        if (m == text)
            return true;
    return false;
}

// The file is read again at each call, so a check sees what the latest command left there.
std::string saved_config() { return cfgtest::read_file("config.xml"); }

} // namespace

TEST_F(Automove, OffWhenNothingIsSet)
{
    login();
    // The console is built before the command runs. Comparing the whole output afterwards also
    // shows that no question was asked.
    scripted_console con;
    cmd_automove("off");
    EXPECT_EQ(con.out, (std::vector<std::string>{"Automatic user moving already disabled."}));
}

TEST_F(Automove, OneChannelMovesEveryoneWhoConnects)
{
    login();
    // A source whose channel is gone must not stay behind a move of everyone who connects.
    s->AutoMoveFrom_set(999);
    // The stale source is put in both the live and the configured setting, because the command has
    // to clear both: the live one is checked to be 0 below, and the configured one by its absence
    // from the file.
    s->AutoMoveFrom_config_set(999);
    // The first yes confirms the move, the second agrees to save it to the configuration.
    scripted_console con({"yes", "yes"});
    cmd_automove("/Target/");
    EXPECT_TRUE(shown(con, asked("You have selected to move all users that connect to the server to /Target/. Is this "
                                 "correct?")))
        << con.screen();
    EXPECT_TRUE(shown(con, "Automatic move settings saved to configuration file."));
    EXPECT_EQ(con.out.back(), "Users will be moved to /Target/ as they connect.");
    EXPECT_EQ(s->AutoMoveFrom_read(), 0);
    EXPECT_EQ(s->AutoMoveTo_read(), target);
    EXPECT_NE(saved_config().find("<moveTo>" + std::to_string(target) + "</moveTo>"), std::string::npos)
        << saved_config();
    // With no source set, the element is left out of the file altogether.
    EXPECT_EQ(saved_config().find("<moveFrom>"), std::string::npos);

    // A second console keeps this output apart from the set-up's, so the whole of it can be
    // compared. The upper-case word also shows that case doesn't matter.
    scripted_console off;
    cmd_automove("DISABLE");
    EXPECT_EQ(off.out, (std::vector<std::string>{"Automatic user moving disabled."}));
    EXPECT_EQ(s->AutoMoveTo_read(), 0);
    EXPECT_EQ(s->AutoMoveTo_config_read(), 0);
}

TEST_F(Automove, TwoChannelsAndMovingTheUsersNow)
{
    login();
    int alice = user("alice", "Alice", source);
    int bob = user("bob", "Bob", source);
    // This user already sits in the destination. The count of 2 in the result covers Alice and Bob
    // alone.
    user("weak", "Elsewhere", target);
    // In order: confirm the two channels, decline to save, and agree to move the users who are
    // already in the source. Declining the save is why the configured destination is still 0 below
    // while the live one is set.
    scripted_console con({"yes", "no", "yes"});
    cmd_automove("/Source/ /Target/");
    EXPECT_TRUE(shown(con, asked("You have selected to move users from /Source/ to /Target/. Is this correct?")))
        << con.screen();
    EXPECT_EQ(con.out.back(), "Successfully moved 2 users to /Target/");
    for (int id : {alice, bob})
        EXPECT_EQ(srv.user(id)->chanid, target);
    EXPECT_EQ(s->AutoMoveFrom_read(), source);
    EXPECT_EQ(s->AutoMoveTo_read(), target);
    EXPECT_EQ(s->AutoMoveTo_config_read(), 0) << "not asked to persist";

    // Settings in force are kept unless the operator agrees to drop them.
    scripted_console again({"no"});
    cmd_automove("/Target/");
    EXPECT_EQ(again.out.back(), "Aborted.");
    EXPECT_TRUE(shown(again, asked("You are already automoving from /Source/. Would you like to disable automatic user "
                                   "moving and continue?")));
    EXPECT_EQ(s->AutoMoveFrom_read(), source);

    // One answer more than the first time: yes drops the settings in force, and then confirm,
    // don't save and move now follow as before. Alice and Bob are in /Target/ by now, so the
    // source is empty and nobody is moved.
    scripted_console nobody({"yes", "yes", "no", "yes"});
    cmd_automove("/Source/ /Target/");
    EXPECT_EQ(nobody.out.back(), "No users were moved.");
}

TEST_F(Automove, GuidedSetUpAndStatus)
{
    login();
    {
        scripted_console con({"no"});
        cmd_automove("");
        EXPECT_EQ(con.out, (std::vector<std::string>{"Automove status: disabled.",
                                                     asked("Would you like to set up automatic user moving now?\r\n"),
                                                     "Aborted."}));
    }
    {
        // The channels are typed as bare names and still resolve to /Source/ and /Target/. The
        // last three answers follow the order of the two-channel form: confirm, save, and leave
        // the present users where they are.
        scripted_console con({"yes", "Source", "no", "Target", "yes", "yes", "no"});
        cmd_automove("");
        EXPECT_TRUE(shown(con, "Channel selected: /Source/")) << con.screen();
        EXPECT_TRUE(shown(con, "Selecting destination channel."));
        EXPECT_TRUE(shown(con, "Automatic move settings saved to configuration file."));
        EXPECT_EQ(con.out.back(), "Users will be moved as they join /Source/");
        EXPECT_NE(saved_config().find("<moveFrom>" + std::to_string(source) + "</moveFrom>"), std::string::npos);
    }
    {
        // This block needs the settings saved by the one before it. The yes disables them, live
        // and configured, and the no then declines to set up new ones.
        scripted_console con({"yes", "no"});
        cmd_automove("");
        EXPECT_EQ(con.out.front(), "Automove status: enabled.\r\nAutomatically moving users from /Source/ to /Target/");
        EXPECT_TRUE(shown(con, "Automove settings disabled."));
        EXPECT_EQ(con.out.back(), "Aborted.");
        EXPECT_EQ(s->AutoMoveFrom_read(), 0);
        EXPECT_EQ(s->AutoMoveTo_config_read(), 0);
    }
    {
        // A destination that no longer exists beside a source.
        s->AutoMoveFrom_set(source);
        s->AutoMoveTo_set(999);
        scripted_console con({"no"});
        cmd_automove("");
        EXPECT_EQ(con.out, (std::vector<std::string>{"Incorrect automove settings found. Disabling.",
                                                     asked("Would you like to set up automatic user moving now?\r\n"),
                                                     "Aborted."}));
        EXPECT_EQ(s->AutoMoveFrom_read(), 0);
        EXPECT_EQ(s->AutoMoveTo_read(), 0);
    }
}

TEST_F(Automove, EachFormNeedsTheMoveRight)
{
    login("weak");
    // A destination is set beforehand so that each refusal can be shown to leave it untouched.
    s->AutoMoveTo_set(target);
    const std::pair<const char*, const char*> cases[] = {
        {"", "Automove settings disabled. Insufficient user rights to enable."},
        {"off", "You don't have permission to move users. Unable to set up automatic user moving. Command unsuccessful."},
        {"/Source/ /Target/",
         "You don't have permission to move users. Unable to set up automatic user moving. Command unsuccessful."},
    };
    for (const auto& [param, message] : cases) {
        SCOPED_TRACE(param);
        scripted_console con;
        cmd_automove(param);
        EXPECT_EQ(con.out, (std::vector<std::string>{message}));
        // The right is checked before any question, so no answer is ever read.
        EXPECT_EQ(con.reads, 0);
        EXPECT_EQ(s->AutoMoveTo_read(), target);
    }
}
