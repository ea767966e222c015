// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/user_cmds.h"

#include <fstream>
#include <iterator>
#include <regex>

#include "commands/live_commands_fixture.h"

using namespace std::chrono_literals;
using cmdtest::live_commands;

namespace {

struct UserCommands : live_commands {
    // A user logged in with its own client version, once the bot knows it.
    int user_with_version(const std::string& account, const std::string& nickname, const std::string& version)
    {
        // The id given on connecting is used for the login line and for finding the user
        // afterwards. Two connections may share an account, as the version list test does, and
        // still count as two users.
        int id = srv.connect_user();
        EXPECT_TRUE(srv.command(id, "login username=\"" + account + "\" password=\"" + account +
                                        "pass\" nickname=\"" + nickname + "\" clientname=\"Probe\" protocol=\"5.1\" "
                                        "version=\"" + version + "\"")
                        .ok());
        // The bot hears of the login over its own connection, somewhat later. Without this wait a
        // command run next could miss the user; the bot must be logged in before this is called.
        EXPECT_TRUE(eventually([&] { return home->User_find_id(id) != nullptr; }));
        return id;
    }
};

} // namespace

TEST_F(UserCommands, NickChangesAndKeepsTheServersNickname)
{
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    // The shared nickname is switched on first, so that the command can be seen switching it off.
    home->UseGlobalNickName_set(true);
    {
        scripted_console con;
        cmd_nick("Robo Bot");
        EXPECT_EQ(con.out.back(), "Command successful. Nickname changed to Robo Bot");
    }
    EXPECT_TRUE(ttsim::line_has("changenick", {{"nickname", "Robo Bot"}})(last_sent("changenick")));
    EXPECT_EQ(home->NickName_read(), "Robo Bot");
    EXPECT_FALSE(home->UseGlobalNickName_read()) << "a typed name is this server's own";
    EXPECT_NE(c->Xml_read().find("Robo Bot"), std::string::npos);
    std::ifstream saved("config.xml");
    std::string file((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_NE(file.find("Robo Bot"), std::string::npos) << "saved at once";

    // The two calls that follow, an identical name and an abandoned prompt, must send nothing, so
    // the number of lines has to stay at this value.
    const size_t changes = sent("changenick").size();
    {
        scripted_console con;
        cmd_nick("Robo Bot");
        EXPECT_EQ(con.out.back(), "Nicknames are identical. Your nickname is already Robo Bot.");
    }
    {
        // Asked through the server's nickname prompt; giving up there ends the command.
        scripted_console con({"abort", "abort", "abort"});
        cmd_nick("");
        for (const auto& m : con.out)
            EXPECT_EQ(m.find("Command successful"), std::string::npos) << m;
    }
    EXPECT_EQ(sent("changenick").size(), changes);
}

TEST_F(UserCommands, Status)
{
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    // The steps run in order on one connection, each starting from the status the last one left.
    // The first word is the mode, in any letter case, and the rest is the message with its double
    // space kept. A plain "away" after "away be right  back" drops the message, so it counts as a
    // change and raises the count from 1 to 2.
    const struct {
        std::string param;
        std::vector<std::string> shown;
        size_t sent; // changestatus lines sent so far
    } steps[] = {
        {"", {"Current status mode: online"}, 0},
        {"online", {"Status unchanged, already set to entered parameters."}, 0},
        {"AWAY be right  back",
         {"Command successful.", "Current status mode: away\r\nCurrent status message: be right  back"}, 1},
        {"away be right  back", {"Status unchanged, already set to entered parameters."}, 1},
        {"busy now", {"Unrecognized parameter.", commands.HelpText("status")}, 1},
        {"away", {"Command successful.", "Current status mode: away"}, 2},
        {"away", {"Status unchanged, already set to entered parameters."}, 2},
        {"online", {"Command successful.", "Current status mode: online"}, 3},
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(st.param);
        scripted_console con;
        cmd_status(st.param);
        // The whole list is compared, so an extra message fails as much as a missing one.
        EXPECT_EQ(con.out, st.shown);
        EXPECT_EQ(sent("changestatus").size(), st.sent);
    }
    // The first line sent carries away as mode 1 with its message. The last one, for online, is
    // mode 0 and sends an empty message, which clears the old text.
    EXPECT_TRUE(ttsim::line_has("changestatus", {{"statusmode", "1"}, {"statusmsg", "be right  back"}})(
        sent("changestatus").front()));
    EXPECT_TRUE(ttsim::line_has("changestatus", {{"statusmode", "0"}, {"statusmsg", ""}})(last_sent("changestatus")));
}

TEST_F(UserCommands, StatusWithoutAConnection)
{
    add_server("Home");
    // The server is configured but never logged in; showing the status and changing it must both
    // be refused.
    for (const char* param : {"", "away"}) {
        scripted_console con;
        cmd_status(param);
        EXPECT_TRUE(con.out.back().ends_with("Not connected.")) << con.out.back();
    }
}

TEST_F(UserCommands, WhoShowsAUserAndEscapesItsTexts)
{
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    // The nickname holds an escape sequence that clears a terminal, and a bell. The status below
    // adds one that sets the window title.
    const int eve = user("alice", "Eve\x1b[2J\x07");
    join(eve, 5);
    ASSERT_TRUE(srv.change_status(eve, 1, "gone\x1b]0;owned\x07").ok());
    // The status reaches the bot after the server has accepted it, so wait for the bot's own copy
    // before asking for it.
    ASSERT_TRUE(eventually([&] { return home->User_find_id(eve)->StatusMode_read() == 1; }));
    scripted_console con;
    cmd_who("eve");
    ASSERT_EQ(con.out.size(), 1u);
    const std::string& out = con.out.front();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "no terminal control from a server's text";
    EXPECT_EQ(out.find('\x07'), std::string::npos);
    const std::string id = std::to_string(eve);
    // The doubled backslashes stand for visible text: the one escape byte is shown as the four
    // characters \x1b, and the bell as \x07.
    for (const std::string& want :
         {"Displaying information for Eve\\x1b[2J\\x07\r\nUsername: alice\r\nUser type: default\r\nUser ID: " + id +
              "\r\n",
          std::string("Client version: 1.0\r\nClient name: Probe\r\nCurrent local subscriptions: "),
          std::string("Current status mode: away\r\nStatus message: gone\\x1b]0;owned\\x07\r\nCurrently in channel "
                      "/away/")})
        EXPECT_NE(out.find(want), std::string::npos) << want << "\nin:\n" << out;

    // The console is used again, so the old output goes first and the comparison sees only the
    // second command's.
    con.out.clear();
    cmd_who("nobody");
    EXPECT_EQ(con.out, (std::vector<std::string>{"No user matching nobody was found."}));
}

TEST_F(UserCommands, WhoWithAnEmptyAnswerListsEveryUser)
{
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    const int ann = user("alice", "Ann");
    const int bob = user("bob", "Banjo");
    // The users are listed by id, so this order is what puts Ann in out[1] and Banjo in out[2];
    // out[0] is the prompt. The bot itself gets no entry.
    ASSERT_LT(ann, bob);
    scripted_console con({""});
    cmd_who("");
    ASSERT_EQ(con.out.size(), 3u) << con.screen();
    EXPECT_TRUE(con.out[1].starts_with("Displaying information for Ann\r\n")) << con.out[1];
    EXPECT_TRUE(con.out[2].starts_with("Displaying information for Banjo\r\n")) << con.out[2];
    // A declined choice among several is not a failed search.
    scripted_console declined({"no"});
    // "an" is found in both Ann and Banjo, so the question comes up and is answered with no.
    cmd_who("an");
    EXPECT_EQ(declined.out.back(), "No user selected. Aborted.");
}

TEST_F(UserCommands, VersionListOldestFirst)
{
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    // Versions are compared part by part as numbers: 5.2 comes before 5.10, though as plain text
    // it would come after. "beta" is no number and goes last. Clients with the same version share
    // one group, and the bot is not among the 4 users.
    user_with_version("alice", "A", "5.2");
    user_with_version("bob", "B", "5.10");
    user_with_version("alice", "C", "5.2");
    user_with_version("bob", "D", "beta");
    scripted_console con;
    cmd_vlist("ignored");
    EXPECT_EQ(con.out, (std::vector<std::string>{"4 users found.\r\n2 clients running 5.2:\r\nA (Probe), C (Probe)\r\n"
                                                 "1 client running 5.10:\r\nB (Probe)\r\n"
                                                 "1 client running beta:\r\nD (Probe)"}));
}

TEST_F(UserCommands, PingOneServer)
{
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    // This server exists but has no connection, which must give a different refusal from an
    // unknown name.
    add_server("Off");
    const struct {
        std::string param;
        std::string shown;
    } refused[] = {
        {"nosuch", "Unable to ping nosuch. Server doesn't exist."},
        {"OFF", "Unable to ping OFF. Not connected."},
    };
    for (const auto& r : refused) {
        scripted_console con;
        cmd_ping(r.param);
        EXPECT_EQ(con.out, std::vector<std::string>{r.shown});
    }
    scripted_console con;
    // The name is matched in any letter case, but the message repeats it as typed.
    cmd_ping("hOmE");
    ASSERT_EQ(con.out.size(), 2u) << con.screen();
    EXPECT_EQ(con.out[0], "Pinging hOmE, please wait.");
    EXPECT_TRUE(std::regex_match(con.out[1], std::regex("Ping complete\\.\r\nMinimum milliseconds: \\d+\r\n"
                                                        "Maximum milliseconds: \\d+\r\nAverage milliseconds: \\d+\r\n"
                                                        "Total milliseconds: \\d+")))
        << con.out[1];
    // Only lines that carry an id are counted, so a ping line without one does not add to the
    // total. Each comparison adds 0 or 1.
    size_t pings = 0;
    for (const auto& line : sent("ping"))
        pings += line.starts_with("ping id=");
    EXPECT_EQ(pings, 4u);
}

TEST_F(UserCommands, PingAllRunsInItsOwnTask)
{
    {
        // This runs before the login, while no server is configured. The wording differs from the
        // last message of this test, where a server exists but is not connected.
        scripted_console con;
        cmd_ping("");
        EXPECT_EQ(con.out, (std::vector<std::string>{"No servers are available to ping."}));
    }
    ASSERT_NO_FATAL_FAILURE(login("bot"));
    // The server holds its answers, so the pings are still waiting when the command returns.
    ASSERT_TRUE(srv.set_answering(bot, false));
    scripted_console con;
    cmd_ping("");
    const auto shown = con.messages(); // the ping task may be writing
    EXPECT_TRUE(shown.empty() || shown.front().starts_with("Pinging all connected servers")) << con.screen();
    // The first run is still waiting for its answers, so a second one must be refused. The refusal
    // comes from the command itself, which is why a wait of 0s is enough.
    cmd_ping("");
    EXPECT_TRUE(con.wait_for("Servers are already being pinged.", 0s)) << con.screen();
    // At least one ping must have reached the server before the shutdown, so that there is a
    // waiting ping for it to end.
    ASSERT_TRUE(srv.wait_line_from(bot, [](std::string_view l) { return l.starts_with("ping id="); }, 30s));
    // A shutdown ends the waiting pings, and with them the task.
    home->Shutdown();
    EXPECT_TRUE(con.wait_for("Ping complete. 1 server have been pinged."));
    // The closing message is printed from within the task, so seeing it does not prove that the
    // task has ended. Waiting on the group does, and only then can the next run start.
    EXPECT_TRUE(wg.wait_for(30s));

    // Once ended, another run may start, and it finds nothing connected.
    cmd_ping("");
    EXPECT_TRUE(con.wait_for("No servers were available to ping."));
}
