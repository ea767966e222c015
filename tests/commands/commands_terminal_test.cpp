// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's commands typed into the real program on a pseudo-terminal, against ttsim.
#include <chrono>
#include <fstream>
#include <iostream>

#include <gtest/gtest.h>

#include "support/process.h"
#include "ttsim.h"

using namespace std::chrono_literals;

namespace {

// A configuration naming one test server per name, in a fresh folder.
void write_config(const std::string& dir, const std::vector<std::string>& names,
                  const std::vector<ttsim::server*>& servers)
{
    // The stream closes when the function returns, so the whole file is written before a caller
    // starts the program.
    std::ofstream f(dir + "/config.xml");
    f << "<config><servers>";
    // Names and servers pair up by position, so `servers` must be at least as long as `names`;
    // servers past the last name are left out of the file.
    for (size_t i = 0; i < names.size(); ++i)
        f << "<server><name>" << names[i] << "</name><host>127.0.0.1</host><port>" << servers[i]->port()
          << "</port><username>bot</username><password>pw</password></server>";
    f << "</servers></config>";
}

// GoogleTest builds a new fixture for each test, so no server, folder or process carries over to
// the next. A test calls start() first, and TearDown() then quits the program and checks how it
// ended.
struct typed_commands : testing::Test {
    ttsim::server srv, srv2, srv3; // one server each: two names on one address would be duplicates
    temp_dir dir;
    // Null until start() launches the program. TearDown() takes null to mean that there is nothing
    // left to quit.
    std::unique_ptr<pty_process> p;

    // All three servers run however many names are given, but only the named ones reach the
    // configuration: {"Home", "Public 1"} puts Home on srv and Public 1 on srv2. A failed ASSERT
    // in here returns from start() alone, not from the calling test.
    void start(const std::vector<std::string>& names, const char* bin = CORVANIS_BIN)
    {
        for (auto* t : {&srv, &srv2, &srv3}) {
            t->add_account(ttsim::plain_account("bot", "pw"));
            ASSERT_TRUE(t->start());
        }
        write_config(dir.path(), names, {&srv, &srv2, &srv3});
        p = std::make_unique<pty_process>(std::vector<std::string>{bin}, dir.path());
        ASSERT_TRUE(p->wait_for("> "));
    }
    // Types a line and waits for `answer` and the next prompt.
    void answers(const std::string& line, const std::string& answer)
    {
        type(line);
        // A wrong answer is recorded and the wait for the prompt still follows, so one bad reply
        // doesn't hide the next. `line` in the message tells which command failed.
        EXPECT_TRUE(see(answer)) << line;
        ASSERT_TRUE(see("> ")) << line;
    }
    // Types one line once the prompt is up, so the line editor reads it.
    void type(const std::string& line)
    {
        // A carriage return is what the Enter key sends on a terminal.
        p->type(line + "\r");
    }
    bool see(const std::string& text) { return p->wait_for(text); }
    // Runs after a failed ASSERT in the test body as well, so the program is asked to quit on that
    // path too. The screen is printed last, to include the shutdown.
    void TearDown() override
    {
        if (!p)
            return;
        p->type("quit\r");
        EXPECT_TRUE(p->wait_for("Shutdown complete."));
        EXPECT_EQ(p->wait_exit(), 0);
        if (HasFailure())
            std::cerr << "screen:\n" << p->screen() << "\n";
    }
};

} // namespace

TEST_F(typed_commands, MenusAbortAndConnectionCommands)
{
    start({"Home", "Public 1"});
    type("connect");
    // With two servers and none active, the command can't choose by itself and shows a numbered
    // menu.
    ASSERT_TRUE(see("No active server is currently selected. You must select a server for this command.\n"
                    "Please select a server.\n[1]: Home\n[2]: Public 1\nEnter abort to cancel.\n"));
    ASSERT_TRUE(see("> "));
    type("ABORT");
    ASSERT_TRUE(see("Aborted.\n"));
    ASSERT_TRUE(see("> "));
    type("servers");
    // The ports belong to this run's servers, so the expected list is put together here.
    const std::string port = std::to_string(srv.port()), port2 = std::to_string(srv2.port());
    ASSERT_TRUE(see("2 servers are available.\nHome (127.0.0.1:" + port + ") (not connected)\nPublic 1 (127.0.0.1:" +
                    port2 + ") (not connected)\n"));
    ASSERT_TRUE(see("> "));
    // The rest of the line is one name, so the space needs no quotes; case is ignored, and the
    // answer shows the configured spelling.
    type("active public 1");
    ASSERT_TRUE(see("Active server set to Public 1\n"));
    ASSERT_TRUE(see("> "));
    type("connect");
    ASSERT_TRUE(see("Connected."));
    ASSERT_TRUE(see("Logged in."));
    ASSERT_TRUE(see(" on this server.")); // the end of the login reply: every channel is known
    ASSERT_TRUE(see("> "));
    type("servers");
    ASSERT_TRUE(see("Public 1 (127.0.0.1:" + port2 + ") (connected) (1 user connected) (1 channel found)\n"));
    ASSERT_TRUE(see("> "));
    type("raw");
    ASSERT_TRUE(see("This command requires data.\nCommand: raw\nDescription: Send a raw command"));
    ASSERT_TRUE(see("> "));
    type("help active debug");
    ASSERT_TRUE(see("Command: active\n"));
    ASSERT_TRUE(see("\n\nCommand: debug\n"));
    ASSERT_TRUE(see("> "));
    // This command takes a list of names, so here the space does need quotes. The unknown name
    // gets its own error after the known server has been disconnected.
    type("disconnect \"public 1\" nosuch");
    ASSERT_TRUE(see("Disconnected."));
    ASSERT_TRUE(see("Unable to disconnect from nosuch. The server doesn't exist.\n"));
    ASSERT_TRUE(see("> "));
    type("active");
    // With more than one server, clearing the selection needs a yes; with a single server it is
    // cleared without a question.
    ASSERT_TRUE(see("The currently active server is Public 1. Do you wish to clear it?\n"));
    ASSERT_TRUE(see("> "));
    type("yes");
    ASSERT_TRUE(see("Active server cleared.\n"));
    ASSERT_TRUE(see("> "));
}

TEST_F(typed_commands, TheOnlyServerIsSelectedAutomatically)
{
    start({"Home"});
    type("disconnect");
    ASSERT_TRUE(see("Only 1 server is available. Automatically selecting Home\nAlready disconnected.\n"));
    ASSERT_TRUE(see("> "));
    // The automatic selection above served that one command only. Home has to be made active here
    // for the next step to have something to clear.
    type("active Home");
    ASSERT_TRUE(see("Active server set to Home\n"));
    ASSERT_TRUE(see("> "));
    type("active");
    ASSERT_TRUE(see("Only one server available. Active server was Home. Active server cleared.\n"));
    ASSERT_TRUE(see("> "));
}

TEST_F(typed_commands, LoginStartsEveryNamedServerAndLogoutDebugRawFollow)
{
    start({"Home", "Public 1", "Third"});
    // The later debug, raw and logout lines name no server, so they act on this one. The choice is
    // also what the saved configuration is checked for at the end.
    answers("active public 1", "Active server set to Public 1\n");
    type("login nosuch \"public 1\" third");
    ASSERT_TRUE(see("Unable to log in to nosuch. The server doesn't exist.\n"));
    ASSERT_TRUE(srv2.wait_login("bot", 30s));
    ASSERT_TRUE(srv3.wait_login("bot", 30s));
    ASSERT_TRUE(see("Logged in."));
    ASSERT_TRUE(see("> "));
    EXPECT_TRUE(srv.users().empty()) << "a server not named is not started";
    // Without quotes the list splits at the space, so "Public" and "1" are looked up as two
    // servers and both fail.
    answers("login Public 1", "Unable to log in to Public. The server doesn't exist.\n"
                              "Unable to log in to 1. The server doesn't exist.\n");
    answers("login \"public 1\"", "Error, already connected to Public 1\n");

    answers("debug ON", "Debugging enabled.\n");
    answers("debug enable", "Debugging already enabled.\n");
    type("raw ping id=91"); // no question with debugging on
    ASSERT_TRUE(see("Command successfully sent.\n"));
    ASSERT_TRUE(see("> "));
    // The program's own view isn't enough: the line has to arrive at srv2, and id=91 tells it from
    // other pings on that connection.
    auto conn = srv2.wait_connection(1s);
    ASSERT_TRUE(conn);
    EXPECT_TRUE(srv2.wait_line_from(*conn, ttsim::line_has("ping", {{"id", "91"}}), 30s));
    // Without a parameter the command switches to the other state, here from on to off.
    answers("debug", "Debugging disabled.\n");
    answers("debug maybe", "Unrecognized parameter: maybe\nCommand: debug\n");
    // The server answers a logout by closing the connection.
    type("logout");
    ASSERT_TRUE(see("Logged out."));
    ASSERT_TRUE(see("Disconnected."));
    // Home exists but was never connected, so it gets a different error from nosuch. The reply
    // repeats the name as typed, in lower case.
    answers("logout nosuch home", "Unable to log out of nosuch. The server doesn't exist.\n"
                                  "Failed to log out of home.\nError: Not connected.\n");
    // The program is still running here, since TearDown() sends the quit later, so the active
    // server must have been saved already.
    std::ifstream in(dir.path() + "/config.xml");
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("<ActiveServer>Public 1</ActiveServer>"), std::string::npos) << saved;
}

TEST_F(typed_commands, VersionWithoutBuildInformationClearAndExit)
{
    start({"Home"}, CORVANIS_UNSTAMPED_BIN);
    answers("version", "Corvanis DuzuRodi Roz, version 0.07Radiv3\nNo build information available.\n");
    // The screen is cleared by printing line breaks, 499 of them.
    answers("clear", std::string(499, '\n'));
    type("exit now");
    ASSERT_TRUE(see("Locally initiated shutdown received.\nShutdown complete.\n"));
    EXPECT_EQ(p->wait_exit(), 0);
    // The program has already ended. Dropping it makes TearDown() return at its null check instead
    // of typing quit to a finished process.
    p.reset();
}

// Open quotes, only spaces and control characters (typed after Ctrl+V) for every command that
// takes arguments: each gets its answer and the prompt comes back.
TEST_F(typed_commands, HostileArgumentsAreAnswered)
{
    start({"Home"});
    // Printed ahead of the answer when a command needs a server and none is active. It shows up
    // for both raw rows, as an automatic selection isn't kept as the active server.
    const std::string one = "Only 1 server is available. Automatically selecting Home\n";
    struct row {
        std::string line, answer;
    };
    // The order matters, as the rows share one running program: "active" with only spaces makes
    // Home active, so the disconnect and logout rows after it expect no selection line. The
    // commands also treat an open quote differently: help splits at the space and keeps the quote,
    // active and debug keep the text whole, and the server lists drop the quote and take "open
    // quote" as one name. "\x1b" "b" is split because a hex escape would otherwise take in the b.
    const row rows[] = {
        {"help \"open quote", "The command \"open doesn't exist.\n\nThe command quote doesn't exist.\n"},
        {"active \"open quote", "Unable to set the active server to \"open quote. Server doesn't exist.\n"},
        {"debug \"open quote", "Unrecognized parameter: \"open quote\nCommand: debug\n"},
        {"raw \"open quote", one + "Unable to send raw command. Not connected.\n"},
        {"disconnect \"open quote", "Unable to disconnect from open quote. The server doesn't exist.\n"},
        {"logout a \"open quote", "Unable to log out of open quote. The server doesn't exist.\n"},
        {"connect \"open quote", "Unable to connect to open quote. The server doesn't exist.\n"},
        {"help a\x16\x1b[2Jb\x16\x07", "The command a\\x1b[2Jb\\x07 doesn't exist.\n"},
        {"active a\x16\x1b[2Jb", "Unable to set the active server to a\\x1b[2Jb. Server doesn't exist.\n"},
        {"debug \x16\x01", "Unrecognized parameter: \\x01\nCommand: debug\n"},
        {"raw \x16\x1b", one + "Unable to send raw command. Not connected.\n"},
        {"connect a\x16\x1b" "b", "Unable to connect to a\\x1bb. The server doesn't exist.\n"},
        {"disconnect a\x16\x1b" "b", "Unable to disconnect from a\\x1bb. The server doesn't exist.\n"},
        // The line editor drops spaces at the ends: only spaces are no argument at all.
        {"help    ", "\nAvailable commands:\naccount\naccounts\nactive\n"},
        {"active    ", one + "Active server set to Home\n"},
        {"debug    ", "Debugging enabled.\n"},
        {"raw    ", "This command requires data.\nCommand: raw\n"},
        {"disconnect    ", "Already disconnected.\n"},
        {"logout    ", "Failed to log out of Home.\nError: Not connected.\n"},
        {"login a\x16\x1b" "b \"", "Unable to log in to a\\x1bb. The server doesn't exist.\n"
                                 "Unable to log in to . The server doesn't exist.\n"},
    };
    for (const row& r : rows)
        answers(r.line, r.answer);
    // Neither name in the last row is a server, the second being the empty name behind the lone
    // quote, so login turns to Home.
    EXPECT_TRUE(srv.wait_login("bot", 30s)) << "the last login falls back to the active server";
}

// 100,000 words for every command that takes arguments, piped in: first plain words, each a name
// of its own, then words behind open quotes, which run to the end of the line as one name.
TEST(PipedCommands, HundredThousandWordsAreAnswered)
{
    ttsim::server srv;
    srv.add_account(ttsim::plain_account("bot", "pw"));
    ASSERT_TRUE(srv.start());
    temp_dir dir;
    write_config(dir.path(), {"Home"}, {&srv});
    std::string plain, quoted;
    // Even turns add "q behind a quote and odd turns a plain w, so `quoted` holds 50,000 of each
    // and starts with a quote.
    for (int i = 0; i < 100000; ++i) {
        plain += " w";
        quoted += i % 2 ? " w" : " \"q";
    }
    // "login" last: its fallback connects, and "raw" would then ask whether to go on.
    std::string input;
    for (const std::string& words : {plain, quoted})
        for (const char* cmd : {"help", "active", "debug", "raw", "disconnect", "logout", "connect"})
            input += cmd + words + "\n";
    input += "login" + plain + "\nlogin" + quoted + "\nquit\n";
    run_result r = run_program({CORVANIS_BIN}, input, dir.path());
    EXPECT_EQ(r.status, 0);
    // Counts matches that don't overlap, as each search starts after the end of the last match.
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t pos = r.out.find(text); pos != std::string::npos; pos = r.out.find(text, pos + text.size()))
            ++n;
        return n;
    };
    // help splits at every space: 100,000 w from the plain line and 50,000 from the quoted one
    // make 150,000.
    EXPECT_EQ(count("The command w doesn't exist."), 150000u);
    EXPECT_EQ(count("The command \"q doesn't exist."), 50000u);
    // One answer for each of the two lines, because active takes all the words as a single name.
    EXPECT_EQ(count("Unable to set the active server to "), 2u);
    EXPECT_EQ(count("Unrecognized parameter: "), 2u);
    EXPECT_EQ(count("Unable to send raw command. Not connected."), 2u);
    for (const char* failed : {"Unable to disconnect from ", "Unable to log out of ", "Unable to connect to ",
                               "Unable to log in to "}) {
        // The plain line gives one error for each word. The quoted line gives a single error,
        // whose name starts after the first quote and holds the later quotes as text.
        EXPECT_EQ(count(failed + std::string("w. The server doesn't exist.")), 100000u) << failed;
        EXPECT_EQ(count(failed + std::string("q w \"q w")), 1u) << failed;
    }
    EXPECT_EQ(count("Already connected."), 1u) << "the second login finds it connected";
    // The min keeps the start of the excerpt from going below zero when the output is shorter than
    // 500 characters.
    EXPECT_TRUE(r.out.ends_with("Shutdown complete.\n")) << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 500));
    EXPECT_EQ(r.err, "");
}
