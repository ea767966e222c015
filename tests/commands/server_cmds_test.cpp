// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/server_cmds.h"

#include "commands/table.h"
#include "console/registry.h"
#include "select_fixture.h"
#include "support/scripted_console.h"

using cfgtest::read_file;
using cfgtest::write_file;

namespace {

// The text is not what a save would write for these servers, so any save makes the file differ
// from it.
const std::string kSentinel = "<config>untouched</config>";

class ServerCommands : public seltest::with_config {
protected:
    void SetUp() override
    {
        with_config::SetUp();
        // The command registry outlives a single test, so it is filled only while still empty.
        if (commands.Names().empty())
            commands_register(commands);
    }

    // The configuration file was written since the sentinel was put in its place.
    bool saved() { return read_file("config.xml") != kSentinel; }
    // Call this right before the command under test, since saved() compares with the sentinel and
    // would report earlier writes too. Both steps are needed: the file gets the text, and the
    // configuration is told that this is what the disk holds.
    void forget_saves()
    {
        write_file("config.xml", kSentinel);
        c->Disk_set(kSentinel); // as if loaded: no other program's version to keep
    }
    // No active server reads as "", which lets a table row hold the expected state in one string.
    std::string active_name() { return c->Server_active_read() ? c->Server_active_read()->DisplayName_read() : ""; }
};

} // namespace

TEST_F(ServerCommands, AreRegisteredWithTheirHelp)
{
    EXPECT_TRUE(commands.Has("active"));
    EXPECT_TRUE(commands.Has("debug"));
    EXPECT_TRUE(commands.HasHelp("active"));
}

TEST_F(ServerCommands, ActiveByNameSetsSwitchesAndSaves)
{
    add_server("My Server");
    add_server("other");
    scripted_console con;

    cmd_active("nosuch");
    EXPECT_EQ(con.out.back(), "Unable to set the active server to nosuch. Server doesn't exist.");

    // The whole argument is one name: spaces and all, letter case ignored.
    forget_saves();
    cmd_active("my server");
    EXPECT_EQ(con.out.back(), "Active server set to My Server");
    EXPECT_NE(read_file("config.xml").find("<ActiveServer>My Server</ActiveServer>"), std::string::npos);

    forget_saves();
    // The name differs only in letter case from the server already active, so nothing changes and
    // the file must keep the sentinel.
    cmd_active("MY SERVER");
    EXPECT_EQ(con.out.back(), "Active server unchanged.");
    EXPECT_FALSE(saved());

    cmd_active("other");
    EXPECT_EQ(con.out.back(), "Active server switched from My Server to other");
    EXPECT_EQ(active_name(), "other");
    EXPECT_EQ(con.reads, 0);
}

TEST_F(ServerCommands, ActiveClearIsLowerCaseOnly)
{
    add_server("a");
    auto named_clear = add_server("Clear");
    scripted_console con;

    // A server called Clear exists, yet the lower-case word is taken as the instruction and does
    // not select it.
    cmd_active("clear");
    EXPECT_EQ(con.out.back(), "Active server already cleared.");

    // With a capital C it is a server's name.
    cmd_active("Clear");
    EXPECT_EQ(con.out.back(), "Active server set to Clear");
    EXPECT_EQ(c->Server_active_read(), named_clear);

    forget_saves();
    cmd_active("clear");
    EXPECT_EQ(con.out.back(), "Active server cleared.");
    EXPECT_EQ(c->Server_active_read(), nullptr);
    EXPECT_TRUE(saved());
    // The search is for the bare element name, so even an empty ActiveServer element left in the
    // file would fail.
    EXPECT_EQ(read_file("config.xml").find("ActiveServer"), std::string::npos);
}

TEST_F(ServerCommands, ActiveAloneClearsTheOnlyServerWithoutAQuestion)
{
    auto only = add_server("solo");
    // The only server is also the active one, so there is nothing to switch to and clearing needs
    // no question.
    c->Server_active_set(only);
    scripted_console con;
    cmd_active("");
    EXPECT_EQ(con.screen(), "Only one server available. Active server was solo. Active server cleared.\n");
    EXPECT_EQ(con.reads, 0);
    EXPECT_EQ(c->Server_active_read(), nullptr);
}

TEST_F(ServerCommands, ActiveWithoutAnActiveServerOffersTheMenu)
{
    add_server("a");
    add_server("b");
    {
        // The menu numbers the servers in the order they were added, so "2" is b.
        scripted_console con({"2"});
        cmd_active("");
        EXPECT_EQ(con.out.back(), "Active server set to b");
        EXPECT_EQ(active_name(), "b");
    }
    // The first block left b active; without this the next call would ask about clearing it and
    // not open the menu.
    c->Server_active_clear();
    {
        scripted_console con({"abort"});
        cmd_active("");
        EXPECT_EQ(con.out.back(), "Aborted.");
        EXPECT_EQ(c->Server_active_read(), nullptr);
    }
}

TEST_F(ServerCommands, ActiveQuestionFlow)
{
    struct row {
        const char* name;
        std::vector<std::string> answers;
        std::string last;   // the last message
        std::string active; // afterwards
    };
    // Up to three answers are read: clear the active server, switch to another one, and the choice
    // in the menu. The menu leaves out a, so b is 1 and c is 2, and "2" switches to c. An abort at
    // any of the three leaves a active.
    const row rows[] = {
        {"clear it", {"yes"}, "Active server cleared.", ""},
        {"keep it, no other", {"no", "no"}, "Canceled.", "a"},
        {"switch", {"n", "y", "2"}, "Active server changed from a to c", "c"},
        {"abort at the first question", {"abort"}, "Aborted.", "a"},
        {"abort at the second question", {"no", "abort"}, "Aborted.", "a"},
        {"abort in the menu", {"no", "yes", "abort"}, "Aborted.", "a"},
    };
    auto a = add_server("a");
    add_server("b");
    add_server("c");
    for (const row& r : rows) {
        // Rows may clear or switch the active server, so each one starts again from a.
        c->Server_active_set(a);
        scripted_console con(r.answers);
        cmd_active("");
        EXPECT_EQ(con.out.back(), r.last) << r.name;
        EXPECT_EQ(active_name(), r.active) << r.name;
        EXPECT_NE(con.screen().find("The currently active server is a. Do you wish to clear it?\r\n"), std::string::npos)
            << r.name;
    }
    // The menu leaves the active server out.
    c->Server_active_set(a);
    scripted_console con({"no", "yes", "abort"});
    cmd_active("");
    EXPECT_NE(con.screen().find("Please select a server.\r\n[1]: b\r\n[2]: c\r\n"), std::string::npos);
}

TEST_F(ServerCommands, ActiveSwitchWithOneOtherServerTakesItAutomatically)
{
    auto a = add_server("a");
    add_server("b");
    c->Server_active_set(a);
    // With a left out only b remains, so it is taken without a menu and two answers are enough.
    scripted_console con({"no", "yes"});
    cmd_active("");
    EXPECT_NE(con.screen().find("Only 1 server is available. Automatically selecting b\n"
                                "Active server changed from a to b\n"),
              std::string::npos)
        << con.screen();
}

TEST_F(ServerCommands, DebugSwitchesAndSavesOnlyOnChange)
{
    auto s = add_server("home");
    c->Server_active_set(s);
    struct row {
        std::string param;
        std::string said;
        bool debug_after;
        bool saves;
    };
    // The rows build on each other, as the server keeps its state between them. An empty parameter
    // toggles: the first row turns debugging on, the last turns it off. Words set a state, in any
    // letter case, and when it is already set nothing is saved.
    const row rows[] = {
        {"", "Debugging enabled.", true, true},
        {"ON", "Debugging already enabled.", true, false},
        {"enable", "Debugging already enabled.", true, false},
        {"off", "Debugging disabled.", false, true},
        {"Disable", "Debugging already disabled.", false, false},
        {"enable", "Debugging enabled.", true, true},
        {"", "Debugging disabled.", false, true},
    };
    for (const row& r : rows) {
        scripted_console con;
        // The sentinel is put back for each row, so that a save in an earlier row is not counted
        // for a later one.
        forget_saves();
        cmd_debug(r.param);
        EXPECT_EQ(con.screen(), r.said + "\n") << r.param;
        EXPECT_EQ(s->Debug_read(), r.debug_after) << r.param;
        EXPECT_EQ(saved(), r.saves) << r.param;
        if (r.saves) {
            // The file is searched only after a save, because otherwise it holds the sentinel and
            // no debug element. The element must read true exactly when debugging is now on.
            EXPECT_EQ(read_file("config.xml").find("<debug>true</debug>") != std::string::npos, r.debug_after)
                << r.param;
        }
    }
}

TEST_F(ServerCommands, DebugWithAnUnknownWordShowsTheHelp)
{
    auto s = add_server("home");
    c->Server_active_set(s);
    scripted_console con;
    forget_saves();
    cmd_debug("Maybe");
    // There are exactly two messages: the word as it was typed, capital included, and then the
    // help. An unknown word must neither toggle nor save.
    ASSERT_EQ(con.out.size(), 2u);
    EXPECT_EQ(con.out[0], "Unrecognized parameter: Maybe");
    EXPECT_EQ(con.out[1], commands.HelpText("debug"));
    EXPECT_FALSE(s->Debug_read());
    EXPECT_FALSE(saved());
}

TEST_F(ServerCommands, DebugChoosesTheServerFirst)
{
    scripted_console con;
    // The server is chosen before the parameter is acted on, so without servers even a valid "on"
    // ends here.
    cmd_debug("on");
    EXPECT_EQ(con.out.back(), "No servers available for selection. Please add a server before continuing.");

    auto only = add_server("solo");
    cmd_debug("on");
    EXPECT_EQ(con.out.back(), "Debugging enabled.");
    EXPECT_TRUE(only->Debug_read());
    EXPECT_EQ(c->Server_active_read(), nullptr) << "the server chosen is not made active";
}
