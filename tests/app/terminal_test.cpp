// SPDX-License-Identifier: GPL-3.0-or-later
// The real program on a pseudo-terminal: typing at the prompt and reading the screen.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include "support/process.h"
#include "ttsim.h"

namespace {

// Starts the built program, or a small console probe, as a child process and checks what it shows,
// how it exits and what it leaves on disk. The interactive tests keep it on a pseudo-terminal:
// they wait for text, type keys or send a signal, wait for the reaction and then collect the exit
// status. The piped tests hand over the whole input at once and compare the collected output. Two
// tests also run a test server, to see the other end of the connection. Typing has to wait for the
// prompt, because until then the line editor doesn't hold the terminal.
const std::string kNotConnected =
    "Currently not connected to any servers. Use the connect command to connect to any available servers.";

// A working folder holding a configuration with one server that is not connected at start.
struct work_dir : temp_dir {
    work_dir()
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file, so the configuration is complete when the constructor returns.
        std::ofstream(path() + "/config.xml") << "<config><servers><server><name>Home</name><host>127.0.0.1</host>"
                                                 "<port>10333</port><username>bot</username>"
                                                 "<password>secret</password></server></servers></config>";
    }
};

// gtest builds a new fixture object for each test, so each gets a fresh folder and a fresh
// process, and shutting one down can't affect the next.
struct program : testing::Test {
    work_dir dir;
    // Must stay below the folder: members are built in order of declaration, and the program needs
    // the configuration when it starts. Destruction runs in reverse, so the process object goes
    // before its folder.
    pty_process p{{CORVANIS_BIN}, dir.path()};

    void TearDown() override
    {
        // TearDown also runs after an ASSERT has left the test body early, while the process
        // object still exists, so the screen can be printed for that failure too.
        if (HasFailure())
            std::cerr << "screen:\n" << p.screen() << "\n";
    }
};

// Asks through the master side, which on Linux reports the settings of the terminal the child
// sees. A failing tcgetattr gives false, the same result as echo switched off.
bool echo_on(const pty_process& p)
{
    termios t{};
    return tcgetattr(p.master(), &t) == 0 && (t.c_lflag & ECHO);
}

} // namespace

TEST_F(program, HelpAndUnknownCommands)
{
    ASSERT_TRUE(p.wait_for(kNotConnected));
    ASSERT_TRUE(p.wait_for("> "));
    p.type("HeLp\r");
    // The list is matched as one string, so an added, missing or reordered command fails here.
    ASSERT_TRUE(p.wait_for("Available commands:\naccount\naccounts\nactive\nautomove\nautosub\nautosubs\nautosubscriptions\nban\nbans\nbroadcast\nchannel\nchannels\nclear\nconf\nconfig\nconfigure\nconnect\ndebug\ndeletefile\ndeop\ndisconnect\ndownload\nexit\nfiles\nhelp\n"
                           "join\nkick\nleave\nlogin\nlogout\nmessage\nmove\nnick\nop\nping\nproperties\nquit\nraw\nserver\nservers\nstats\nstatus\nsub\nsubs\nsubscriptions\nunban\nupload\nversion\nvlist\nwho\n"));
    ASSERT_TRUE(p.wait_for("> "));
    // The reply names the command in lower case, without the leading blanks and without the second
    // word.
    p.type("  NOSUCH   thing\r");
    ASSERT_TRUE(p.wait_for("The command nosuch doesn't exist.\nFor a list of available commands, type \"help\".\n"));
    ASSERT_TRUE(p.wait_for("> "));
    // Two names in one line give two descriptions with an empty line between them, which the
    // leading line feeds in the second wait check.
    p.type("help quit exit\r");
    ASSERT_TRUE(p.wait_for("Command: quit\nDescription: Disconnects from all servers"));
    ASSERT_TRUE(p.wait_for("\n\nCommand: exit\nDescription: Same as the quit command.\n"));
    ASSERT_TRUE(p.wait_for("> "));
    p.type("quit\r");
    ASSERT_TRUE(p.wait_for("Locally initiated shutdown received.\nShutdown complete.\n"));
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(program, CtrlDAtAnEmptyPromptShutsDown)
{
    ASSERT_TRUE(p.wait_for("> "));
    // The editor has turned canonical mode off, so the terminal passes byte 4 on as data, and the
    // program itself has to treat it as the end of input.
    p.type("\x04");
    ASSERT_TRUE(p.wait_for("^D"));
    ASSERT_TRUE(p.wait_for("Locally initiated shutdown received.\nShutdown complete.\n"));
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(program, CtrlCWithTypedTextShutsDown)
{
    ASSERT_TRUE(p.wait_for("> "));
    p.type("vers");
    // Waits for the echo so that the line is known to hold text when Ctrl+C arrives.
    ASSERT_TRUE(p.wait_for("vers"));
    // With ISIG off at the prompt this byte raises no SIGINT; it reaches the editor as a key.
    p.type("\x03");
    ASSERT_TRUE(p.wait_for("^C"));
    ASSERT_TRUE(p.wait_for("Locally initiated shutdown received.\nShutdown complete.\n"));
    EXPECT_EQ(p.screen().find("Corvanis DuzuRodi Roz, version 0.07Radiv3\n"), std::string::npos); // not run
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(program, TerminateSignalAtThePromptRestoresTheTerminal)
{
    ASSERT_TRUE(p.wait_for("> "));
    termios raw{};
    // The flags are read before the signal as well: without this, the check after shutdown would
    // also pass on a terminal that had never been changed.
    ASSERT_EQ(tcgetattr(p.master(), &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | ISIG), 0u); // the editor has the terminal
    p.signal(SIGTERM);
    ASSERT_TRUE(p.wait_for("Kill signal received.\n"));
    ASSERT_TRUE(p.wait_for("Shutdown complete.\n"));
    termios after{};
    // Read right after the last message and before waiting for the exit, so the terminal must have
    // been given back by the time that message is on the screen.
    ASSERT_EQ(tcgetattr(p.master(), &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(ICANON | ECHO | ISIG));
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST_F(program, SecondSignalDuringShutdownChangesNothing)
{
    ASSERT_TRUE(p.wait_for("> "));
    p.signal(SIGINT);
    // Sent without waiting in between, so that it can arrive while the first signal is still being
    // handled.
    p.signal(SIGQUIT);
    ASSERT_TRUE(p.wait_for("Shutdown complete.\n"));
    EXPECT_EQ(p.wait_exit(), 0);
    // The first and the last occurrence are at the same position unless the text was printed
    // twice.
    EXPECT_EQ(p.screen().find("Kill signal received."), p.screen().rfind("Kill signal received."));
}

TEST(Console, MessageFromAnotherThreadIsWrittenAboveTheTypedLine)
{
    pty_process p({CONSOLE_PROBE_BIN});
    ASSERT_TRUE(p.wait_for("> "));
    p.type("abc");
    ASSERT_TRUE(p.wait_for("abc"));
    p.signal(SIGUSR1);
    // The match covers the message, the prompt and the typed text in one piece, so the line must
    // be redrawn directly below the message.
    ASSERT_TRUE(p.wait_for("message from another thread\n> abc"));
    // Two left arrows move the cursor from the end of abc to just after the a, so the X gives
    // aXbc. A redraw that put the cursor elsewhere would give another word.
    p.type("\x1b[D\x1b[DX\r"); // the cursor position survives the redraw
    ASSERT_TRUE(p.wait_for("got [aXbc]"));
    ASSERT_TRUE(p.wait_for("> ")); // keys typed between two reads reach a terminal in cooked mode
    p.type("  two  words  \t\r");
    // Leading blanks are dropped, while the double blank inside and the blanks and tab at the end
    // stay.
    ASSERT_TRUE(p.wait_for("got [two  words  \t]"));
    ASSERT_TRUE(p.wait_for("> "));
    p.type("\x04");
    ASSERT_TRUE(p.wait_for("err [Input interrupted.]"));
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(Console, HiddenInputIsNotEchoed)
{
    pty_process p({CONSOLE_PROBE_BIN, "hidden"});
    // The probe needs time to switch echo off; keys typed before that would be echoed by the
    // terminal and fail the search below.
    ASSERT_TRUE(wait_until([&] { return !echo_on(p); }));
    // The bytes C3 A9 are one letter in UTF-8. The X is typed and then removed by the DEL byte, so
    // it is missing from the result.
    p.type("s3cr\xc3\xa9tX\x7f\r");
    ASSERT_TRUE(p.wait_for("got [s3cr\xc3\xa9t]"));
    // The probe prints the result itself, so the search includes the deleted X, which only an echo
    // of the keys could have put on the screen.
    EXPECT_EQ(p.screen().find("s3cr\xc3\xa9tX"), std::string::npos);
    ASSERT_TRUE(p.wait_for("> ")); // the next read is an ordinary one, and echoes again
    p.type("abc\x03");
    ASSERT_TRUE(p.wait_for("abc^C"));
    ASSERT_TRUE(p.wait_for("err [Input interrupted.]"));
    EXPECT_EQ(p.wait_exit(), 0);
}

TEST(Program, HangUpShutsDownInOrder)
{
    ttsim::server srv;
    srv.add_account(ttsim::plain_account("bot", "secret"));
    ASSERT_TRUE(srv.start());
    temp_dir dir;
    const std::string written = "<config><servers><server><name>Home</name><host>127.0.0.1</host><port>" +
                                std::to_string(srv.port()) +
                                "</port><username>bot</username><password>secret</password>"
                                "<autoConnectOnStart>true</autoConnectOnStart></server></servers></config>";
    std::ofstream(dir.path() + "/config.xml") << written;
    pty_process p({CORVANIS_BIN}, dir.path());
    // The hang-up has to come after the login, or there would be no session whose orderly end
    // could be observed. The id then picks out this session's lines.
    auto id = srv.wait_login("bot", std::chrono::seconds(30));
    ASSERT_TRUE(id) << p.screen();
    ASSERT_TRUE(p.wait_for("> "));
    p.signal(SIGHUP);
    // The quit line must reach the server before the connection closes, which tells an orderly
    // logout from a dropped connection.
    EXPECT_TRUE(srv.wait_line_from(*id, ttsim::cmd_is("quit"), std::chrono::seconds(30)));
    EXPECT_TRUE(srv.wait_closed(*id, std::chrono::seconds(30)));
    EXPECT_EQ(p.wait_exit(), 0);
    std::ifstream in(dir.path() + "/config.xml");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program writes its configuration in a form different from the single line above, so an
    // unchanged text means that no save took place.
    EXPECT_NE(saved, written) << "not saved";
    EXPECT_NE(saved.find("<name>Home</name>"), std::string::npos) << saved;
    // Nothing is written after the hang-up: the terminal is taken to be gone.
    EXPECT_EQ(p.screen().find("Shutdown complete."), std::string::npos) << p.screen();
}

TEST(Program, EmptyInputFromAFileShutsDown)
{
    work_dir dir;
    run_result r = run_program({CORVANIS_BIN}, "", dir.path());
    EXPECT_EQ(r.status, 0);
    // The two messages follow each other directly: with input from a file, no prompt is printed
    // between them.
    EXPECT_TRUE(r.out.ends_with(kNotConnected + "\nLocally initiated shutdown received.\nShutdown complete.\n"))
        << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(Program, PipedLinesFollowTheEditorRules)
{
    work_dir dir;
    // CR LF line ends, a blank line, invalid UTF-8, a NUL byte, a 1 MB word and a last line without LF.
    std::string input = "version\r\n\r\n   \nhelp exit\n\xff\xfe\n";
    // The length 3 is needed because the constructor would otherwise stop at the NUL and give just
    // the a.
    input += std::string("a\0b", 3) + "\n" + std::string(1 << 20, 'w') + "\nquit";
    run_result r = run_program({CORVANIS_BIN}, input, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Corvanis DuzuRodi Roz, version 0.07Radiv3\r\nBuilt "), std::string::npos);
    EXPECT_NE(r.out.find("\nCommand: exit\r\nDescription: Same as the quit command.\n"), std::string::npos);
    EXPECT_NE(r.out.find("The command \xff\xfe doesn't exist."), std::string::npos);
    // The NUL comes out as the four characters \x00, whereas the invalid UTF-8 bytes in the check
    // before pass through unchanged.
    EXPECT_NE(r.out.find("The command a\\x00b doesn't exist."), std::string::npos);
    EXPECT_NE(r.out.find("The command " + std::string(1 << 20, 'w') + " doesn't exist."), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("Locally initiated shutdown received.\nShutdown complete.\n"));
    EXPECT_EQ(r.out.find("\x1b"), std::string::npos); // no terminal control sequences
}

TEST(Program, BadOptionsExitWithTwoAndTouchNothing)
{
    temp_dir dir;
    run_result r = run_program({CORVANIS_BIN, "-x"}, "", dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("flag provided but not defined: -x\nUsage of "));
    // The complaint is about -c, so the option before it was accepted, with two dashes and its
    // value after an equals sign.
    r = run_program({CORVANIS_BIN, "--d=/", "-c"}, "", dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("flag needs an argument: -c\nUsage of "));
    r = run_program({CORVANIS_BIN, "-help"}, "", dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.err.starts_with("Usage of "));
    // Checked once for the three runs: options are refused before a first run would create its
    // configuration file.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Program, FirstRunLeadsThroughTheQuestionsToAConnectedServer)
{
    ttsim::server srv;
    srv.add_account(ttsim::plain_account("bot", "secret"));
    ASSERT_TRUE(srv.start());
    temp_dir dir;
    pty_process p({CORVANIS_BIN}, dir.path());
    // Each step waits for a piece of text and then types its answer; an empty answer marks text
    // that is merely shown. The order is that of the dialogue, so a new question needs its row in
    // the right place.
    const struct {
        const char* question;
        std::string answer;
    } steps[] = {
        {"Creating configuration file config.xml", ""},
        {"Do you wish to set the global nickname?", "no"},
        {"display timestamps", "no"},
        {"servers when the program starts?", "yes"},
        {"when the connection is lost?", "no"},
        {"when you are kicked?", "no"},
        {"default automatic user subscriptions?", "no"},
        {"extended connection information", "no"},
        {"status updates", "no"},
        {"subscription updates", "no"},
        {"server events for a server that isn't active?", "no"},
        {"hear a beep", "no"},
        {"log server events in a log file?", "no"},
        {"default options on server creation", "yes"},
        {"There are currently no configured servers, and at least one is required.", ""},
        {"Enter the display name", "Home"},
        {"display name to be Home?", "yes"},
        {"Enter the server's hostname.", "127.0.0.1"},
        {"Enter the servers TCP port.", std::to_string(srv.port())},
        {"Test connection successful.", ""},
        {"Enter the account username.", "bot"},
        {"Enter the account password.", "secret"},
        {"Is this correct?", "yes"},
    };
    // Keys typed before the hidden read has switched echo off would be echoed by the terminal, as
    // they would for a person typing ahead: the password waits until it is off.
    auto echo_off = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        termios t{};
        while (tcgetattr(p.master(), &t) == 0 && (t.c_lflag & ECHO)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    };
    for (const auto& st : steps) {
        ASSERT_TRUE(p.wait_for(st.question)) << st.question << "\nscreen:\n" << p.screen();
        // The password step is recognized by its answer, so no other row may use the same text.
        if (st.answer == "secret") {
            ASSERT_TRUE(echo_off()) << "the password question never hid the input";
        }
        if (!st.answer.empty())
            p.type(st.answer + "\r");
    }
    // Taken from the defaults just given: connected at start.
    ASSERT_TRUE(p.wait_for("Connected.")) << p.screen();
    ASSERT_TRUE(p.wait_for("Logged in.")) << p.screen(); // not the active server: no summary
    ASSERT_TRUE(srv.wait_login("bot", std::chrono::seconds(30)));
    ASSERT_TRUE(p.wait_for("> "));
    p.type("quit\r");
    ASSERT_TRUE(p.wait_for("Shutdown complete.\n")) << p.screen();
    EXPECT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(p.screen().find("secret"), std::string::npos) << "the password was shown";
    struct stat st {};
    ASSERT_EQ(stat((dir.path() + "/config.xml").c_str(), &st), 0);
    // The mask drops the file type bits. Mode 0600 lets the owner alone read and write the file,
    // which holds the password.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(dir.path() + "/config.xml");
    std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(xml.find("<name>Home</name>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<autoConnectOnStart>true</autoConnectOnStart>"), std::string::npos) << xml;
}

TEST(Program, AbortedFirstRunDeletesTheFileAndEndsWithOne)
{
    temp_dir dir;
    // Both runs share the folder, so the second is a first run again only because the first one
    // deleted its file.
    for (const char* input : {"no\nabort\n", "yes\n"}) { // an abort, and the end of input
        SCOPED_TRACE(input);
        run_result r = run_program({CORVANIS_BIN}, input, dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("Creating configuration file config.xml"), std::string::npos) << r.out;
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/config.xml"));
    }
}

TEST_F(program, WarnsOfAConfigurationOthersCanReadAndLeavesNoCoreDump)
{
    // The fixture's file gets its mode from the umask: with 022 it is 0644, which others can read.
    // Under a umask such as 077 the warning would not be due.
    ASSERT_TRUE(p.wait_for("config.xml can be read by other users and holds passwords; consider chmod 600 config.xml"));
    ASSERT_TRUE(p.wait_for(kNotConnected));
    // Has to be read while the program runs, since the entry under /proc goes away with the
    // process.
    std::ifstream limits("/proc/" + std::to_string(p.pid()) + "/limits");
    std::string line, core;
    while (std::getline(limits, line))
        if (line.starts_with("Max core file size"))
            core = line;
    // The label itself contains blanks, so it is cut off before the columns are split. Without the
    // line, core is empty and substr throws, which fails the test.
    std::istringstream fields(core.substr(std::string("Max core file size").size()));
    std::string soft, hard;
    fields >> soft >> hard;
    EXPECT_EQ(soft, "0") << core;
    // With the hard limit at 0 too, an unprivileged process can't raise the soft one again.
    EXPECT_EQ(hard, "0") << core;
    p.type("quit\r");
    EXPECT_EQ(p.wait_exit(), 0);
}
