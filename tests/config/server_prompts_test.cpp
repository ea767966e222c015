// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/server_prompts.h"

#include <chrono>

#include <gtest/gtest.h>

#include "commands/select_fixture.h"
#include "config/prompts.h"
#include "support/scripted_console.h"
#include "support/tls_front.h"
#include "ttsim.h"
#include "util/tasks.h"

using namespace std::chrono_literals;

namespace {

// The tests compare whole messages, line breaks included, so a change in a prompt's wording has to
// be made here too.
const std::string name_q = "Enter the display name for the server. This will be used when displaying logged events, and "
                           "if the server is inactive, to set the server to be the active server, or select the server "
                           "in certain commands.\r\nEnter abort to cancel.";
const std::string host_q = "Enter the server's hostname.\r\nEnter abort to cancel.";
const std::string port_q = "Enter the servers TCP port.\r\nEnter abort to cancel.";
const std::string user_q = "Enter the account username. Press enter for no account.\r\nEnter abort to cancel.";
const std::string pass_q = "Enter the account password. Press enter for none.\r\nEnter abort to cancel.";
// A label longer than 63 bytes is refused before any name server is asked.
const std::string unresolvable = std::string(64, 'x') + ".invalid";

// Builds the full text of a yes/no question. Most callers end q with its own line break; where q
// has none, the choices follow directly, so "Do you wish to continue?" becomes "\r\nDo you wish to
// continue?Enter yes, no, or abort to cancel."
std::string confirm(const std::string& q) { return "\r\n" + q + "Enter yes, no, or abort to cancel."; }

// Counts the reads made without echo.
struct prompt_console : scripted_console {
    using scripted_console::scripted_console;
    // Hands the read on to read_line, so a hidden answer comes from the same script as the visible
    // ones and a password must stand at its own place in the answer list.
    read_result read_hidden() override
    {
        ++hidden;
        return read_line();
    }
    int hidden = 0;
};

// Each of `want` appears among the messages, in this order.
void expect_in_order(const std::vector<std::string>& out, const std::vector<std::string>& want)
{
    // Index of the next wanted message, and so also the number found. One pass is enough: with
    // messages A, X, B and wanted A, B it goes 0, 1, 1, 2. Extra messages in between are ignored,
    // one message satisfies at most one entry, and an empty want list passes whatever was printed.
    size_t at = 0;
    for (const auto& m : out)
        if (at < want.size() && m == want[at])
            ++at;
    // The whole output goes into the failure text, so that a missing message can be compared with
    // what was printed instead.
    std::string screen;
    for (const auto& m : out)
        screen += m + "\n---\n";
    EXPECT_EQ(at, want.size()) << "missing: " << (at < want.size() ? want[at] : "") << "\nscreen:\n" << screen;
}

// Fixture that adds a running local server with one account, bot with password secret, to the
// configuration fixture. The prompts make real test connections to it. Tests that need a second
// location start another server of their own.
struct ServerPrompts : seltest::with_config {
    ttsim::server srv;

    void SetUp() override
    {
        // The base goes first, since the helpers and tests here work on the configuration c it
        // provides. A failed start of srv is fatal, and googletest then skips the test body but
        // still calls TearDown.
        with_config::SetUp();
        srv.add_account(ttsim::plain_account("bot", "secret"));
        ASSERT_TRUE(srv.start());
    }
    void TearDown() override
    {
        // Readers have to be told to stop before the wait below, or one with automatic
        // reconnection could keep running. This reaches the servers in the configuration; those a
        // test makes with make_shared are not in that list.
        for (const auto& s : c->Servers_read())
            s->Shutdown();
        // A non-fatal check with a time limit: a stuck reader fails the test after 30 seconds
        // instead of hanging it, and the base TearDown still runs.
        EXPECT_TRUE(wg.wait_for(30s)) << "a reader did not end";
        with_config::TearDown();
    }
    // Text, because both the scripted answers and the stored port are strings.
    std::string port() const { return std::to_string(srv.port()); }
    // Puts a server with the given address into the configuration, where the checks for duplicate
    // names and locations can see it. The address is set directly, so none of the prompts' checks
    // apply and nothing is tested here.
    server_ptr add(const std::string& name, const std::string& host, const std::string& port)
    {
        server_ptr s = add_server(name);
        s->Host_set(host);
        s->Tcpport_set(port);
        return s;
    }
    // The nickname and automatic-subscription prompts arrive separately; until they do, a whole
    // series cannot run.
    bool series_available()
    {
        // The prompt functions take no console argument, so a scripted one has to exist before
        // they are called. This one has no answers to give.
        scripted_console quiet;
        // The probe gets a pointer to the configuration so that it can read the defaults, but it
        // is not added to the server list, which the tests expect to find empty.
        auto probe = std::make_shared<tt_server>();
        probe->Config_set(c.get());
        // The old value is put back before returning, because some tests rely on UseDefaults being
        // as the fixture left it.
        bool was = c->UseDefaults_read();
        c->UseDefaults_set(true);
        // The prompts return true for an abort, hence the negations. With defaults on, both are
        // expected to finish without a question; if the first aborts, the second is not called.
        bool ok = !Server_prompt_nickname(probe, false) && !Server_prompt_autosubscriptions(probe, false);
        c->UseDefaults_set(was);
        return ok;
    }
};

TEST_F(ServerPrompts, NewServerWithDefaultsAsksOnlyNameAddressAndAccount)
{
    if (!series_available())
        GTEST_SKIP() << "the nickname and automatic-subscription prompts are not built yet";
    // The settings switched on here must turn up as "yes" in the summary below, and those left
    // alone, such as reconnecting on disconnect, as "no". A default copied to the wrong field
    // therefore shows.
    c->UseDefaults_set(true);
    c->AutoConnectOnStart_set(true);
    c->AutoConnectOnKick_set(true);
    c->DisplayStatusUpdates_set(true);
    c->BeepOnCriticalEvents_set(true);
    c->AutoSubscriptions_set(3);
    // LogEventsAccount is only copied when logging is on by default.
    c->LogEventsAccount_set(true);
    // In order: the name and its confirmation, host, port, account name, password, and the yes to
    // the final summary. The other settings come from the defaults and take no answer.
    prompt_console con({"Home", "y", "127.0.0.1", port(), "bot", "secret", "y"});
    // False means that the series ran to its end; true would mean that the operator aborted.
    EXPECT_FALSE(Server_add_prompt(*c));
    auto servers = c->Servers_read();
    // Fatal on failure, because the next line indexes the list.
    ASSERT_EQ(servers.size(), 1u);
    server_ptr s = servers[0];
    // No nickname was entered, yet the summary shows bot, the same as the account name. The
    // password appears as eight asterisks although "secret" has six letters, so its length is not
    // given away. The subscription text is taken from the server itself; its value is checked
    // separately below.
    const std::string info = "Name: Home\r\nHost: 127.0.0.1\r\nTCP port: " + port() +
                             "\r\nNickname: bot\r\nUsername: bot\r\nPassword: ********\r\nAutomatically connect on start: yes\r\n"
                             "Automatically reconnect on disconnect: no\r\nAutomatically reconnect when kicked: yes\r\n"
                             "Current automatic local subscriptions: " +
                             s->AutoSubscriptions_read_str() +
                             "\r\nDisplay extended connection info: no\r\nDisplay status updates: yes\r\n"
                             "Display subscription updates: no\r\nDisplay server events if inactive: no\r\n"
                             "Beep on critical server events: yes\r\nLog server events: no\r\n";
    // Compares the complete output, so one question too many fails as well. The other tests use
    // expect_in_order, which would let that pass.
    EXPECT_EQ(con.out, (std::vector<std::string>{
                           name_q, confirm("Do you wish the server's display name to be Home?\r\n"), host_q, port_q,
                           "Attempting test connection.", "Test connection successful.", user_q, pass_q,
                           confirm("You have entered the following information for this server.\r\n" + info +
                                   "Is this correct?\r\n")}));
    EXPECT_EQ(con.hidden, 1);
    EXPECT_EQ(s->AccountPassword_read(), "secret");
    EXPECT_EQ(s->AutoSubscriptions_read(), 3);
    EXPECT_FALSE(s->LogEventsAccount_read());
    // The test connection was closed again, and adding the server does not connect it, even with
    // automatic connection on start switched on.
    EXPECT_FALSE(s->connected());
    // The test calls no save function, so finding the name on disk shows that the prompt itself
    // wrote the configuration.
    EXPECT_NE(cfgtest::read_file("config.xml").find("<name>Home</name>"), std::string::npos);
}

TEST_F(ServerPrompts, NewServerWithoutDefaultsAsksEverySettingInOrder)
{
    if (!series_available())
        GTEST_SKIP() << "the nickname and automatic-subscription prompts are not built yet";
    // UseDefaults is left as the fixture set it, so the settings are asked for one by one. The yes
    // and no answers are mixed so that the flags compared at the end reveal a question stored in
    // the wrong field.
    prompt_console con({"Home", "y", "127.0.0.1", port(), "", "",
                        "n",                          // automatic subscriptions
                        "y", "n", "y",                // automatic connection
                        "n", "y", "n", "y", "y",      // events
                        "y", "y",                     // logging
                        "y"});
    EXPECT_FALSE(Server_add_prompt(*c));
    // The first question has no line break of its own, unlike the others, and its expected text
    // reflects that.
    expect_in_order(
        con.out,
        {confirm("Would you like to set automatic subscriptions for users that log in to this server?"),
         confirm("Would you like to automatically connect to the server when the program starts?\r\n"),
         confirm("Would you like to automatically reconnect to the server when the connection is lost?\r\n"),
         confirm("Would you like to automatically reconnect to the server when you are kicked?\r\n"),
         confirm("Would you like to display extended connection information from the users, such as their IP "
                 "address, user id, client name and version, etc?\r\n"),
         confirm("Would you like to receive status updates from the users on the server?\r\n"),
         confirm("Would you like to receive subscription updates from the users on the server?\r\n"),
         confirm("Would you like to display the server events if the server is not selected as the active server?\r\n"),
         // The BEL reaches the terminal as itself, so the question beeps.
         confirm("\aWould you like to hear a beep on critical events like the one just sent to the console window?\r\n"),
         confirm("Would you like to log the server events in a log file?\r\n"),
         confirm("Would you like to log each event from a particular user in their own log file matching their "
                 "username on the server?\r\n")});
    // at() throws on an empty list, which googletest reports as a failure of this test, where []
    // would be undefined behaviour.
    server_ptr s = c->Servers_read().at(0);
    // The flags stand in the order of the questions, so they match the answers from automatic
    // connection on: y n y, then n y n y y, then y y for logging.
    EXPECT_EQ((std::vector<bool>{s->AutoConnectOnStart_read(), s->AutoConnectOnDisconnect_read(),
                                 s->AutoConnectOnKick_read(), s->DisplayExtendedConnInfo_read(),
                                 s->DisplayStatusUpdates_read(), s->DisplaySubscriptionUpdates_read(),
                                 s->DisplayEvents_read(), s->BeepOnCriticalEvents_read(), s->LogEvents_read(),
                                 s->LogEventsAccount_read()}),
              (std::vector<bool>{true, false, true, false, true, false, true, true, true, true}));
    EXPECT_EQ(s->AccountName_read(), "");
}

TEST_F(ServerPrompts, NotCorrectAsksAgainWithChangeQuestionsAndNeverShowsThePassword)
{
    if (!series_available())
        GTEST_SKIP() << "the nickname and automatic-subscription prompts are not built yet";
    c->UseDefaults_set(true);
    // The seventh answer, "n", rejects the summary and starts a second round on the same server.
    // UseDefaults is still on, but it spares questions only in the first round: now the nickname,
    // subscriptions, connection, event and logging settings are all asked, and the channel as
    // well. Logging takes one answer, since a "no" drops the per-account question.
    prompt_console con({"Home", "y", "127.0.0.1", port(), "bot", "secret", "n",
                        // the second round: rename, keep the address and the account name, new password
                        "y", "Office", "y", "n", "n", "n", "y", "other",
                        "",                       // nickname
                        "n",                      // automatic subscriptions
                        "n", "n", "n",            // automatic connection
                        "n", "n", "n", "n", "n",  // events
                        "n",                      // logging
                        "Lobby", "chanpass",      // the channel to join at login, its password hidden
                        "y"});
    EXPECT_FALSE(Server_add_prompt(*c));
    expect_in_order(con.out,
                    {confirm("The servers display name is currently Home. Would you like to change it?\r\n"), name_q,
                     confirm("Would you like to change the server's display name from Home to Office?\r\n"),
                     confirm("The current hostname is 127.0.0.1. Would you like to change it?\r\n"),
                     confirm("The servers current TCP port is " + port() + ". Would you like to change it?\r\n"),
                     confirm("The current username is bot. Would you like to change it?\r\n"),
                     confirm("A password is currently set. Would you like to change it?\r\n"), pass_q});
    server_ptr s = c->Servers_read().at(0);
    EXPECT_EQ(s->DisplayName_read(), "Office");
    EXPECT_EQ(s->AccountName_read(), "bot");
    EXPECT_EQ(s->AccountPassword_read(), "other");
    // Typed as "Lobby" and stored with a slash at both ends.
    EXPECT_EQ(s->JoinChannel_read(), "/Lobby/");
    EXPECT_EQ(s->JoinChannelPassword_read(), "chanpass");
    // One hidden read for each of "secret", "other" and "chanpass".
    EXPECT_EQ(con.hidden, 3);
    // These searches cover question wording too, so a prompt that happened to contain "other"
    // would fail the test without any password being shown.
    EXPECT_EQ(con.screen().find("secret"), std::string::npos);
    EXPECT_EQ(con.screen().find("other"), std::string::npos);
    EXPECT_EQ(con.screen().find("chanpass"), std::string::npos);
    EXPECT_NE(con.screen().find("Channel to join at login: /Lobby/\r\nChannel password: ********\r\n"),
              std::string::npos);
    // Unchanged address: tested once, in the first round. The server may take that connection in
    // only after the prompt has closed it.
    ASSERT_TRUE(srv.wait_connection(30s, 0));
    // One entry for the single test connection; testing again in the second round would have left
    // a second one.
    EXPECT_EQ(srv.users().size(), 1u);
}

TEST_F(ServerPrompts, DisplayNameMustBeNewAndUniqueIgnoringCase)
{
    // The name the cases collide with. No connection is made in this test, so the port numbers are
    // arbitrary.
    add("Home", "127.0.0.1", "1");
    // In the first case the given "home" and the typed "HOME" both clash with Home, the empty
    // answer is refused, "Office" is turned down at the confirmation and "Lab" is accepted.
    // Without changeprompt, a valid name given beforehand passes with no question; with it, the
    // operator is first asked whether to change it.
    struct {
        std::string start;
        bool changeprompt;
        std::vector<std::string> answers;
        std::vector<std::string> messages; // in order
        std::string name;
        bool aborted;
    } cases[] = {
        // A name given beforehand that another server has.
        {"home", false, {"HOME", "", "Office", "n", "Lab", "y"},
         {"Error: A server with the name home already exists.", name_q, "Error: A server with the name HOME already exists.",
          "Empty value not accepted.", confirm("Do you wish the server's display name to be Office?\r\n"),
          confirm("Do you wish the server's display name to be Lab?\r\n")},
         "Lab", false},
        {"Mine", false, {}, {}, "Mine", false},
        {"Mine", true, {"n"}, {}, "Mine", false},
        {"Mine", true, {"y", "Mine"}, {"Display name unchanged."}, "Mine", false},
        {"Mine", true, {"y", "abort"}, {"Aborted."}, "Mine", true},
    };
    for (const auto& t : cases) {
        server_ptr s = add(t.start, "127.0.0.1", "2");
        prompt_console con(t.answers);
        EXPECT_EQ(Server_prompt_displayname(s, t.changeprompt), t.aborted) << t.start;
        expect_in_order(con.out, t.messages);
        EXPECT_EQ(s->DisplayName_read(), t.name);
        // The cases share one configuration, and several start as "Mine". A server left behind
        // would make the next one a duplicate.
        c->Server_remove(s);
    }
}

TEST_F(ServerPrompts, PortMustBeANumberFrom1To65535AndIsStoredAsTyped)
{
    // A refused port leads back to the start of the prompt: straight to the port question without
    // changeprompt, but to the change question with it, which is why "y" comes before each of
    // "-1", "+1" and "1". The 23-digit number is too large for a 64-bit integer and must be
    // refused, not wrapped round to something in range. "010333" keeps its leading zero.
    struct {
        std::string start;
        bool changeprompt;
        std::vector<std::string> answers;
        std::vector<std::string> messages;
        std::string port;
        bool changed, aborted;
    } cases[] = {
        {"70000", false, {"abc", "0", "", "010333"},
         {"Invalid port number: 70000.", port_q, "Invalid port number: abc.", "Invalid port number: 0.",
          "Invalid port number: .", port_q},
         "010333", true, false},
        {"10x", false, {"99999999999999999999999", "65535"},
         {"Invalid port number: 10x.", "Invalid port number: 99999999999999999999999."}, "65535", true, false},
        {"10333", false, {}, {}, "10333", true, false}, // given beforehand: still to be tested
        {"10333", true, {"n"}, {}, "10333", false, false},
        {"10333", true, {"y", "10333"}, {"The two port numbers are identical. Value unchanged."}, "10333", false, false},
        {"10333", true, {"y", "-1", "y", "+1", "y", "1"}, {"Invalid port number: -1.", "Invalid port number: +1."}, "1",
         true, false},
        {"10333", true, {"y", "abort"}, {"Aborted."}, "10333", false, true},
    };
    for (const auto& t : cases) {
        // Not added to the configuration: the port prompt needs nothing but the server itself.
        auto s = std::make_shared<tt_server>();
        s->Tcpport_set(t.start);
        prompt_console con(t.answers);
        // Two separate results: changed says that the address has to be tested, aborted that the
        // operator gave up. Keeping the old value gives false for both.
        prompt_change r = Server_prompt_port(s, t.changeprompt);
        expect_in_order(con.out, t.messages);
        EXPECT_EQ(s->Tcpport_read(), t.port) << t.start;
        EXPECT_EQ(r.changed, t.changed) << t.start;
        EXPECT_EQ(r.aborted, t.aborted) << t.start;
    }
}

TEST_F(ServerPrompts, UnresolvableHostIsKeptOnlyWhenTheOperatorWantsTo)
{
    // Only the beginning of the message. What follows the last colon is the resolver's own error
    // text, which differs between systems, so it is matched with starts_with.
    const std::string failed = "Error: inicial hostname resolution failed. You will be unable to connect to the "
                               "server.\r\nError: lookup " + unresolvable + ": ";
    const std::string change = confirm("The current hostname is 127.0.0.1. Would you like to change it?\r\n");
    // After the failed lookup, "y" keeps the name, "n" brings back the change question with the
    // old host still in place, and "abort" ends the prompt with the old host. In the last case an
    // empty answer is refused and retyping the same host counts as no change.
    struct {
        std::vector<std::string> answers;
        std::string host;
        bool changed, aborted;
        std::vector<std::string> messages;
    } cases[] = {
        {{"y", unresolvable, "y"}, unresolvable, true, false, {change, host_q}},
        {{"y", unresolvable, "n", "n"}, "127.0.0.1", false, false, {change, host_q, confirm("Do you wish to continue?"), change}},
        {{"y", unresolvable, "abort"}, "127.0.0.1", false, true, {change, host_q, "Aborted."}},
        {{"y", "", "y", "127.0.0.1"}, "127.0.0.1", false, false,
         {"Empty value not accepted.", change, "The two hostnames are identical. Value unchanged."}},
    };
    for (const auto& t : cases) {
        auto s = std::make_shared<tt_server>();
        s->Host_set("127.0.0.1");
        prompt_console con(t.answers);
        prompt_change r = Server_prompt_host(s, true);
        expect_in_order(con.out, t.messages);
        bool reported = false;
        for (const auto& m : con.out)
            reported |= m.starts_with(failed);
        // The lookup error is expected exactly when the second answer was the unresolvable name;
        // the size check guards that index.
        EXPECT_EQ(reported, t.answers.size() > 2 && t.answers[1] == unresolvable);
        EXPECT_EQ(s->Host_read(), t.host);
        EXPECT_EQ(r.changed, t.changed);
        EXPECT_EQ(r.aborted, t.aborted);
    }
}

// Here srv is the new location and old_srv the one the server is logged in to when the prompt
// begins.
TEST_F(ServerPrompts, ChangedPortIsTestedAtTheNewLocationAndLeavesTheServerDisconnected)
{
    ttsim::server old_srv;
    old_srv.add_account(ttsim::plain_account("bot", "secret"));
    ASSERT_TRUE(old_srv.start());
    server_ptr s = add("Home", "127.0.0.1", std::to_string(old_srv.port()));
    s->AccountName_set("bot");
    s->AccountPassword_set("secret");
    s->AutoConnectOnDisconnect_set(true); // a reader that would reconnect on its own
    // Keep the host, change the port, new port.
    prompt_console con({"n", "y", port()});
    s->Startup(true);
    // The login has to be complete before the prompt runs, so that there is a live connection for
    // it to close.
    ASSERT_TRUE(old_srv.wait_login("bot", 30s));
    EXPECT_FALSE(Server_prompt_conn_info(s, true));
    expect_in_order(con.out, {"Disconnecting.", "Attempting test connection.", "Test connection successful."});
    // Waits, because the server may register the connection a little after the prompt has already
    // closed it.
    EXPECT_TRUE(srv.wait_connection(30s));
    // Still the one login from before: the reader did not use its automatic reconnection when the
    // prompt disconnected it.
    EXPECT_EQ(old_srv.users().size(), 1u);
    EXPECT_EQ(s->Tcpport_read(), port());
    EXPECT_FALSE(s->connected());
    EXPECT_FALSE(s->Reader_running());
}

TEST_F(ServerPrompts, LocationOfAnotherServerOrAFailedTestBringsTheOldAddressBack)
{
    server_ptr other = add("Other", "127.0.0.1", port());
    // resolve returns an empty string on success, so Other has a looked-up address before a second
    // server is pointed at the same place.
    ASSERT_EQ(other->resolve(), "");
    // Starting a server and stopping it again yields a port number that was just free to use and
    // on which this test no longer listens, so connecting there should fail.
    ttsim::server closed;
    ASSERT_TRUE(closed.start());
    const std::string dead = std::to_string(closed.port());
    closed.stop();
    server_ptr s = add("Mine", "127.0.0.1", "1");
    const std::string failed = "Warning: failed to connect to server. The server may be temporarily unavailable.\r\nError: ";
    // All three keep the host and change the port. The first is refused as a duplicate and the
    // change questions return, answered "n", "n". In the second the test fails, "n" declines the
    // new address, and the same two questions follow. In the third "y" keeps the address despite
    // the failed test.
    struct {
        std::vector<std::string> answers;
        std::string message, port;
    } cases[] = {
        {{"n", "y", port(), "n", "n"}, "A server already exists to connect to the same location provided.", "1"},
        {{"n", "y", dead, "n", "n", "n"}, failed, "1"},
        {{"n", "y", dead, "y"}, failed, dead},
    };
    for (const auto& t : cases) {
        // The cases share one server, so its port is set back before each.
        s->Tcpport_set("1");
        prompt_console con(t.answers);
        EXPECT_FALSE(Server_prompt_conn_info(s, true));
        bool seen = false;
        for (const auto& m : con.out)
            seen |= m.starts_with(t.message);
        EXPECT_TRUE(seen) << t.message;
        EXPECT_EQ(s->Tcpport_read(), t.port);
        EXPECT_EQ(s->Host_read(), "127.0.0.1");
        EXPECT_FALSE(s->connected());
        EXPECT_EQ(con.reads, static_cast<int>(t.answers.size())); // asked again after the refusal
    }
}

TEST_F(ServerPrompts, SilentServerMayBeMadeEncryptedAndItsCertificateTrusted)
{
    tls_front front;
    std::string err;
    // The front accepts TLS connections on its own port and stands before srv, so a plain test
    // connection to front.port fails and leads to the question about encryption.
    ASSERT_TRUE(front.start(srv.port(), err)) << err;
    const std::string fp_text = "Its SHA-256 fingerprint is " + front.cert.fingerprint + ".";
    const std::string encrypted_q = confirm("Is this server encrypted?\r\n");
    const std::string trust_q =
        confirm("Do you trust this certificate, and wish to save its fingerprint for this server?\r\n");
    // A "yes" to encryption starts a second test, which obtains the certificate. Trusting it saves
    // the fingerprint and starts a third test, which succeeds. Refusing it takes three more "n"
    // answers: one declines the failing address, two leave host and port alone. The encryption
    // setting and fingerprint are then as they were before.
    const struct {
        const char* what;
        std::vector<std::string> answers;
        bool encrypted;
        std::string fingerprint;
        bool aborted;
    } cases[] = {
        {"trusted", {"n", "y", front.port, "y", "y"}, true, front.cert.fingerprint, false},
        {"not trusted, then given up", {"n", "y", front.port, "y", "n", "n", "n", "n"}, false, "", false},
        {"aborted at the question", {"n", "y", front.port, "abort"}, false, "", true},
    };
    // This c hides the fixture's configuration pointer inside the loop; add still uses the
    // fixture's.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The servers stay in the configuration from case to case, so the case name is used to
        // keep their names distinct.
        server_ptr s = add(std::string("Safe ") + c.what, "127.0.0.1", "1");
        prompt_console con(c.answers);
        EXPECT_EQ(Server_prompt_conn_info(s, true), c.aborted);
        expect_in_order(con.out, c.aborted ? std::vector<std::string>{"Attempting test connection.", encrypted_q}
                                           : std::vector<std::string>{"Attempting test connection.", encrypted_q,
                                                                      "Attempting test connection."});
        bool fp_shown = false;
        for (const auto& m : con.out)
            fp_shown |= m.find(fp_text) != std::string::npos;
        // The fingerprint is known only once an encrypted test has been made, which an abort at
        // the encryption question prevents.
        EXPECT_EQ(fp_shown, !c.aborted);
        if (c.encrypted)
            expect_in_order(con.out, {trust_q, "Attempting test connection.", "Test connection successful."});
        EXPECT_EQ(s->Encrypted_read(), c.encrypted);
        EXPECT_EQ(s->Fingerprint_read(), c.fingerprint);
        EXPECT_FALSE(s->connected());
    }
    // A zero timeout is enough, as the prompts have all returned by now. The test connections
    // passed through the front to srv without using the account.
    EXPECT_FALSE(srv.wait_login("bot", 0s)) << "a test connection logged in";
}

TEST_F(ServerPrompts, AbortKeepsTheAnswersAlreadyGiven)
{
    server_ptr s = add("Home", "127.0.0.1", "1");
    s->AccountName_set("old");
    {
        // The abort comes at the hostname question, after the new name was confirmed, so the name
        // has changed and the address has not.
        prompt_console con({"y", "Office", "y", "abort"});
        EXPECT_TRUE(Server_modify_prompt(s, true));
        EXPECT_EQ(s->DisplayName_read(), "Office");
        EXPECT_EQ(s->Host_read(), "127.0.0.1");
    }
    {
        // The new account name is stored before the password question, so an abort there leaves
        // the new name with the old password.
        prompt_console con({"y", "new", "abort"});
        s->AccountPassword_set("pw");
        EXPECT_TRUE(Server_prompt_account_info(s, true));
        EXPECT_EQ(s->AccountName_read(), "new");
        EXPECT_EQ(s->AccountPassword_read(), "pw");
    }
    {
        // Logging on, then abort at the per-account question: logging stays on.
        prompt_console con({"y", "abort"});
        EXPECT_TRUE(Server_prompt_log_info(s, true));
        EXPECT_TRUE(s->LogEvents_read());
    }
    {
        // A new server is only added once every question is answered.
        prompt_console con({"Lab", "y", "abort"});
        EXPECT_TRUE(Server_add_prompt(*c));
        // The one server is the one added at the top of the test, since renamed to Office.
        EXPECT_EQ(c->Servers_read().size(), 1u);
    }
}

} // namespace

TEST_F(ServerPrompts, ChannelToJoinAtLoginAndItsHiddenPassword)
{
    const std::string path_q = "Enter the path of the channel to join at every login, such as /Lobby/. Press enter "
                               "for none.\r\nEnter abort to cancel.";
    const std::string change_q =
        confirm("The channel to join at login is currently /Lobby/. Would you like to change it?\r\n");
    // With no channel set, the path is asked at once, even with changeprompt true. An empty path
    // also clears the password, without a hidden read. A path is stored before its password is
    // asked for, so "/away/" survives the abort.
    struct {
        const char* what;
        std::string path, password; // before
        std::vector<std::string> answers;
        std::vector<std::string> messages; // in order
        std::string path_after, password_after;
        bool aborted;
        int hidden;
    } cases[] = {
        {"set, the path completed", "", "", {"Lobby/Games", "pw"}, {path_q}, "/Lobby/Games/", "pw", false, 1},
        {"kept", "/Lobby/", "pw", {"n"}, {change_q}, "/Lobby/", "pw", false, 0},
        {"same password", "/Lobby/", "pw", {"y", "/Lobby/", "pw"},
         {change_q, path_q, "The channel passwords are identical. Value unchanged."}, "/Lobby/", "pw", false, 1},
        {"removed with its password", "/Lobby/", "pw", {"y", ""}, {change_q, path_q}, "", "", false, 0},
        {"aborted at the password", "", "", {"/away/", "abort"}, {"Aborted."}, "/away/", "", true, 1},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        server_ptr s = add(std::string("Join ") + t.what, "127.0.0.1", "1");
        s->JoinChannel_set(t.path);
        s->JoinChannelPassword_set(t.password);
        prompt_console con(t.answers);
        EXPECT_EQ(Server_prompt_joinchannel(s, true), t.aborted);
        expect_in_order(con.out, t.messages);
        EXPECT_EQ(s->JoinChannel_read(), t.path_after);
        EXPECT_EQ(s->JoinChannelPassword_read(), t.password_after);
        EXPECT_EQ(con.hidden, t.hidden);
        EXPECT_EQ(con.screen().find("pw"), std::string::npos) << "a channel password was shown";
    }
    // A new server is set up as before: nothing is asked.
    server_ptr s = add("Join new", "127.0.0.1", "1");
    // The type is spelled out because a bare {} could also stand for a default-constructed
    // console.
    prompt_console con(std::vector<std::string>{});
    EXPECT_FALSE(Server_prompt_joinchannel(s, false));
    EXPECT_EQ(con.reads, 0);
}
