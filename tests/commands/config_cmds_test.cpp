// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/config_cmds.h"

#include <gtest/gtest.h>

#include "commands/live_bot_fixture.h"
#include "commands/select.h"
#include "commands/table.h"
#include "config/config_prompts.h"
#include "console/progress.h"
#include "console/registry.h"
#include "select_fixture.h"
#include "support/scripted_console.h"
#include "ttsim.h"
#include "util/tasks.h"

using cfgtest::read_file;
using cfgtest::write_file;
using namespace std::chrono_literals;

namespace {

// Runs the config and server commands against a scripted console and checks the text shown, the
// settings in memory and what lands in config.xml. The scripted answers are used up in order, so
// each list has to follow the order of the questions a command asks. Tests on saving first put
// this sentinel into the file; any other content afterwards means that a save took place. The
// first tests need no logged-in bot, while the last two work with one on a simulated server, where
// replies arrive in the background and have to be waited for.
const std::string kSentinel = "<config>untouched</config>";

class ConfigCommands : public seltest::with_config {
protected:
    void SetUp() override
    {
        with_config::SetUp();
        // The command table outlives a single test, so it is filled only by the first one that
        // finds it without config.
        if (!commands.Has("config"))
            commands_register(commands);
    }
    void TearDown() override
    {
        // A server that is still connected keeps its tasks running, so each one is told to stop
        // before the wait below.
        for (const auto& s : c->Servers_read())
            s->Shutdown();
        // This is an EXPECT, so the base class still cleans up after a timeout.
        EXPECT_TRUE(wg.wait_for(30s)) << "a task did not end";
        with_config::TearDown();
    }
    // Only means something after forget_saves(), since it compares with the sentinel and not with
    // an earlier version of the file.
    bool saved() { return read_file("config.xml") != kSentinel; }
    void forget_saves()
    {
        write_file("config.xml", kSentinel);
        c->Disk_set(kSentinel); // as if loaded: no other program's version to keep
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const auto& s : c->Servers_read())
            out.push_back(s->DisplayName_read());
        return out;
    }
};

// A command line typed at the prompt: the command word and its argument text.
struct typed {
    const char* cmd;
    const char* param;
};

// Searches the text of the whole screen, so a fragment from the middle of a longer message is
// found too.
bool has(const scripted_console& con, const std::string& text) { return con.screen().find(text) != std::string::npos; }

} // namespace

TEST_F(ConfigCommands, ConfigWithoutArgumentAsksEverything)
{
    // Nickname left empty, timestamps on, then the defaults with every no.
    scripted_console con({"", "yes", "n", "n", "n", "n", "n", "n", "n", "n", "n", "n", "n"});
    cmd_config("");
    // One read for the nickname, one for timestamps and eleven for the defaults make 13; a
    // question added to or dropped from the command shows up here.
    EXPECT_EQ(con.reads, 13);
    EXPECT_EQ(con.out.back(), "Command complete.");
    EXPECT_TRUE(c->DisplayTimestamp_read());
    scripted_console aborted({"", "abort"});
    cmd_config("");
    // An abort at the second question ends the whole command, so no later question is asked.
    EXPECT_EQ(aborted.out.back(), "Aborted.");
}

TEST_F(ConfigCommands, Timestamps)
{
    // The help is taken from the table itself, so a change of its wording doesn't break the rows
    // that expect it after an error.
    const std::string help = commands.HelpText("config");
    struct ts_case {
        bool before;
        typed line;
        std::vector<std::string> answers;
        std::vector<std::string> out; // the whole output, or only its end after a question
        bool after;
    };
    // The three command words lead to the same option, and the option name is matched in any case.
    // A value that is already set gets its own message, and an unknown value or an abort leaves
    // the setting as it was. The leading space in " nick" gives the error for an empty option, not
    // a nickname question.
    const ts_case cases[] = {
        {false, {"config", "timestamp Y"}, {}, {"Displaying timestamps on server events."}, true},
        {true, {"conf", "timestamps yes"}, {}, {"Timestamps being displayed already."}, true},
        {true, {"configure", "TimeStamp n"}, {}, {"No longer displaying timestamps on server events."}, false},
        {false, {"config", "timestamp no"}, {}, {"Timestamps aren't being displayed already."}, false},
        {false, {"config", "timestamp maybe"}, {}, {"Unrecognized value: maybe", help}, false},
        {true, {"config", "timestamp"}, {"no"}, {"No longer displaying timestamps on server events."}, false},
        {false, {"config", "timestamp"}, {"abort"}, {"Aborted."}, false},
        {false, {"config", "Verbose"}, {}, {"Unrecognized option: Verbose", help}, false},
        {false, {"config", " nick"}, {}, {"Error: empty option value unsupported.", help}, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.line.cmd) + " " + tc.line.param);
        // All rows share one configuration, so each puts its own starting value in place first.
        c->DisplayTimestamp_set(tc.before);
        scripted_console con(tc.answers);
        commands.Exec(tc.line.cmd, tc.line.param);
        // Without questions the output is compared whole; with them the question texts come first,
        // so only the last messages are compared.
        if (tc.answers.empty()) {
            EXPECT_EQ(con.out, tc.out);
        } else {
            // Strictly greater, because at least one question must come before the expected end.
            // It also keeps the subtraction below inside the vector: one expected message needs at
            // least two shown.
            ASSERT_GT(con.out.size(), tc.out.size());
            EXPECT_EQ(std::vector<std::string>(con.out.end() - static_cast<long>(tc.out.size()), con.out.end()), tc.out);
        }
        EXPECT_EQ(c->DisplayTimestamp_read(), tc.after);
    }
}

TEST_F(ConfigCommands, ProgressPlainOrRedrawn)
{
    const std::string help = commands.HelpText("config");
    const std::string plain = "Transfer progress is shown as plain lines.";
    const std::string redrawn = "Transfer progress is redrawn in place on a terminal.";
    struct {
        bool before;
        const char* param;
        std::vector<std::string> out;
        bool after;
        // False for the rows that change nothing: a value already set, a query without a value,
        // and an unknown value.
        bool saves;
    } cases[] = {
        {false, "progress plain", {plain}, true, true},
        {true, "Progress REDRAWN", {redrawn}, false, true},
        {true, "progress plain", {"Unchanged. " + plain}, true, false},
        {false, "progress redrawn", {"Unchanged. " + redrawn}, false, false},
        {true, "progress", {plain}, true, false},
        {false, "progress", {redrawn}, false, false},
        {true, "progress loud", {"Unrecognized value: loud", help}, true, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.param);
        c->PlainProgress_set(tc.before);
        // Comes after the setter, so only what the command itself writes can count as a save.
        forget_saves();
        scripted_console con;
        commands.Exec("config", tc.param);
        EXPECT_EQ(con.out, tc.out);
        EXPECT_EQ(c->PlainProgress_read(), tc.after);
        // The progress code has to see the same value as the configuration, after refused and
        // unchanged rows too.
        EXPECT_EQ(progress_plain(), tc.after);
        EXPECT_EQ(saved(), tc.saves);
    }
    EXPECT_NE(help.find("config progress plain"), std::string::npos);
}

TEST_F(ConfigCommands, GlobalNickname)
{
    struct nick_case {
        std::string before;
        typed line;
        std::vector<std::string> answers;
        std::string after;
        std::string last;
    };
    // Setting the name already in use asks nothing. An empty answer to the name question leaves Al
    // in place. In the last row the abort comes after Di has been accepted, so the new name stays
    // although the command reports "Aborted."
    const nick_case cases[] = {
        {"Al", {"conf", "nick Al"}, {}, "Al", "Global nickname already set to Al. Unchanged."},
        {"Al", {"config", "nick"}, {""}, "Al", "No global nickname set."},
        {"", {"configure", "nickname Bo"}, {"yes"}, "Bo", "The global nickname is now Bo."},
        {"Al", {"config", "NICK Bo Cy"}, {"no"}, "Bo Cy", "The global nickname has been changed from Al to Bo Cy."},
        {"Al", {"config", "nick"}, {"Di", "yes", "abort"}, "Di", "Aborted."},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.line.cmd) + " " + tc.line.param);
        c->NickName_set(tc.before);
        scripted_console con(tc.answers);
        commands.Exec(tc.line.cmd, tc.line.param);
        EXPECT_EQ(c->NickName_read(), tc.after);
        EXPECT_EQ(con.out.back(), tc.last);
        // Equal counts show that no scripted answer was left over and no further question was
        // asked.
        EXPECT_EQ(con.reads, static_cast<int>(tc.answers.size()));
    }
}

TEST_F(ConfigCommands, DefaultsMenu)
{
    // Starts as true so that the "no" given below makes a visible difference.
    c->LogEvents_set(true);
    scripted_console con({"5", "no"});
    // The word after defaults has no effect: the menu still opens, 5 picks the event log setting
    // and "no" turns it off.
    cmd_config("defaults ignored");
    EXPECT_EQ(con.reads, 2);
    EXPECT_FALSE(c->LogEvents_read());
    EXPECT_EQ(con.out.back(), "Command complete.");
}

TEST_F(ConfigCommands, ServerArgumentsThatNameNothing)
{
    // With one server present, the lookups below fail because of the name and not because the list
    // is empty.
    add_server("Test");
    const std::string help = commands.HelpText("server");
    const struct {
        const char* param;
        std::vector<std::string> out;
    } cases[] = {
        {"del nosuch", {"The server nosuch doesn't exist."}},
        {"change No Such", {"The server No Such doesn't exist."}},
        {"Frobnicate", {"Unrecognized parameter: frobnicate", help}},
        // The name is checked first.
        {"frobnicate nosuch", {"The server nosuch doesn't exist."}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.param);
        scripted_console con;
        cmd_server(tc.param);
        EXPECT_EQ(con.out, tc.out);
    }
    // None of the refused lines may have removed or renamed the server that does exist.
    EXPECT_EQ(names(), std::vector<std::string>{"Test"});
}

TEST_F(ConfigCommands, ServerMenuAndRemoval)
{
    server_ptr test = add_server("Test");
    add_server("Other");
    c->Server_active_set(test);
    // Making a server active writes the file at once. This has to hold first, or the later check
    // that the element is gone would prove nothing.
    ASSERT_NE(read_file("config.xml").find("<ActiveServer>Test</ActiveServer>"), std::string::npos);
    {
        scripted_console con({"abort"});
        cmd_server("");
        EXPECT_EQ(con.out.front(), "Please select from the available options.\r\n[1]: Add a server\r\n[2]: Modify one "
                                   "server or configuration options for all servers\r\n[3]: Remove server\r\nEnter "
                                   "abort to cancel.");
    }
    {
        // "server  test": no subcommand, so no adding; the named server is the one removed.
        scripted_console con({"2", "yes"});
        commands.Exec("server", " test");
        // The entries are renumbered when adding is left out: removal is 3 in the full menu above
        // but 2 here, which is why the scripted answer is 2.
        EXPECT_EQ(con.out.front(), "Please select from the available options.\r\n[1]: Modify one server or "
                                   "configuration options for all servers\r\n[2]: Remove server\r\nEnter abort to "
                                   "cancel.");
        EXPECT_TRUE(has(con, "This server has the following information.\r\nName: Test\r\nHost: 127.0.0.1\r\n"));
        EXPECT_EQ(con.out.back(), "Server removed.");
    }
    EXPECT_EQ(names(), std::vector<std::string>{"Other"});
    EXPECT_EQ(read_file("config.xml").find("<name>Test</name>"), std::string::npos);
    // The removed server was active: nothing is active now, in memory or in the file.
    EXPECT_EQ(c->Server_active_read(), nullptr);
    EXPECT_EQ(read_file("config.xml").find("ActiveServer"), std::string::npos);
    {
        scripted_console con;
        server_active_check(); // the one left is taken, not made active
        EXPECT_EQ(c->Server_active_read(), nullptr);
        EXPECT_EQ(con.out.front(), "No active server is currently selected. You must select a server for this command.");
    }
    {
        scripted_console con({"no"});
        cmd_server("delete");
        EXPECT_EQ(con.out.back(), "Aborted.");
        // With a single server left no menu is shown, so the one scripted answer goes to the
        // confirmation.
        EXPECT_EQ(con.out.front(), "Only 1 server is available. Automatically selecting Other");
    }
    scripted_console con({"yes"});
    cmd_server("remove");
    EXPECT_EQ(con.out.back(), "Server removed.");
    // The last server may be removed as well, which leaves an empty list.
    EXPECT_TRUE(names().empty());
}

TEST_F(ConfigCommands, ServerChange)
{
    server_ptr test = add_server("Test");
    add_server("Other");
    {
        // All servers: the warning, the menu, "Done.", a save.
        forget_saves();
        scripted_console con({"yes", "12"});
        cmd_server("change all");
        EXPECT_EQ(con.reads, 2);
        EXPECT_TRUE(has(con, "WARNING: modifying all servers configuration values"));
        EXPECT_EQ(con.out.back(), "Command complete.");
        // The path for all servers saves even when "Done." is picked without any change, unlike
        // the path for one server below.
        EXPECT_TRUE(saved());
    }
    {
        // One server picked from the menu; "Done." closes the command once and saves nothing.
        forget_saves();
        // The final 11 is "Done." in the menu of one server; the menu for all servers above has it
        // at 12.
        scripted_console con({"no", "1", "yes", "11"});
        cmd_server("MOD");
        EXPECT_EQ(con.reads, 4);
        EXPECT_EQ(con.out.back(), "Command complete.");
        // The first and the last occurrence are at the same place, so the message was shown
        // exactly once.
        EXPECT_EQ(con.screen().find("Command complete."), con.screen().rfind("Command complete."));
        EXPECT_FALSE(saved());
    }
    {
        // A change to the named server is saved when its menu returns.
        forget_saves();
        scripted_console con({"yes", "5", "Mine"});
        // The lower-case name finds Test, and the menu returns after the one change, so no answer
        // for "Done." is scripted.
        cmd_server("modify test");
        EXPECT_EQ(test->NickName_read(), "Mine");
        EXPECT_EQ(con.out.back(), "Command complete.");
        EXPECT_NE(read_file("config.xml").find("<nickname>Mine</nickname>"), std::string::npos);
    }
    scripted_console con({"yes", "no"});
    cmd_server("change");
    // A "no" to the second question gives up the command in the same way as an abort.
    EXPECT_EQ(con.out.back(), "Aborted.");
}

TEST_F(ConfigCommands, ServerAddWithParameters)
{
    ttsim::server srv;
    // The password holds a space, so the login works only if the quoted argument below reaches the
    // server as one piece.
    srv.add_account(ttsim::plain_account("bot", "pass word"));
    ASSERT_TRUE(srv.start());
    // Keeps the questions about the remaining settings away; otherwise the two scripted answers
    // would not be enough.
    c->UseDefaults_set(true);
    c->AutoConnectOnStart_set(true);
    // A bad port is refused and asked for again; the rest comes from the defaults.
    scripted_console con({std::to_string(srv.port()), "yes"});
    // The quotes keep "My Home" and "pass word" together. 99999 lies above 65535, the highest
    // port, so the port is asked for again and the first scripted answer replaces it. The surplus
    // last word changes nothing.
    cmd_server("add \"My Home\" 127.0.0.1 99999 bot \"pass word\" Corv extra");
    EXPECT_EQ(con.reads, 2);
    EXPECT_TRUE(has(con, "Invalid port number: 99999.\n"));
    EXPECT_TRUE(has(con, "Test connection successful."));
    EXPECT_TRUE(has(con, "Server added."));
    // Has to be an ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(names(), std::vector<std::string>{"My Home"});
    server_ptr s = c->Servers_read().front();
    EXPECT_EQ(s->Tcpport_read(), std::to_string(srv.port()));
    EXPECT_EQ(s->AccountPassword_read(), "pass word");
    EXPECT_EQ(s->NickName_read(), "Corv");
    // Set to connect on start, so it connects now.
    EXPECT_TRUE(s->connected());
    EXPECT_TRUE(srv.wait_login("bot", 30s));
    // The server saw the login before the bot read the reply: the report of it (the only one that
    // reaches the console of a server not active) must land here, not among the next command's.
    EXPECT_TRUE(con.wait_for("Logged in."));
    EXPECT_NE(read_file("config.xml").find("<name>My Home</name>"), std::string::npos);

    // An abort adds nothing.
    scripted_console aborted({"abort"});
    // Too few arguments are given here, so the command has to ask, and the abort at its first
    // question leaves the list as it was.
    cmd_server("create Second 127.0.0.1");
    EXPECT_EQ(aborted.out.back(), "Aborted.");
    EXPECT_EQ(names(), std::vector<std::string>{"My Home"});
}

namespace {

using ConfigCommandsLive = livecmd::with_bot;

} // namespace

TEST_F(ConfigCommandsLive, GlobalNicknameReachesConnectedServers)
{
    login();
    s->UseGlobalNickName_set(true);
    // If this server were counted, the question below would speak of 2 servers.
    add_server("Offline")->UseGlobalNickName_set(true); // not connected: not counted
    c->NickName_set("Old");
    const std::string question = "\r\n1 server is connected and is configured to use the global nickname. Would you "
                                 "like to update it now?\r\nEnter yes, no, or abort to cancel.";
    {
        scripted_console con({"no", "no"});
        cmd_config("nick Al");
        // The change is reported before the question about connected servers, so refusing that
        // question leaves the new nickname Al in the configuration and only skips the update.
        EXPECT_EQ(con.out, (std::vector<std::string>{
                               "\r\nDo you wish to use the global nickname by default on server creation?\r\nEnter "
                               "yes, no, or abort to cancel.",
                               "The global nickname has been changed from Old to Al.", question, "Aborted."}));
    }
    // The refusal must also hold on the wire: no nickname change has been sent.
    EXPECT_EQ(sent("changenick"), 0u);
    scripted_console con({"no", "yes"});
    cmd_config("nick Bo");
    // The server's report of the change may come after it, so the message is waited for.
    EXPECT_TRUE(con.wait_for("The nickname was successfully changed on 1 server.")) << con.screen();
    // No waiting time is needed, since the success message awaited above follows the server's
    // answer to this very line.
    EXPECT_TRUE(srv.wait_line_from(bot, ttsim::line_has("changenick", {{"nickname", "Bo"}}), 0s));
}

TEST_F(ConfigCommandsLive, AllServersNicknameAndSubscriptions)
{
    login();
    user("alice", "Alice");
    // Gives the bot a name on the server that differs from the global one, so the name kept after
    // the refusal can be told apart.
    ASSERT_TRUE(s->cmd_changenick("K"));
    sync();
    c->NickName_set("Glob");
    {
        // Declined: the connected server keeps what it uses now as its own nickname.
        scripted_console con({"no", "no"});
        EXPECT_FALSE(Servers_UseGlobalNickName_prompt(*c));
        EXPECT_TRUE(has(con, "1 server were connected and updated to use no global nickname. Settings changed "
                             "detailed below.\r\nHome using the nickname K."));
        EXPECT_EQ(s->NickName_read(), "K");
        EXPECT_FALSE(s->UseGlobalNickName_read());
    }
    {
        scripted_console con({"yes", "no"});
        EXPECT_FALSE(Servers_UseGlobalNickName_prompt(*c));
        EXPECT_TRUE(has(con, "1 server were connected and updated to use the global nickname Glob.\n"));
        EXPECT_TRUE(srv.wait_line_from(bot, ttsim::line_has("changenick", {{"nickname", "Glob"}}), 0s));
        // Switching to the global nickname clears the server's own one, here the K stored by the
        // first block.
        EXPECT_EQ(s->NickName_read(), "");
        EXPECT_TRUE(s->UseGlobalNickName_read());
    }
    // Subscriptions for all servers through the command, given to the users present in the background.
    scripted_console con({"yes", "4", "yes", "1", "17", "yes", "no"});
    cmd_server("change all");
    // The command has returned, so its closing message must be there already. It is searched for
    // and not expected last, because the background report may follow it.
    EXPECT_TRUE(con.wait_for("Command complete.", 0s)) << con.screen();
    EXPECT_EQ(s->AutoSubscriptions_read(), 0x1);
    // Alice and the bot itself.
    EXPECT_TRUE(con.wait_for("Local subscriptions updated for 2 users on 1 server.")) << con.screen();
    // The subscriptions were set on the server; the value in the configuration itself stays at
    // zero.
    EXPECT_EQ(c->AutoSubscriptions_read(), 0);
}
