// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/moderation_cmds.h"

#include <thread>

#include "commands/live_commands_fixture.h"
#include "protocol/codec.h"
#include "util/timestamp.h"

using namespace std::chrono_literals;
using cmdtest::live_commands;
using cmdtest::run_steps;

namespace {

// Runs the moderation and channel list commands against a ttsim server and checks both the text
// shown and the protocol lines sent. The live tests log the bot in to an account whose rights fit
// the case: a plain one, one that may kick, or an administrator. Scripted users then join
// channels, and the helpers wait until the bot's records show it before a command runs. Sent and
// received lines pile up for the whole test, so later counts and positions depend on the commands
// run earlier.
struct ModerationCommands : live_commands {
    int admin = 0; // a scripted administrator that sets bans up

    void SetUp() override
    {
        live_commands::SetUp();
        // The base has already started the server, so the account is added to a running one. It
        // has to exist before a test calls login("kicker").
        ttsim::account kicker = ttsim::plain_account("kicker", "pw");
        kicker.may_kick = true;
        srv.add_account(kicker);
    }

    void as_admin(const std::string& line)
    {
        // The administrator logs in on first use, and 0 means not yet. Tests that never need one
        // have no extra user on the server.
        if (!admin)
            admin = srv.login_user("admin", "adminpass", "Admin");
        // A failed assertion returns from this function only, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(srv.command(admin, line).ok()) << line;
    }
    void make_operator(int uid, int chanid)
    {
        as_admin("op userid=" + std::to_string(uid) + " chanid=" + std::to_string(chanid) + " opstatus=1");
        // The server's ok goes to the administrator's connection and doesn't show that the bot has
        // read its own update, hence the wait. The channel must already be known to the bot, as
        // the lookup is used unchecked.
        ASSERT_TRUE(eventually([&] {
            auto ops = home->Channel_find_id(chanid)->Operators_read();
            return std::find(ops.begin(), ops.end(), uid) != ops.end();
        }));
    }
    // The "bantime" of each ban entry the bot was sent, in order.
    std::vector<std::time_t> ban_times()
    {
        std::vector<std::time_t> out;
        // Covers the whole connection, so entries of earlier lists come first. After two lists of
        // three entries, the second list's times are at 3 to 5.
        for (const auto& l : srv.lines_to(bot))
            if (l.starts_with("userbanned "))
                out.push_back(static_cast<std::time_t>(teamtalk_param_int(teamtalk_get_params(l), "bantime").first));
        return out;
    }
    // What one command showed last.
    std::string shown(void (*run)(const std::string&), const std::string& param, std::vector<std::string> answers = {})
    {
        scripted_console con(std::move(answers));
        run(param);
        return con.out.empty() ? "" : con.out.back();
    }
};

} // namespace

TEST_F(ModerationCommands, NeedAConnection)
{
    // The server is configured, but this test never starts it, so each command must stop at its
    // connection check.
    add_server("Home");
    cmdtest::expect_not_connected({
        {cmd_kick, "Unable to kick users. Not connected."},       {cmd_ban, "Unable to ban users. Not connected."},
        {cmd_unban, "Unable to remove bans. Not connected."},     {cmd_bans, "Unable to list bans. Not connected."},
        {cmd_op, "Unable to make operators. Not connected."},     {cmd_deop, "Unable to remove operators. Not connected."},
        {cmd_channels, "Unable to list channels. Not connected."},
    });
}

TEST_F(ModerationCommands, RightsAreCheckedBeforeAnythingIsAsked)
{
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    const int alice = user("alice", "Alice");
    const int bob = user("bob", "Bob");
    // Alice and Bob are in different channels so that operator status in /Lobby/ can later be
    // shown to reach her and not him.
    join(alice, 2);
    join(bob, 5);
    const std::string kick = "You don't have the right to kick users.";
    const std::string ban = "You don't have the right to ban users.";
    const std::string op = "You don't have the right to make channel operators.";
    // With no answers and no word, run_steps requires that nothing is asked and that the bot sends
    // no line at all.
    run_steps(*this, {
        {cmd_kick, "", {}, kick, ""},
        {cmd_kick, "Alice channel", {}, kick, ""},
        {cmd_ban, "", {}, ban, ""},
        {cmd_ban, "10.0.0.1", {}, ban, ""},
        {cmd_unban, "10.0.0.1", {}, ban, ""},
        {cmd_bans, "", {}, ban, ""},
        {cmd_bans, "/Lobby/", {}, ban, ""},
        {cmd_op, "Alice", {}, op, ""},
        {cmd_deop, "Alice", {}, op, ""},
    });

    // An operator of /Lobby/ may kick from there, and list its bans, and nothing more.
    ASSERT_NO_FATAL_FAILURE(make_operator(bot, 2));
    // Operator status counts for its own channel only: the same commands fail for the server or
    // /away/ and work for /Lobby/. The ban of Alice gets as far as its second question, and
    // aborting there sends nothing.
    run_steps(*this, {
        {cmd_kick, "Alice server", {}, kick, ""},
        {cmd_kick, "Bob", {}, "You don't have the right to kick users, and you aren't an operator of /away/.", ""},
        {cmd_bans, "", {}, ban, ""},
        {cmd_bans, "/away/", {}, "You don't have the right to ban users, and you aren't an operator of /away/.", ""},
        {cmd_bans, "/Lobby/", {}, "No bans.", "listbans", {{"chanid", "2"}}},
        {cmd_ban, "Alice", {"1", "abort"}, "Aborted.", ""},
    });
    scripted_console con({"1"});
    cmd_kick("Alice");
    // The command has returned, so its menu must already be on the screen and a zero wait is
    // enough. The abort line directly follows the first entry, which proves that a kick from the
    // server isn't offered.
    EXPECT_TRUE(con.wait_for("Kick Alice from where?\r\n[1]: From the channel /Lobby/\r\nEnter abort", 0s))
        << con.screen();
    EXPECT_EQ(con.out.back(), "Command successful.");
    EXPECT_TRUE(ttsim::line_has("kick", {{"userid", std::to_string(alice)}, {"chanid", "2"}})(last_sent("kick")));
    // A kick from a channel leaves the user logged in, so the record must still exist here, only
    // without a channel.
    ASSERT_TRUE(eventually([&] { return !home->User_find_id(alice)->Channel_read(); }));
}

TEST_F(ModerationCommands, Kick)
{
    ASSERT_NO_FATAL_FAILURE(login("kicker"));
    const int alice = user("alice", "Alice");
    user("bob", "Bob");
    const std::string a = std::to_string(alice);
    join(alice, 2);
    run_steps(*this, {
        {cmd_kick, "Alice", {"abort"}, "Aborted.", ""},
        {cmd_kick, "Alice", {"1"}, "Command successful.", "kick", {{"userid", a}, {"chanid", "2"}}},
    });
    // Without this wait, the join below could be satisfied by the old record, which still has
    // Alice in channel 2, before the kick was read.
    ASSERT_TRUE(eventually([&] { return !home->User_find_id(alice)->Channel_read(); }));
    join(alice, 2);
    // The nickname and the word SERVER match in any case, and naming the place skips the menu.
    // Kicking the bot's own id takes one answer before it is refused.
    run_steps(*this, {
        {cmd_kick, "alice SERVER", {}, "Command successful.", "kick", {{"userid", a}}},
        {cmd_kick, "Bob channel", {}, "Bob isn't in a channel.", ""},
        {cmd_kick, "nobody", {}, "No user selected. Aborted.", ""},
        {cmd_kick, "", {"abort"}, "Aborted.", ""},
        {cmd_kick, std::to_string(bot), {"yes"}, "You cannot kick the bot.", ""},
    });
    // None of the steps after "alice SERVER" sent a kick, so that one is still the last.
    EXPECT_EQ(last_sent("kick").find("chanid"), std::string::npos) << "a kick from the server names no channel";
    // Unlike a kick from a channel, one from the server removes the user's record altogether.
    ASSERT_TRUE(eventually([&] { return !home->User_find_id(alice); }));

    // In no channel, the menu has the server alone; the server's refusal is shown with its reason.
    {
        scripted_console con({"1"});
        cmd_kick("Bob");
        EXPECT_TRUE(con.wait_for("Kick Bob from where?\r\n[1]: From the server\r\nEnter abort to cancel.", 0s))
            << con.screen();
        EXPECT_EQ(con.out.back(), "Command successful.");
    }
    // The login event goes to the bot alone, so the bot knows a user 99 that the server doesn't
    // have. The kick below then passes the bot's own lookup and is refused by the server.
    ASSERT_TRUE(srv.send_raw(bot, "loggedin userid=99 nickname=\"Ghost\" username=\"ghost\" usertype=1\r\n"));
    ASSERT_TRUE(eventually([&] { return home->User_find_id(99) != nullptr; }));
    scripted_console con;
    cmd_kick("Ghost server");
    EXPECT_TRUE(con.wait_for("Failed to kick user: User not found", 0s)) << con.screen();
    EXPECT_EQ(con.out.back(), "Command unsuccessful.");
}

TEST_F(ModerationCommands, BanAsksWhatWhereAndWhetherToKick)
{
    ASSERT_NO_FATAL_FAILURE(login("boss"));
    const int alice = user("alice", "Alice");
    const std::string a = std::to_string(alice);
    join(alice, 2);
    // The answers are what to ban, where, and whether to kick. The ban goes out before the last
    // question, so the third step shows "Aborted." and has still sent its ban. A typed address
    // needs no question. In the lines expected here, type is 2 for an address and 4 for an
    // account, plus 1 when the ban is for one channel.
    run_steps(*this, {
        {cmd_ban, "Alice", {"abort"}, "Aborted.", ""},
        {cmd_ban, "Alice", {"1", "abort"}, "Aborted.", ""},
        {cmd_ban, "Alice", {"1", "2", "abort"}, "Aborted.", "ban", {{"userid", a}, {"type", "3"}, {"chanid", "2"}}},
        {cmd_ban, "Alice", {"2", "1", "no"}, "Alice wasn't kicked.", "ban", {{"username", "alice"}, {"type", "4"}}},
        {cmd_ban, "nobody", {}, "No user selected. Aborted.", ""},
        {cmd_bans, "lob", {"abort"}, "Aborted.", ""},
        {cmd_channels, "lob", {"abort"}, "Aborted.", ""},
        {cmd_ban, "10.1.2.3", {}, "Command successful.", "ban", {{"ipaddr", "10.1.2.3"}, {"type", "2"}}},
        {cmd_ban, "2001:db8::7", {}, "Command successful.", "ban", {{"ipaddr", "2001:db8::7"}, {"type", "2"}}},
    });
    // Two of these came from the menus for Alice and two from the typed addresses; the steps
    // aborted earlier added none.
    EXPECT_EQ(sent("ban").size(), 4u);
    {
        // Picks both the address and the account, only from the channel, and then the kick.
        scripted_console con({"3", "2", "yes"});
        cmd_ban("Alice");
        EXPECT_TRUE(con.wait_for("What would you like to ban of Alice?\r\n[1]: The address 127.0.0.1\r\n"
                                 "[2]: The account alice\r\n[3]: Both the address and the account\r\n",
                                 0s));
        EXPECT_TRUE(con.wait_for("Ban Alice from where?\r\n[1]: From the server\r\n[2]: Only from the channel /Lobby/\r\n",
                                 0s));
        EXPECT_TRUE(con.wait_for("A ban alone doesn't remove Alice from /Lobby/.", 0s));
        EXPECT_EQ(con.out.back(), "Command successful.") << con.screen();
    }
    const auto bans = sent("ban");
    // Banning both sends two lines, one for each, so the four earlier bans are followed by the
    // address at index 4 and the account at index 5.
    ASSERT_EQ(bans.size(), 6u);
    EXPECT_TRUE(ttsim::line_has("ban", {{"userid", a}, {"type", "3"}, {"chanid", "2"}})(bans[4]));
    EXPECT_TRUE(ttsim::line_has("ban", {{"username", "alice"}, {"type", "5"}, {"chanid", "2"}})(bans[5]));
    // The kick that follows a channel ban names that channel, so Alice stays on the server.
    EXPECT_TRUE(ttsim::line_has("kick", {{"userid", a}, {"chanid", "2"}})(last_sent("kick")));

    // Both lists, several entries each, with the time in the display's form and a count.
    const std::string server_list = shown(cmd_bans, "");
    // Must be read after the list was shown, as the times arrive with the server's reply. The
    // three channel bans aren't part of this list.
    auto t = ban_times();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(server_list, "Account alice. Banned " + log_timestamp(t[0]) + " by boss.\r\n"
                           "Address 10.1.2.3. Banned " + log_timestamp(t[1]) + " by boss.\r\n"
                           "Address 2001:db8::7. Banned " + log_timestamp(t[2]) + " by boss.\r\n3 bans.");
    const std::string channel_list = shown(cmd_bans, "/Lobby/", {});
    // Reads everything again: indexes 0 to 2 are still the server list, and 3 to 5 belong to
    // /Lobby/.
    t = ban_times();
    ASSERT_EQ(t.size(), 6u);
    EXPECT_EQ(channel_list,
              "Address 127.0.0.1 in /Lobby/. User: Alice (alice). Banned " + log_timestamp(t[3]) + " by boss.\r\n"
              "Address 127.0.0.1 in /Lobby/. User: Alice (alice). Banned " + log_timestamp(t[4]) + " by boss.\r\n"
              "Account alice in /Lobby/. Banned " + log_timestamp(t[5]) + " by boss.\r\n3 bans.");

    // One line removes the two equal address bans; the account ban is left.
    run_steps(*this, {
        // The menu needs the list; the abort sends nothing more.
        {cmd_unban, "127.0.0.1 /Lobby/", {"abort"}, "Aborted.", "listbans", {{"chanid", "2"}}},
        {cmd_unban, "127.0.0.1 /Lobby/", {"3"}, "Command successful.", "unban",
         {{"type", "3"}, {"ipaddr", "127.0.0.1"}, {"chanid", "2"}}},
        {cmd_unban, "alice /Lobby/", {}, "Command successful.", "unban",
         {{"type", "5"}, {"username", "alice"}, {"chanid", "2"}}},
        {cmd_bans, "/Lobby/", {}, "No bans.", "listbans"},
        {cmd_unban, "192.0.2.9", {}, "No ban matches 192.0.2.9.", "listbans"},
        {cmd_unban, "", {"abort"}, "Aborted.", ""},
        {cmd_unban, "", {"ALICE"}, "Command successful.", "unban", {{"type", "4"}, {"username", "alice"}}},
    });
    // One line removed both address bans, and the account's channel and server bans took one each.
    // The aborted steps and the address without a match sent none.
    EXPECT_EQ(sent("unban").size(), 3u);
}

TEST_F(ModerationCommands, TheBanListIsFetchedPageByPage)
{
    ASSERT_NO_FATAL_FAILURE(login("boss"));
    for (int i = 0; i < 250; ++i)
        ASSERT_NO_FATAL_FAILURE(
            as_admin("ban ipaddr=\"10.0." + std::to_string(i / 100) + "." + std::to_string(i % 100) + "\" type=2"));
    // The object of a member call is evaluated before its arguments, so the list has been fetched
    // by the time ban_times() looks for the last entry.
    EXPECT_TRUE(shown(cmd_bans, "").ends_with("\r\nAddress 10.0.2.49. Banned " + log_timestamp(ban_times().back()) +
                                              " by admin.\r\n250 bans."));
    // The requests start at 0, 100 and 200. The third brings only 50 entries, and no fourth may
    // follow it.
    const auto pages = sent("listbans");
    ASSERT_EQ(pages.size(), 3u);
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_TRUE(ttsim::line_has("listbans", {{"index", std::to_string(i * 100)}, {"count", "100"}})(pages[i]))
            << pages[i];
    // This address was the 108th added, so it lies on the second page and can't be found by
    // reading the first page alone.
    EXPECT_EQ(shown(cmd_unban, "10.0.1.7"), "Command successful.");
    EXPECT_TRUE(shown(cmd_bans, "").ends_with("\r\n249 bans."));
}

// The reply of a real server, as recorded: the entries inside the reply are listed, one sent
// outside it is not.
TEST_F(ModerationCommands, ReadsTheBanListOfARealServer)
{
    ASSERT_NO_FATAL_FAILURE(login("boss"));
    // Keeps ttsim from replying to the bot, so that the only reply to listbans is the one written
    // below.
    ASSERT_TRUE(srv.set_answering(bot, false));
    // Marks where the search for the request begins, so that lines from the login are passed over.
    const size_t from = srv.lines_from(bot).size();
    scripted_console con;
    // The command waits for its reply, which this thread has yet to send, so it has to run on a
    // thread of its own.
    std::thread run([] { cmd_bans(""); });
    auto at = srv.wait_line_from(bot, ttsim::cmd_is("listbans"), 30s, from);
    ASSERT_TRUE(at);
    // The reply must carry the id of this very request in its begin and end lines, or the command
    // wouldn't take it as its own.
    const std::string id = std::string(teamtalk_get_params(srv.lines_from(bot)[*at]).text("id"));
    ASSERT_TRUE(srv.send_raw(
        bot, "userbanned type=2 ipaddr=\"192.0.2.1\" channel=\"\" nickname=\"\" username=\"\" bantime=1 owner=\"x\"\r\n"
             "begin id=" + id + "\r\n"
             "userbanned type=2 ipaddr=\"127.0.0.1\" channel=\"/Lobby/\" nickname=\"Alice\" username=\"alice\" "
             "bantime=1798877580 owner=\"admin\"\r\n"
             "userbanned type=2 ipaddr=\"10.1.2.3\" channel=\"\" nickname=\"\" username=\"\" bantime=1798877580 "
             "owner=\"admin\"\r\n"
             "ok\r\nend id=" + id + "\r\n"));
    // The output may be read only once the command has ended, as the other thread writes to the
    // same console.
    run.join();
    // The first entry names /Lobby/ in its channel field, but type 2 is a ban from the whole
    // server, so no channel is shown. The entry sent before the begin line is absent from both the
    // list and the count.
    EXPECT_EQ(con.out.back(), "Address 127.0.0.1. User: Alice (alice). Banned " + log_timestamp(1798877580) +
                                  " by admin.\r\nAddress 10.1.2.3. Banned " + log_timestamp(1798877580) +
                                  " by admin.\r\n2 bans.");
}

TEST_F(ModerationCommands, OpAndDeop)
{
    ASSERT_NO_FATAL_FAILURE(login("boss"));
    const int alice = user("alice", "Alice");
    const int bob = user("bob", "Bob");
    const std::string a = std::to_string(alice);
    join(alice, 2);
    {
        scripted_console con;
        // With no channel given, the command takes the one Alice is in.
        cmd_op("Alice");
        EXPECT_EQ(con.out.back(), "Command successful.") << con.screen();
        EXPECT_TRUE(ttsim::line_has("op", {{"userid", a}, {"chanid", "2"}, {"opstatus", "1"}})(last_sent("op")));
    }
    // The change comes with the channel update inside the reply.
    EXPECT_EQ(home->Channel_find_id(2)->Operators_read(), std::vector<std::int64_t>{alice});
    // The steps build on each other: Alice is an operator of /Lobby/ until the fifth one removes
    // her. Refusals come from the bot's own records, with nothing sent. Part of a name is enough
    // for a channel, as "games" shows. Bob is in no channel, so he is the one for whom a channel
    // is asked.
    run_steps(*this, {
        {cmd_op, "Alice", {}, "Alice is already an operator of /Lobby/.", ""},
        {cmd_deop, "Alice /away/", {}, "Alice isn't an operator of /away/.", ""},
        {cmd_deop, "Alice /nosuch/", {}, "The channel /nosuch/ doesn't exist.", ""},
        {cmd_deop, "Alice games", {}, "Alice isn't an operator of /Lobby/Games/.", ""},
        {cmd_deop, "Alice", {}, "Command successful.", "op", {{"userid", a}, {"chanid", "2"}, {"opstatus", "0"}}},
        {cmd_op, "Bob", {"abort"}, "Aborted.", ""},
        {cmd_op, "Bob", {"away"}, "Command successful.", "op",
         {{"userid", std::to_string(bob)}, {"chanid", "5"}, {"opstatus", "1"}}},
        {cmd_op, "nobody", {}, "No user selected. Aborted.", ""},
    });
}

TEST_F(ModerationCommands, ChannelTreeFromThePicture)
{
    ttsim::new_channel deep;
    deep.path = "/Lobby/Games/Deep/";
    deep.topic = "Down\r\nhere";
    // Added before the bot logs in. The recorded world uses ids 1 to 5, and the join of channel 6
    // below relies on this one getting the next.
    ASSERT_NE(srv.add_channel(deep), 0);
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    const int zoe = user("alice", "Zoe");
    // Logged in directly because user() makes the password from the account name plus "pass",
    // while this account's is "pw". The join below waits until the bot knows her.
    const int anna = srv.login_user("mover", "pw", "Anna");
    const int bob = user("bob", "Bob\x1b[2J"); // a terminal control in a name is shown, not obeyed
    join(zoe, 2);
    join(anna, 2);
    join(bob, 6);
    ASSERT_TRUE(srv.change_status(zoe, 1, "brb").ok());
    // The status arrives as an event, and the tree is drawn from the bot's records, so it must be
    // there first.
    ASSERT_TRUE(eventually([&] { return home->User_find_id(zoe)->StatusMsg_read() == "brb"; }));
    // Counted after the setup, so that a line sent by the commands below would show as a
    // difference.
    const size_t lines = srv.lines_from(bot).size();
    // Users come before subchannels, and names are sorted, not kept in order of arrival: Anna
    // joined after Zoe. Case is ignored, which puts /away/ before /Lobby/. The line break in the
    // topic becomes one space, so an entry stays on its line.
    EXPECT_EQ(shown(cmd_channels, ""), "/: Root channel\r\n"
                                       "  /away/\r\n"
                                       "  /Lobby/: Welcome to the lobby\r\n"
                                       "    Anna\r\n"
                                       "    Zoe (away: brb)\r\n"
                                       "    /Lobby/Games/\r\n"
                                       "      /Lobby/Games/Deep/: Down here\r\n"
                                       "        Bob\\x1b[2J\r\n"
                                       "  /Private/ (protected): Members only\r\n"
                                       "6 channels, 3 users.");
    // Indentation and counts start anew at the chosen channel: Games and Deep make 2 channels,
    // with Bob the 1 user.
    EXPECT_EQ(shown(cmd_channels, "games", {"yes", "1"}), "/Lobby/Games/\r\n"
                                                          "  /Lobby/Games/Deep/: Down here\r\n"
                                                          "    Bob\\x1b[2J\r\n"
                                                          "2 channels, 1 user.");
    EXPECT_EQ(shown(cmd_channels, "/nosuch/"), "The channel /nosuch/ doesn't exist.");
    EXPECT_EQ(srv.lines_from(bot).size(), lines) << "the server is not asked";
}

TEST(BanEntry, ReadsEveryKindOfBan)
{
    // Type 6 covers address and account together. A bantime of 0 or none leaves out the time, and
    // an empty owner the "by" part. Without a nickname the user name stands alone. The channel /a/
    // is not shown for types 2 and 6, and a type with no known target falls back to its number.
    const struct {
        const char* line;
        const char* shown;
    } cases[] = {
        {"userbanned type=4 ipaddr=\"\" channel=\"\" nickname=\"\" username=\"bob\" bantime=0 owner=\"admin\"",
         "Account bob. Banned by admin."},
        {"userbanned type=6 ipaddr=\"::1\" channel=\"/a/\" nickname=\"B\" username=\"bob\" bantime=0 owner=\"\"",
         "Address ::1 and account bob. User: B (bob)."},
        {"userbanned type=2 ipaddr=\"10.0.0.1\" channel=\"/a/\" nickname=\"\" username=\"bob\"",
         "Address 10.0.0.1. User: bob."},
        {"userbanned type=8", "Ban of type 8."},
    };
    for (const auto& k : cases)
        EXPECT_EQ(ban_entry_str(ban_entry_read(teamtalk_get_params(k.line))), k.shown) << k.line;
}
