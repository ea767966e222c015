// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/tt_server.h"

#include <gtest/gtest.h>

#include "server/server_fixture.h"

namespace {

std::shared_ptr<tt_server> server(server_settings s, fake_owner* owner = nullptr) { return make_server(s, owner); }

} // namespace

// The first check compares the whole text, which fixes the order of the lines and their CR LF
// ends. The later ones change single settings on the same server and look only for the lines
// concerned, so each step builds on the settings left by the one before.
TEST(ServerInfo, LinesFollowTheSettings)
{
    fake_owner owner;
    owner.nick = "Global";
    server_settings s;
    s.DisplayName = "Home";
    s.Host = "tt.example";
    s.Tcpport = "10333";
    s.AccountName = "bot";
    s.AccountPassword = "correct horse battery staple";
    s.UseGlobalNickName = true;
    s.AutoConnectOnKick = true;
    // Three bits are set but only two names appear in the expected text: 0x40000 has none, which
    // the bare case further down relies on.
    s.AutoSubscriptions = 0x1 | 0x40000 | 0x100000;
    s.LogEvents = true;
    s.LogEventsAccount = true;
    auto srv = server(s, &owner);
    EXPECT_EQ(srv->Info_str(), "Name: Home\r\n"
                               "Host: tt.example\r\n"
                               "TCP port: 10333\r\n"
                               "Nickname: Global\r\n"
                               "Username: bot\r\n"
                               "Password: ********\r\n"
                               "Automatically connect on start: no\r\n"
                               "Automatically reconnect on disconnect: no\r\n"
                               "Automatically reconnect when kicked: yes\r\n"
                               "Current automatic local subscriptions: private messages, intercept audio\r\n"
                               "Display extended connection info: no\r\n"
                               "Display status updates: no\r\n"
                               "Display subscription updates: no\r\n"
                               "Display server events if inactive: no\r\n"
                               "Beep on critical server events: no\r\n"
                               "Log server events: yes\r\n"
                               "Log events per user account: yes\r\n");

    // Its own nickname wins; without one and without the global one, the account name is in use.
    srv->NickName_set("Own");
    EXPECT_NE(srv->Info_str().find("Nickname: Own\r\n"), std::string::npos);
    srv->NickName_set("");
    srv->UseGlobalNickName_set(false);
    EXPECT_NE(srv->Info_str().find("Nickname: bot\r\nUsername: bot\r\n"), std::string::npos);
    srv->AccountName_set("");
    EXPECT_EQ(srv->Info_str().find("Nickname"), std::string::npos);
    // Restored so that the password checks run with an account again.
    srv->AccountName_set("bot");

    // The mask says nothing of the password, not even its length.
    srv->AccountPassword_set("x");
    const std::string short_pw = srv->Info_str();
    EXPECT_NE(short_pw.find("Password: ********\r\n"), std::string::npos);
    // No other line ends in x, so a match here could only come from the password itself.
    EXPECT_EQ(short_pw.find("x\r\n"), std::string::npos);

    // No subscriptions with a name, no logging, no account: their lines go.
    srv->AutoSubscriptions_set(0x40000);
    // LogEventsAccount stays true, yet its line has to go, because it is shown only while events
    // are logged at all.
    srv->LogEvents_set(false);
    srv->AccountName_set("");
    srv->AccountPassword_set("");
    const std::string bare = srv->Info_str();
    for (const char* gone : {"Current automatic", "Log events per user account", "Username", "Password"})
        EXPECT_EQ(bare.find(gone), std::string::npos) << gone;
    EXPECT_TRUE(bare.ends_with("Log server events: no\r\n"));
}

// The cached address depends on host and port together: setting either to a new value clears it,
// and it stays empty until the next resolve.
TEST(ServerSettings, HostOrPortChangeForgetsTheResolvedAddress)
{
    server_settings s;
    s.Host = "127.0.0.1";
    s.Tcpport = "10333";
    auto srv = server(s);
    // A numeric address resolves without asking a name server, so the test needs no network.
    EXPECT_EQ(srv->resolve(), "");
    EXPECT_EQ(srv->Ip_read(), "127.0.0.1");

    srv->Host_set("127.0.0.1"); // unchanged: the address stays
    srv->Tcpport_set("10333");
    EXPECT_EQ(srv->Ip_read(), "127.0.0.1");

    srv->Tcpport_set("10334");
    EXPECT_EQ(srv->Ip_read(), "");
    // Resolved again before the host changes; otherwise the empty address after Host_set would
    // prove nothing, being empty already.
    EXPECT_EQ(srv->resolve(), "");
    srv->Host_set("::1");
    EXPECT_EQ(srv->Ip_read(), "");
    EXPECT_EQ(srv->resolve(), "");
    EXPECT_EQ(srv->Ip_read(), "::1");
    EXPECT_EQ(srv->Settings_read().Host, "::1");
    EXPECT_EQ(srv->Settings_read().Tcpport, "10334");
}

TEST(ServerSettings, ResolveFailureLeavesNoAddress)
{
    server_settings s;
    // A DNS label holds at most 63 characters, so 64 make the lookup fail.
    s.Host = std::string(64, 'a') + ".invalid"; // a label too long to look up
    auto srv = server(s);
    std::string err = srv->resolve();
    EXPECT_FALSE(err.empty());
    // rfind with position 0 matches only at the start, so this checks the prefix of the error and
    // leaves the resolver's own wording open.
    EXPECT_EQ(err.rfind("lookup " + s.Host + ": ", 0), 0u) << err;
    EXPECT_EQ(srv->Ip_read(), "");
}

TEST(ServerSettings, RenameRules)
{
    fake_owner owner;
    server_settings s;
    s.DisplayName = "Zürich";
    auto srv = server(s, &owner);
    auto other = server(s, &owner);
    // Assigned directly and not through Server_active_set, so active_sets still starts at 0.
    owner.active = srv;

    // An empty name is ignored, and so is one that differs only in case. The ü against Ü shows
    // that the comparison folds letters beyond ASCII too.
    for (const char* same : {"", "zürich", "ZÜRICH"})
        srv->DisplayName_set(same);
    EXPECT_EQ(srv->DisplayName_read(), "Zürich");
    EXPECT_EQ(owner.active_sets, 0);

    srv->DisplayName_set("Bern");
    EXPECT_EQ(srv->DisplayName_read(), "Bern");
    EXPECT_EQ(owner.active_sets, 1) << "the active server's stored name follows";
    // This server has the same owner but is not the active one, so its rename must leave both the
    // count and the active server as they are.
    other->DisplayName_set("Genf");
    EXPECT_EQ(owner.active_sets, 1);
    EXPECT_EQ(owner.active, srv);

    // A server in no configuration just takes the name.
    auto loose = server(s);
    loose->DisplayName_set("Basel");
    EXPECT_EQ(loose->DisplayName_read(), "Basel");
}

// Runs without an owner or a connection. The second call shows that a repeat is harmless and
// leaves the mark set.
TEST(ServerSettings, ShutdownOnlyMarks)
{
    auto srv = server({});
    EXPECT_FALSE(srv->Shutdown_read());
    srv->Shutdown();
    srv->Shutdown();
    EXPECT_TRUE(srv->Shutdown_read());
}
