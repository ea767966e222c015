// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/connection_cmds.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "commands/select_fixture.h"
#include "commands/table.h"
#include "console/registry.h"
#include "support/scripted_console.h"
#include "ttsim.h"
#include "util/tasks.h"

using namespace std::chrono_literals;

namespace {

// Checks the commands that connect, disconnect, log in, log out, list servers and send raw lines,
// mostly against one simulated server. Tests add servers to the configuration, run a command on a
// scripted console and compare the messages and the connection state. A login goes on in
// background tasks after the command returns, so tests wait for its last report and for idle tasks
// before they clear the output; otherwise late reports would mix with the next command's answers.
// Servers are shut down before the fixture waits for the remaining tasks.
struct ConnectionCommands : seltest::with_config {
    // A member, so it is destroyed only after TearDown() and still exists while the servers shut
    // down.
    ttsim::server srv;

    void SetUp() override
    {
        with_config::SetUp();
        srv.add_account(ttsim::plain_account("bot", "pw"));
        // Has to succeed before add_live() is called, as that stores the port the simulator
        // listens on.
        ASSERT_TRUE(srv.start());
        if (!commands.Has("raw"))
            commands_register(commands);
    }
    void TearDown() override
    {
        for (const auto& s : c->Servers_read())
            s->Shutdown();
        EXPECT_TRUE(wg.wait_for(30s)) << "a reader did not end";
        with_config::TearDown();
    }
    // Only stores the address and the account; the server stays unconnected until a test connects
    // it.
    server_ptr add_live(const std::string& name)
    {
        server_ptr s = add_server(name);
        s->Tcpport_set(std::to_string(srv.port()));
        s->AccountName_set("bot");
        s->AccountPassword_set("pw");
        return s;
    }
};

} // namespace

TEST_F(ConnectionCommands, ServersWithNone)
{
    scripted_console con;
    cmd_servers("ignored");
    EXPECT_EQ(con.out, (std::vector<std::string>{"No servers available.", "0 servers are available."}));
}

TEST_F(ConnectionCommands, ConnectByNameAndListTheServers)
{
    server_ptr home = add_live("Home");
    add_live("Public 1");
    scripted_console con;
    // An unknown name doesn't stop the command: it is reported and the next name is still handled,
    // in any mix of upper and lower case.
    cmd_connect("nosuch hOmE");
    EXPECT_EQ(con.out.front(), "Unable to connect to nosuch. The server doesn't exist.");
    ASSERT_TRUE(home->connected());
    ASSERT_TRUE(srv.wait_connection(30s));
    // Then the end of the login reply (the login task ends with it): the bot itself and the root
    // channel are known, and a server that is not the active one shows nothing more.
    ASSERT_TRUE(con.wait_for("Logged in."));
    ASSERT_TRUE(home->Tasks().wait_idle(30s));

    con.out.clear();
    cmd_connect("home");
    // The answer repeats the name as it was typed, not the stored "Home".
    EXPECT_EQ(con.out, (std::vector<std::string>{"Already connected to home."}));

    con.out.clear();
    cmd_servers("");
    const std::string port = std::to_string(srv.port());
    // Only the bot itself and the root channel are known after the login, hence one user and one
    // channel.
    EXPECT_EQ(con.out, (std::vector<std::string>{"2 servers are available.\r\nHome (127.0.0.1:" + port +
                                                 ") (connected) (1 user connected) (1 channel found)\r\n"
                                                 "Public 1 (127.0.0.1:" + port + ") (not connected)"}));

    con.out.clear();
    // The quotes make "public 1" one name; without them it would be read as two.
    cmd_disconnect("\"public 1\" Home");
    EXPECT_EQ(con.out.front(), "Already disconnected from public 1.");
    EXPECT_FALSE(home->connected());
}

TEST_F(ConnectionCommands, WithoutNamesTheOnlyServerIsChosen)
{
    server_ptr home = add_live("Home");
    scripted_console con;
    cmd_disconnect("");
    EXPECT_EQ(con.out, (std::vector<std::string>{
                           "No active server is currently selected. You must select a server for this command.",
                           "Only 1 server is available. Automatically selecting Home", "Already disconnected."}));
    con.out.clear();
    // Again no name and no active server, so the only server is picked and connected.
    cmd_login("");
    EXPECT_TRUE(home->connected());
    EXPECT_FALSE(c->Server_active_read()) << "the chosen server does not become active";
    ASSERT_TRUE(con.wait_for("Logged in."));
    ASSERT_TRUE(home->Tasks().wait_idle(30s));
    con.out.clear();
    cmd_connect("");
    EXPECT_EQ(con.out.back(), "Already connected.");
}

TEST_F(ConnectionCommands, DisconnectStopsAServerWaitingToReconnect)
{
    // The first round names the server; the second leaves the name empty and relies on it being
    // the only one.
    for (const char* names : {"home", ""}) {
        SCOPED_TRACE(names);
        server_ptr home = add_live("Home");
        // The pause of at least 30 s is longer than the 10 s allowed below, so the reader can end
        // in time only if the command wakes it.
        home->Reconnect_backoff_set(reconnect_backoff(30s, 60s));
        home->AutoConnectOnDisconnect_set(true);
        scripted_console con;
        home->Startup(true);
        ASSERT_TRUE(srv.wait_connection(30s));
        srv.stop(); // the first attempt fails at once, then the reader pauses for 30 s
        ASSERT_TRUE(con.wait_for("Disconnected."));
        ASSERT_FALSE(home->connected());
        cmd_disconnect(names);
        EXPECT_TRUE(wg.wait_for(10s)) << "the reader still waits to reconnect";
        EXPECT_TRUE(con.wait_for("Already disconnected", 0s)) << con.screen();
        // The next round adds Home again. With the old one still in the list, an empty name would
        // no longer mean a single server.
        c->Server_remove(home);
        // Started again for the next round, whose add_live() reads the port anew.
        ASSERT_TRUE(srv.start());
    }
}

TEST_F(ConnectionCommands, LoginNamesEveryServer)
{
    server_ptr second = add_live("second");
    server_ptr third = add_live("third");
    server_ptr active = add_live("active");
    c->Server_active_set(active);
    scripted_console con;
    cmd_login("first second third");
    EXPECT_EQ(con.out.front(), "Unable to log in to first. The server doesn't exist.");
    EXPECT_TRUE(second->connected());
    EXPECT_TRUE(third->connected());
    // Both logins have to be finished before the output is cleared, or their reports would show up
    // in the exact comparison below.
    ASSERT_TRUE(second->Tasks().wait_idle(30s));
    ASSERT_TRUE(third->Tasks().wait_idle(30s));
    con.out.clear();
    // A name that was found: the active server does not stand in for the unknown one.
    cmd_login("SECOND nosuch");
    // This message uses the stored name "second" although SECOND was typed, while the unknown name
    // is repeated as given.
    EXPECT_EQ(con.out, (std::vector<std::string>{"Error, already connected to second",
                                                 "Unable to log in to nosuch. The server doesn't exist."}));
    EXPECT_FALSE(active->connected());
}

TEST_F(ConnectionCommands, TypedConnectSaysWhyItFailed)
{
    server_ptr dead = add_live("Third");
    {
        // Starting a simulator yields a port that was really in use. It is destroyed at the end of
        // this block, so a later attempt is refused at once and doesn't have to time out.
        ttsim::server gone; // a port nobody listens on any more
        ASSERT_TRUE(gone.start());
        dead->Tcpport_set(std::to_string(gone.port()));
    }
    // Both commands have to explain the failure in the same way, and exactly once.
    for (const auto& cmd : {cmd_connect, cmd_login}) {
        scripted_console con;
        cmd("third");
        ASSERT_EQ(con.out.size(), 1u) << con.screen();
        EXPECT_TRUE(con.out[0].find("Unable to connect to Third: ") != std::string::npos) << con.out[0];
        EXPECT_TRUE(con.out[0].ends_with("Connection refused.")) << con.out[0];
    }
    // Attempts the operator did not type stay quiet.
    scripted_console con;
    dead->Startup(true);
    EXPECT_TRUE(con.out.empty()) << con.screen();
}

TEST_F(ConnectionCommands, RawNeedsDataAConnectionAndConsent)
{
    server_ptr home = add_live("Home");
    // With an active server set, the raw command needs no server selection and its own checks are
    // what the test sees.
    c->Server_active_set(home);
    {
        scripted_console con;
        cmd_raw("");
        ASSERT_EQ(con.out.size(), 2u);
        EXPECT_EQ(con.out[0], "This command requires data.");
        EXPECT_EQ(con.out[1], commands.HelpText("raw"));
        EXPECT_EQ(con.reads, 0) << "no server menu";
        cmd_raw("ping");
        EXPECT_EQ(con.out.back(), "Unable to send raw command. Not connected.");
    }
    {
        // The login's reports must not land among the answers below. The active server's summary
        // is its last, written by the reader after the login task has ended.
        scripted_console con;
        home->Startup(true);
        ASSERT_TRUE(con.wait_for(" on this server."));
        ASSERT_TRUE(home->Tasks().wait_idle(30s));
    }
    ASSERT_TRUE(home->connected());
    auto conn = srv.wait_connection(30s);
    ASSERT_TRUE(conn);
    {
        scripted_console con({"no"});
        // The refused line carries id 77 and the accepted one 78, so the two can be told apart in
        // what the server received.
        cmd_raw("ping id=77");
        EXPECT_TRUE(con.out.back().ends_with("Do you wish to continue?Enter yes, no, or abort to cancel."));
    }
    {
        scripted_console con({"y"});
        cmd_raw("ping id=78");
        EXPECT_EQ(con.out.back(), "Command successfully sent.");
    }
    // Waiting for 78 comes first for a reason: lines arrive in order, so if 77 had been sent it
    // would be in the list by now and the loop below would find it.
    EXPECT_TRUE(srv.wait_line_from(*conn, ttsim::line_has("ping", {{"id", "78"}}), 30s));
    for (const auto& line : srv.lines_from(*conn))
        EXPECT_EQ(line.find("id=77"), std::string::npos) << "a refused raw line was sent";
}

TEST_F(ConnectionCommands, HostileArgumentsGetAnAnswer)
{
    add_live("Home");
    std::string many;
    // Builds 100,000 one-letter names, and each of them must get its own answer.
    for (int i = 0; i < 100000; ++i)
        many += "x ";
    scripted_console con;
    cmd_disconnect(many);
    EXPECT_EQ(con.out.size(), 100000u);
    con.out.clear();
    cmd_connect("\"open quote \x1b[2J never closed");
    // A quote that is never closed runs to the end of the text, so all of it is one name. The
    // escape byte is shown as the four characters \x1b and can't act on the terminal.
    EXPECT_EQ(con.out, (std::vector<std::string>{
                           "Unable to connect to open quote \\x1b[2J never closed. The server doesn't exist."}));
    con.out.clear();
    // An argument of spaces holds no name and is treated like an empty one.
    cmd_login("   ");
    EXPECT_EQ(con.out.front(), "No active server is currently selected. You must select a server for this command.");
}

TEST_F(ConnectionCommands, LogoutNamesEveryServer)
{
    add_live("Home");
    scripted_console con;
    cmd_logout("nosuch HOME");
    EXPECT_EQ(con.out, (std::vector<std::string>{"Unable to log out of nosuch. The server doesn't exist.",
                                                 "Failed to log out of HOME.\r\nError: Not connected."}));
    con.out.clear();
    cmd_logout("");
    // Without an argument the message has the stored name Home; above it repeats HOME as typed.
    EXPECT_EQ(con.out.back(), "Failed to log out of Home.\r\nError: Not connected.") << "a failure is not silent";
}

TEST_F(ConnectionCommands, ServersTellHowManyAutomaticCommandsWait)
{
    server_ptr home = add_live("Home");
    scripted_console con;
    cmd_connect("home");
    ASSERT_TRUE(con.wait_for("Logged in."));
    ASSERT_TRUE(home->Tasks().wait_idle(30s));
    // A server that takes the commands and answers none: past the window's 64, the rest wait.
    const std::optional<int> conn = srv.wait_connection(30s);
    // Done only after the login, which itself depends on answers. The test for a value comes
    // first, so an empty optional is never dereferenced.
    ASSERT_TRUE(conn && srv.set_answering(*conn, false));
    // Sends 1298 commands: 64 fill the window and the other 1234 stay queued, shown below as
    // 1,234.
    for (int i = 0; i < 64 + 1234; ++i)
        ASSERT_TRUE(home->Send_async("ping", true, true, [](const tt_server::send_result&) {}));
    con.out.clear();
    cmd_servers("");
    const std::string port = std::to_string(srv.port());
    EXPECT_EQ(con.out, (std::vector<std::string>{"1 server is available.\r\nHome (127.0.0.1:" + port +
                                                 ") (connected) (1 user connected) (1 channel found) (1,234 automatic "
                                                 "commands waiting)"}));
}
