// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/admin_cmds.h"

#include <algorithm>
#include <filesystem>

#include "commands/live_commands_fixture.h"
#include "config/config_fixture.h"

using namespace std::chrono_literals;
using cmdtest::live_commands;

namespace {

namespace fs = std::filesystem;
using command_fn = void (*)(const std::string&);

// Runs the administration commands against a test server and checks what the user sees, how many
// answers are read and which lines go to the server. The base fixture supplies the server, the
// connection and the console for events. A test logs in, creates a scripted_console holding the
// answers and then calls the command, which gets no console as an argument, so the console has to
// exist first. The state is then checked on the server, and in the client with a wait, as news
// reaches it later. Tests that handle passwords log in with tracing on and search the written text
// for them.
struct AdminCommands : live_commands {
    void SetUp() override
    {
        // The base goes first, because the lines below use the server and the folder it provides.
        live_commands::SetUp();
        wd = dir.path.string(); // the logs go where the secrets are searched for
        ttsim::account keeper = ttsim::plain_account("keeper", "pw");
        // A single bit on top of the default rights, so that PropertiesNeedOnlyTheirRight can show
        // that this right is enough to change the properties.
        keeper.rights = ttsim::kDefaultUserRights | 0x800; // may update server properties only
        srv.add_account(keeper);
    }

    // Logs in and turns on everything that could carry a secret: traces, server and account logs.
    void login_tracing(const std::string& account)
    {
        // A failed login leaves this helper before the connection is used. It leaves just the
        // helper, so callers wrap their call in the same macro.
        ASSERT_NO_FATAL_FAILURE(login(account));
        home->Debug_set(true);
        home->LogEvents_set(true);
        home->LogEventsAccount_set(true);
    }

    // Every text the program wrote anywhere: the consoles given and every file below the folder.
    std::string everything_written(const std::vector<const scripted_console*>& consoles)
    {
        // Text still buffered in the logs would be missing from the files, and the search would
        // overlook it.
        home->Log_flush();
        std::string all;
        for (const auto* con : consoles)
            all += con->screen();
        all += events->screen();
        std::size_t logs = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir.path))
            if (e.is_regular_file()) {
                // Files of every kind are read, not just logs, so a secret in a file with an
                // unexpected name is found too.
                all += cfgtest::read_file(e.path().string());
                logs += e.path().extension() == ".log" ? 1 : 0;
            }
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_GT(logs, 0u) << "no log was written: the search would prove nothing";
        return all;
    }

    // Counts what the server has received from this login. An equal count before and after a
    // command shows that it was settled without asking the server.
    std::size_t lines_sent() { return srv.lines_from(bot).size(); }
    // Looks in the server's own list, so the answer doesn't depend on what the client believes it
    // has changed.
    bool has_account(const std::string& name)
    {
        for (const auto& a : srv.accounts())
            if (a.username == name)
                return true;
        return false;
    }
};

// The rights a new default account starts with. The add test switches one more on and expects
// 0xC3F607 | 0x10 = 0xC3F617.
constexpr long long kDefaultRights = 0xC3F607;

TEST_F(AdminCommands, RefusedWithoutTheRightBeforeAnyQuestion)
{
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    // An empty parameter would open a menu or a list, so those rows show that the refusal comes
    // before the menu as well.
    const struct {
        command_fn run;
        const char* param;
        const char* shown;
    } cases[] = {
        {cmd_accounts, "", "You aren't an administrator on this server."},
        {cmd_account, "add dave", "You aren't an administrator on this server."},
        {cmd_account, "", "You aren't an administrator on this server."},
        {cmd_stats, "", "You aren't an administrator on this server."},
        {cmd_properties, "", "You don't have the right to update server properties."},
        {cmd_channel, "del /Lobby/", "You don't have the right to modify channels."},
        {cmd_channel, "change /Lobby/", "You don't have the right to modify channels."},
    };
    const std::size_t before = lines_sent();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.param);
        // Answers are ready although none may be read: a command that did ask would carry on and
        // be caught by the count of reads.
        scripted_console con({"1", "yes"});
        k.run(k.param);
        // Fatal, because back() on an empty vector is undefined.
        ASSERT_FALSE(con.out.empty());
        EXPECT_EQ(con.out.back(), k.shown);
        EXPECT_EQ(con.reads, 0);
    }
    EXPECT_EQ(lines_sent(), before) << "nothing is asked of the server";
}

TEST_F(AdminCommands, AccountsAreListedAcrossPagesWithoutPasswords)
{
    // Together with the fixture's own accounts this gives more than two pages of 100, so the
    // listing has to go on to a third.
    for (int i = 0; i < 230; ++i) {
        ttsim::account a = ttsim::plain_account("user" + std::to_string(1000 + i), "pw-hidden-" + std::to_string(i));
        srv.add_account(a);
    }
    ttsim::account flood = ttsim::plain_account("flooder", "pw-hidden-flood");
    flood.flood_count = 5;
    flood.flood_msec = 1000;
    flood.initchannel = "/Lobby/";
    // The sequence would clear a terminal's screen if it were printed as it is.
    flood.note = "clears\x1b[2J";
    srv.add_account(flood);
    ASSERT_NO_FATAL_FAILURE(login_tracing("boss"));
    const std::size_t total = srv.accounts().size();
    ASSERT_GT(total, 200u);

    scripted_console con;
    cmd_accounts("");
    EXPECT_EQ(con.out.back(), std::to_string(total) + " accounts.");
    // A page border handled wrongly would repeat or lose accounts, and the number of blocks would
    // differ from the server's count.
    EXPECT_EQ(std::count_if(con.out.begin(), con.out.end(), [](const std::string& m) { return m.starts_with("Account: "); }),
              static_cast<long>(total))
        << "one block per account";
    const auto pages = sent("listaccounts");
    // Starts 0, 100 and 200 cover the accounts. The third page isn't full, and no fourth request
    // is expected after it.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_TRUE(ttsim::line_has("listaccounts", {{"index", "0"}, {"count", "100"}})(pages[0])) << pages[0];
    EXPECT_TRUE(ttsim::line_has("listaccounts", {{"index", "100"}, {"count", "100"}})(pages[1])) << pages[1];
    EXPECT_TRUE(ttsim::line_has("listaccounts", {{"index", "200"}, {"count", "100"}})(pages[2])) << pages[2];

    const std::string screen = con.screen();
    EXPECT_NE(screen.find("Account: alice\r\nType: default\r\nRights: multiple logins, view all users, create "
                          "temporary channels, broadcast messages, upload files, download files, transmit voice, "
                          "transmit video, transmit desktop, transmit desktop input, stream media file audio, "
                          "stream media file video, private text messages, channel text messages\r\n"
                          "Note: default user with broadcast\r\nLast login: never\n"),
              std::string::npos)
        << screen;
    EXPECT_NE(screen.find("Account: flooder\r\nType: default\r\n"), std::string::npos);
    // Server text cannot drive the terminal.
    EXPECT_NE(screen.find("Note: clears\\x1b[2J\r\nInitial channel: /Lobby/\r\nFlood limit: 5 commands in 1000 "
                          "milliseconds\r\nLast login: never\n"),
              std::string::npos)
        << screen;
    // The escape byte is shown as the four characters \x1b, so the byte itself must not occur
    // anywhere in the output.
    EXPECT_EQ(screen.find('\x1b'), std::string::npos);
    const std::size_t boss = screen.find("Account: boss\r\nType: administrator\r\nRights: multiple logins, view all users, create "
                          "temporary channels, modify channels, broadcast messages, kick users, ban users, move "
                          "users, make channel operators, upload files, download files, update server properties, "
                          "transmit voice, transmit video, transmit desktop, transmit desktop input, stream media "
                          "file audio, stream media file video, record voice, view hidden channels, private text "
                          "messages, channel text messages\r\nNote: none\r\nLast login: ");
    ASSERT_NE(boss, std::string::npos) << screen;
    // The search starts at this account's block, because earlier blocks have a last login of their
    // own. The length 17 is that of the text compared with.
    EXPECT_NE(screen.substr(screen.find("Last login: ", boss), 17), "Last login: never") << "the bot has logged in";
    // If the first name were missing, find would give npos, the largest value, and the comparison
    // would fail as it should.
    EXPECT_LT(screen.find("Account: admin\r\n"), screen.find("Account: alice\r\n")) << "sorted by name";

    const std::string all = everything_written({&con});
    // Finding a traced request first gives the search below its meaning: with tracing off, no
    // secret could turn up in the traces.
    EXPECT_NE(all.find("Sent data:\r\nlistaccounts"), std::string::npos) << "traces were on";
    // The accounts added above have passwords with a common beginning, so one search covers them
    // all.
    for (const char* secret : {"pw-hidden-", "alicepass", "adminpass", "bobpass"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

TEST_F(AdminCommands, AccountIsAddedChangedAndDeleted)
{
    ASSERT_NO_FATAL_FAILURE(login_tracing("boss"));
    {
        // Ten answers: two password pairs, the first of which differs, then the type, one right
        // switched on, 25 to leave the list of rights, the note, and two channels, the first of
        // which doesn't exist.
        scripted_console con({"Dave-Pass-77", "Dave-Pass-78", // differ: asked again
                              "Dave-Pass-77", "Dave-Pass-77", "1", "5", "25", "first", "/nowhere", "/lobby"});
        cmd_account("add dave");
        EXPECT_EQ(con.out.back(), "Added the account dave.") << con.screen();
        EXPECT_EQ(con.reads, 10);
        EXPECT_NE(con.screen().find("The passwords don't match. Please try again."), std::string::npos);
        EXPECT_NE(con.screen().find("The channel /nowhere doesn't exist."), std::string::npos);
    }
    // The channel was typed in lower case without its last slash, but goes out in the server's
    // spelling. The rights are the default ones with 0x10 added.
    EXPECT_TRUE(ttsim::line_has("newaccount", {{"username", "dave"},
                                               {"password", "Dave-Pass-77"},
                                               {"usertype", "1"},
                                               {"userrights", std::to_string(kDefaultRights | 0x10)},
                                               {"note", "first"},
                                               {"initchannel", "/Lobby/"}})(last_sent("newaccount")))
        << last_sent("newaccount");
    // Fatal, since the change and the deletion below need the account.
    ASSERT_TRUE(has_account("dave"));

    {
        // Keep the password, make it an administrator, keep the rights, a new note, no initial channel.
        scripted_console con({"yes", "2", "25", "changed", "-"});
        cmd_account("change dave");
        EXPECT_EQ(con.out.back(), "Changed the account dave.") << con.screen();
        EXPECT_NE(con.screen().find("The note is now: first"), std::string::npos);
    }
    // A change is sent with the same command as a new account and carries the kept password again.
    // The rights 15990783 are 0xF3FFFF: they come with the administrator type, as no right was
    // switched by hand.
    const std::string change = last_sent("newaccount");
    EXPECT_TRUE(ttsim::line_has("newaccount", {{"username", "dave"},
                                               {"password", "Dave-Pass-77"},
                                               {"usertype", "2"},
                                               {"userrights", "15990783"},
                                               {"note", "changed"}})(change))
        << change;
    // The dash removes the initial channel, and the field is then left out instead of being sent
    // empty.
    EXPECT_EQ(change.find("initchannel"), std::string::npos);

    {
        scripted_console con({"yes"});
        cmd_account("del dave");
        EXPECT_EQ(con.out.back(), "Deleted the account dave.") << con.screen();
    }
    EXPECT_FALSE(has_account("dave"));
    // The passwords typed above differ in their last digit, so the search uses the part they
    // share.
    EXPECT_EQ(everything_written({}).find("Dave-Pass-7"), std::string::npos);
}

TEST_F(AdminCommands, AccountNamesRefusalsAndAborts)
{
    ASSERT_NO_FATAL_FAILURE(login("boss"));
    // The order of the rows matters: the anonymous account is declined early and added in the last
    // row, which makes it the latest newaccount line for the check after the loop. Deleting an
    // unknown name does reach the server, while changing one is refused before anything is sent.
    const struct {
        const char* param;
        std::vector<std::string> answers;
        const char* shown; // the last message
        bool sends_change;  // a newaccount or delaccount goes out
    } cases[] = {
        {"add", {""}, "An empty account name isn't supported. For the server's anonymous account, enter the name as \"\".",
         false},
        {"add \"\"", {"no"}, "Aborted.", false},
        {"add alice", {}, "The account alice already exists. To change it, use account change.", false},
        {"change nobody", {}, "The account nobody doesn't exist.", false},
        {"del alice", {"abort"}, "Aborted.", false},
        {"add erin", {"x", "x", "abort"}, "Aborted.", false},
        {"change bob", {"yes", "1", "abort"}, "Aborted.", false},
        {"frobnicate", {}, "Command: account\r\nDescription: Adds, changes, or deletes a user account on the active or "
                           "selected server. You need to be an administrator on the server.",
         false},
        {"del nobody", {"yes"}, "Command unsuccessful.", true},
        {"add \"\"", {"yes", "", "", "1", "25", "", ""}, "Added the anonymous account.", true},
    };
    std::string screens;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.param);
        // Both commands are counted together, so a row is also caught if it sends the wrong one of
        // the two.
        const std::size_t before = sent("newaccount").size() + sent("delaccount").size();
        scripted_console con(k.answers);
        cmd_account(k.param);
        screens += con.screen();
        ASSERT_FALSE(con.out.empty());
        // Compares just the beginning, so the help row needn't repeat the whole help text.
        EXPECT_EQ(con.out.back().substr(0, std::string(k.shown).size()), k.shown) << con.screen();
        // Equal counts mean that each answer was used and no further question was asked.
        EXPECT_EQ(con.reads, static_cast<int>(k.answers.size())) << con.screen();
        EXPECT_EQ(sent("newaccount").size() + sent("delaccount").size(), before + (k.sends_change ? 1 : 0));
    }
    // The server's reason is shown before the final message, which is why the screens of the rows
    // are collected.
    EXPECT_NE(screens.find("Failed to delete account: User account not found"), std::string::npos) << screens;
    EXPECT_TRUE(ttsim::line_has("newaccount", {{"username", ""}, {"usertype", "1"}})(last_sent("newaccount")));
    EXPECT_TRUE(has_account("alice"));
}

TEST_F(AdminCommands, ChannelIsCreatedChangedAndRemovedWithItsUsers)
{
    ASSERT_NO_FATAL_FAILURE(login_tracing("boss"));
    {
        scripted_console con({"tmp topic", "Chan-Hidden-5", "Chan-Hidden-5", "", "yes"});
        cmd_channel("add /Lobby/Tmp");
        EXPECT_EQ(con.out.back(), "Created the channel /Lobby/Tmp/.") << con.screen();
    }
    // The path is split into the id of the parent and the last name. None of the answers gives a
    // user limit, so the 1000 is a default.
    EXPECT_TRUE(ttsim::line_has("makechannel", {{"parentid", "2"},
                                                {"name", "Tmp"},
                                                {"topic", "tmp topic"},
                                                {"password", "Chan-Hidden-5"},
                                                {"maxusers", "1000"},
                                                {"type", "1"}})(last_sent("makechannel")))
        << last_sent("makechannel");
    auto made = srv.find_channel("/Lobby/Tmp/");
    ASSERT_TRUE(made);
    // The server has the channel at once, but the client learns of it from a later line. The next
    // command looks the path up in the client, so it must wait.
    ASSERT_TRUE(eventually([&] { return home->Channel_find_id(made->id) != nullptr; }));

    {
        // Entry 1 takes the name, 2 the topic and 4 the user limit, where "lots" is not a number
        // and is asked again, giving 7. Entry 5 ends the menu.
        scripted_console con({"1", "Tmp2", "2", "new topic", "4", "lots", "7", "5"});
        cmd_channel("change /Lobby/Tmp/");
        // Just the beginning is compared, which fits both the old and the new name.
        EXPECT_TRUE(con.out.back().starts_with("Changed the channel /Lobby/Tmp")) << con.screen();
    }
    EXPECT_TRUE(ttsim::line_has("updatechannel", {{"chanid", std::to_string(made->id)},
                                                  {"name", "Tmp2"},
                                                  {"topic", "new topic"},
                                                  {"maxusers", "7"}})(last_sent("updatechannel")))
        << last_sent("updatechannel");
    EXPECT_EQ(srv.channel(made->id)->path, "/Lobby/Tmp2/");
    // The id stays the same through the rename, so the lookup still finds the channel. The
    // deletion below uses the new path and has to wait for it.
    ASSERT_TRUE(eventually([&] { return home->Channel_find_id(made->id)->Path_read() == "/Lobby/Tmp2/"; }));

    const int alice = user("alice", "Alice");
    // Joining with the password given at creation shows that changing the name, topic and limit
    // left it in place.
    EXPECT_TRUE(srv.join(alice, made->id, "Chan-Hidden-5").ok());
    ASSERT_TRUE(in_channel(alice, made->id));
    ttsim::new_channel sub;
    sub.path = "/Lobby/Tmp2/Sub/";
    // Added on the server directly, so that the client has a channel below the one to be removed;
    // 0 would mean that it wasn't created.
    const int below = srv.add_channel(sub);
    ASSERT_NE(below, 0);
    ASSERT_TRUE(eventually([&] { return home->Channel_find_id(below) != nullptr; }));
    {
        scripted_console con({"yes"});
        cmd_channel("del /Lobby/Tmp2/");
        EXPECT_EQ(con.out.back(), "Removed the channel /Lobby/Tmp2/.") << con.screen();
        // The question names what else is affected, in the singular here because there is one
        // channel below and one user inside.
        EXPECT_NE(con.screen().find("Would you like to remove the channel /Lobby/Tmp2/?\r\nThe channel below it goes "
                                    "with it.\r\n1 user is in it; the server moves them out.\r\n"),
                  std::string::npos)
            << con.screen();
    }
    EXPECT_FALSE(srv.channel(made->id));
    EXPECT_FALSE(srv.channel(below));
    EXPECT_TRUE(eventually([&] { return home->Channel_find_id(made->id) == nullptr; }));
    // A channel id of 0 means that the user is in no channel but still logged in.
    EXPECT_TRUE(eventually([&] { return srv.user(alice)->chanid == 0; }));
    EXPECT_EQ(everything_written({}).find("Chan-Hidden-5"), std::string::npos);
}

TEST_F(AdminCommands, ChannelRefusalsAndAborts)
{
    ASSERT_NO_FATAL_FAILURE(login("boss"));
    // These are settled from the client's own channel list, so unknown, existing and root channels
    // need no request. A name containing a slash is refused, which leaves the change menu with
    // nothing to send.
    const struct {
        const char* param;
        std::vector<std::string> answers;
        const char* shown;
    } cases[] = {
        {"add /Nope/Sub", {}, "The channel /Nope/ doesn't exist. Please create it first."},
        {"add /Lobby/Games", {}, "The channel /Lobby/Games/ already exists."},
        {"add /", {}, "The root channel always exists. Please give a name below it, such as /Lobby/Games."},
        {"add", {""}, "The root channel always exists. Please give a name below it, such as /Lobby/Games."},
        {"del /nowhere/", {}, "The channel /nowhere/ doesn't exist."},
        {"del lobby/games", {"no"}, "Aborted."}, // a whole path without its slashes asks nothing more
        {"add /Lobby//", {}, "A channel name can't be empty."},
        {"del /", {}, "The root channel can't be removed."},
        {"add /Lobby/New", {"topic", "abort"}, "Aborted."},
        {"del /Lobby/Games/", {"no"}, "Aborted."},
        {"change /away/", {"1", "a/b", "5"}, "Nothing changed."},
        {"change /away/", {"abort"}, "Aborted."},
        {"change /", {"1", "5"}, "Nothing changed."}, // the root's hidden name entry asks nothing
    };
    const std::size_t before = lines_sent();
    for (const auto& k : cases) {
        SCOPED_TRACE(k.param);
        scripted_console con(k.answers);
        cmd_channel(k.param);
        ASSERT_FALSE(con.out.empty());
        EXPECT_EQ(con.out.back(), k.shown) << con.screen();
        // Tells rows that look alike apart: "add" without a path asks for one, while "add /" is
        // refused without a question.
        EXPECT_EQ(con.reads, static_cast<int>(k.answers.size())) << con.screen();
    }
    EXPECT_EQ(lines_sent(), before);
    EXPECT_TRUE(srv.find_channel("/Lobby/Games/"));
}

TEST_F(AdminCommands, TemporaryChannelIsMadeByJoiningItWithoutTheRightToModifyChannels)
{
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    {
        scripted_console con({"", "", "", "", "yes"});
        cmd_channel("add Mine");
        EXPECT_EQ(con.out.back(), "Created the channel /Mine/.") << con.screen();
    }
    // The channel comes into being through a join line instead of makechannel. A name without
    // slashes is placed below the root, whose id is 1.
    EXPECT_TRUE(ttsim::line_has("join", {{"name", "Mine"}, {"parentid", "1"}})(last_sent("join")));
    auto made = srv.find_channel("/Mine/");
    ASSERT_TRUE(made);
    // Type 0 is the temporary kind; the channel an administrator made in the test above was sent
    // with type 1.
    EXPECT_EQ(made->type, 0);
    EXPECT_TRUE(in_channel(bot, made->id));

    // The menu offers the same, and refuses the rest once it is chosen.
    {
        scripted_console con({"1", "Menu", "", "", "", "", "yes"});
        cmd_channel("");
        EXPECT_EQ(con.out.back(), "Created the channel /Menu/.") << con.screen();
    }
    {
        // The single read is the menu choice itself: the refusal follows it, before a channel is
        // asked for.
        scripted_console con({"2"});
        cmd_channel("");
        EXPECT_EQ(con.out.back(), "You don't have the right to modify channels.") << con.screen();
        EXPECT_EQ(con.reads, 1);
    }
}

TEST_F(AdminCommands, PropertiesAreShownChangedAndSaved)
{
    ASSERT_NO_FATAL_FAILURE(login("boss"));
    {
        // Entry 1 takes the name, entry 4 the time-out, where 5 seconds needs a confirmation, and
        // 9 ends the menu. The last answer agrees to save.
        scripted_console con({"1", "Renamed", "4", "5", "yes", "9", "yes"});
        cmd_properties("");
        ASSERT_FALSE(con.out.empty());
        // The first message shows the values from before the changes, so it still has the old name
        // and the 60 seconds.
        EXPECT_EQ(con.out.front(), "Server name: TT Test Server\r\nMessage of the day: Welcome to the TeamTalk test "
                                   "server\r\nMaximum users: 1000\r\nUser time-out: 60 seconds\r\nLogin delay: 0 "
                                   "milliseconds\r\nMaximum login attempts: no limit\r\nLogins per address: no "
                                   "limit\r\nAuto-save: off");
        EXPECT_NE(con.screen().find("User timeout may be too low. New value in seconds: 5."), std::string::npos);
        EXPECT_EQ(con.out.back(), "The server saved its configuration.") << con.screen();
    }
    EXPECT_TRUE(ttsim::line_has("updateserver", {{"servername", "Renamed"}, {"usertimeout", "5"}})(
        last_sent("updateserver")))
        << last_sent("updateserver");
    EXPECT_EQ(last_sent("updateserver").find("maxusers"), std::string::npos) << "only what changed";
    EXPECT_EQ(srv.settings().name, "Renamed");
    EXPECT_EQ(srv.config_saves(), 1);
    // The next run starts from the client's copy of the properties, so the update must have
    // arrived there first.
    ASSERT_TRUE(eventually([&] { return home->Properties_read().usertimeout == 5; }));

    // Declining the low time-out, then nothing changed; an abort sends nothing either.
    for (const std::vector<std::string>& answers :
         {std::vector<std::string>{"4", "3", "no", "9"}, std::vector<std::string>{"2", "abort"}}) {
        const std::size_t before = lines_sent();
        scripted_console con(answers);
        cmd_properties("");
        // The run with four answers declines the low time-out and leaves the menu; the other one
        // aborts while entering a value.
        EXPECT_EQ(con.out.back(), answers.size() == 4 ? "Nothing changed." : "Aborted.") << con.screen();
        EXPECT_EQ(lines_sent(), before);
    }
}

TEST_F(AdminCommands, PropertiesNeedOnlyTheirRight)
{
    ASSERT_NO_FATAL_FAILURE(login("keeper"));
    scripted_console con({"3", "50", "9", "no"});
    cmd_properties("");
    EXPECT_EQ(con.out.back(), "The server's configuration wasn't saved.") << con.screen();
    // The new limit is in force on the running server even though saving was declined.
    EXPECT_EQ(srv.settings().maxusers, 50);
    EXPECT_EQ(srv.config_saves(), 0);
}

TEST_F(AdminCommands, StatsAreShownReadably)
{
    ASSERT_NO_FATAL_FAILURE(login("boss"));
    // The values are data sent, data received, files sent and files received. Units are steps of
    // 1024: 5 << 30 shows as 5.0 GB, 1536 as 1.5 KB and 2 << 20 as 2.0 MB.
    srv.set_traffic({5LL << 30, 1536, 0, 2LL << 20});
    scripted_console con;
    cmd_stats("");
    ASSERT_EQ(con.out.size(), 1u) << con.screen();
    const std::string& shown = con.out.back();
    ASSERT_TRUE(shown.starts_with("Uptime: ")) << shown;
    EXPECT_TRUE(shown.find(" second") != std::string::npos) << shown;
    // The uptime depends on how long the test has run, so the comparison starts after the first
    // line end, 2 characters past its start.
    EXPECT_EQ(shown.substr(shown.find("\r\n") + 2),
              "Users served: 1\r\nMost users at once: 1\r\nUsers now: 1\r\nFiles sent: 0 bytes\r\n"
              "Files received: 2.0 MB\r\nData sent: 5.0 GB\r\nData received: 1.5 KB");
    EXPECT_EQ(sent("querystats").size(), 1u);
}

} // namespace
