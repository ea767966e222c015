// SPDX-License-Identifier: GPL-3.0-or-later
// Logging in, numbered commands and the events about the bot itself, against the test server.
#include <fstream>
#include <iterator>
#include <thread>

#include "server/live_fixture.h"

namespace {

// Runs the bot over connections to the test server and compares three records of what happened:
// the console messages in con, the lines srv received on each connection, and the server.log on
// disk. A test sets options, calls log_in or Startup, then provokes events through srv, such as a
// login, a kick or a dropped connection. The bot reacts on its own time, so the tests wait for a
// text instead of expecting it at once, and take a mark beforehand where an earlier message could
// match. Connections count from 0, so the first reconnect is number 1.
struct login : live {
    // Starts the bot and waits for the end of its login reply.
    void log_in()
    {
        // The mark is taken before Startup so that a quick login cannot slip past the waits. A
        // failed ASSERT here leaves this helper but not the calling test.
        const size_t mark = con.size();
        s->Startup(true);
        ASSERT_TRUE(con.wait_for("Logged in.", mark));
        ASSERT_TRUE(con.wait_for(" on this server.", mark));
        ASSERT_TRUE(s->Tasks().wait_idle(30s));
    }
    std::string server_log()
    {
        // Binary mode keeps the \r\n that the tests search for. A log that cannot be opened reads
        // as an empty string.
        std::ifstream in(dir.path() + "/logs/Home/server.log", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The lines the bot sent on its n-th connection.
    std::vector<std::string> sent(size_t n)
    {
        auto id = srv.wait_connection(10s, n);
        // An empty result means either that the connection did not come within the wait or that
        // nothing was sent on it.
        return id ? srv.lines_from(*id) : std::vector<std::string>{};
    }
};

ttsim::account admin_account()
{
    ttsim::account a;
    a.username = "admin";
    a.password = "pw";
    a.admin = true;
    return a;
}

} // namespace

TEST_F(login, SummaryCountsUsersAndChannelsAndIdsRestartAfterReconnect)
{
    srv.add_account(admin_account());
    ASSERT_NE(srv.login_user("admin", "pw", "Boss"), 0);
    s->NickName_set("");
    s->UseGlobalNickName_set(true);
    owner.nick = "Global Bot";
    log_in();
    auto summary = con.wait_for("Server version: ");
    ASSERT_TRUE(summary);
    // The channel count comes from the bot itself, and the expected text drops the plural for
    // exactly one. The two users are Boss and the bot.
    const std::string channels = std::to_string(s->Channels_read());
    EXPECT_EQ(con.messages()[*summary], "Server version: 5.23.0.5202\r\nThere are 2 users currently connected, and " +
                                            channels + " channel" + (channels == "1" ? "" : "s") + " on this server.");
    // The users present on arrival are "is connected", with no connection time.
    EXPECT_NE(server_log().find("Boss is connected.\r\nUser ID: 1\r\n"), std::string::npos) << server_log();
    EXPECT_TRUE(s->Logged_in_read());
    EXPECT_EQ(s->User_find_id(s->Uid_read())->ClientName_read(), "Corvanis DuzuRodi Roz");

    std::vector<std::string> lines = sent(0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "login username=\"bot\" password=\"secret\" nickname=\"Global Bot\" clientname=\"Corvanis "
                        "DuzuRodi Roz\" protocol=\"5.1\" version=\"0.07Radiv3\" id=1");

    // The login used id 1 and these pings get 3 and 4, so id 2 is already taken by the time log_in
    // returns.
    EXPECT_TRUE(s->cmd_ping());
    EXPECT_TRUE(s->cmd_ping());
    lines = sent(0);
    EXPECT_EQ(lines.back(), "ping id=4");
    EXPECT_EQ(lines[lines.size() - 2], "ping id=3");

    s->AutoConnectOnDisconnect_set(true);
    s->Reconnect_backoff_set(reconnect_backoff(0s, 0s));
    const size_t mark = con.size();
    ASSERT_TRUE(srv.drop(*srv.wait_connection(1s, 0)));
    ASSERT_TRUE(con.wait_for(" on this server.", mark, 30s));
    ASSERT_TRUE(s->Tasks().wait_idle(30s));
    EXPECT_TRUE(s->cmd_ping());
    // A counter that ran on would give 5 here; the new connection starts over, and its first ping
    // is 3 again.
    EXPECT_EQ(sent(1).back(), "ping id=3");
}

TEST_F(login, WithoutAnyNicknameTheAccountNameIsSent)
{
    s->NickName_set("");
    s->UseGlobalNickName_set(false);
    // The global name is filled in to show that it is ignored while its switch is off.
    owner.nick = "Global Bot";
    log_in();
    EXPECT_NE(sent(0)[0].find(" nickname=\"bot\" "), std::string::npos) << sent(0)[0];
}

TEST_F(login, RefusedLoginShutsTheServerDownWithoutReconnecting)
{
    s->AccountPassword_set("wrong");
    // Reconnecting is switched on, so the single connection counted below is due to the refusal
    // and not to the setting.
    s->AutoConnectOnDisconnect_set(true);
    s->Reconnect_backoff_set(reconnect_backoff(0s, 0s));
    s->Startup(true);
    auto err = con.wait_for("Login error: ");
    ASSERT_TRUE(err);
    EXPECT_EQ(con.messages()[*err],
              "Login error: Invalid user account\r\nTo change the account, type: server change Home");
    // Waiting for the group to finish comes first, so that the flags and counts below are read
    // after the shutdown.
    EXPECT_TRUE(wg.wait_for(30s));
    EXPECT_TRUE(s->Shutdown_read());
    EXPECT_FALSE(s->connected());
    EXPECT_EQ(connections_so_far(), 1);
    EXPECT_EQ(con.count("Server version: "), 0u);
    EXPECT_EQ(con.count("Logged in."), 0u);
    // The log has the report, without the advice meant for the operator.
    EXPECT_NE(server_log().find("Login error: Invalid user account\r\n"), std::string::npos) << server_log();
    EXPECT_EQ(server_log().find("server change"), std::string::npos);
}

TEST_F(login, UsersLoggingInAndOutWithTheirConnectionTime)
{
    srv.add_account(admin_account());
    // This user is there before the bot and has no nickname, so the logout below names it by id
    // and account, "#1 admin", and gives no duration.
    const int early = srv.login_user("admin", "pw", "");
    ASSERT_NE(early, 0);
    log_in();
    const int late = srv.login_user("admin", "pw", "Anna");
    ASSERT_TRUE(con.wait_for("Anna has connected."));
    ASSERT_TRUE(srv.logout(late).ok());
    auto gone = con.wait_for("Anna has disconnected, and was connected for ");
    ASSERT_TRUE(gone);
    EXPECT_TRUE(con.messages()[*gone].ends_with(" second.") || con.messages()[*gone].ends_with(" seconds."))
        << con.messages()[*gone];
    ASSERT_TRUE(srv.logout(early).ok());
    EXPECT_TRUE(con.wait_for("#1 admin has disconnected. Connection time unknown."));
    EXPECT_EQ(s->Users_read(), 1u);
    // The files get the details the console leaves out.
    EXPECT_NE(server_log().find("Anna has connected.\r\nUser ID: 3\r\nClient version: 1.0\r\n"), std::string::npos) << server_log();
    EXPECT_EQ(con.count("Anna has connected.\r\nUser ID"), 0u);
}

TEST_F(login, KickFromTheServerReconnectsOnceWhenSetTo)
{
    srv.add_account(admin_account());
    const int boss = srv.login_user("admin", "pw", "Boss");
    ASSERT_NE(boss, 0);
    s->AutoConnectOnKick_set(true);
    log_in();
    const size_t mark = con.size();
    ASSERT_TRUE(srv.kick(boss, static_cast<int>(s->Uid_read())).ok());
    auto kicked = con.wait_for("Kicked from server by Boss.", mark);
    ASSERT_TRUE(kicked);
    // Searching from the index of the previous find proves the order: kick, logout, disconnect.
    // The later search for "Logged in." also starts here, past the message of the first login.
    auto out = con.wait_for("Logged out.", *kicked);
    ASSERT_TRUE(out);
    ASSERT_TRUE(con.wait_for("Disconnected.", *out));
    EXPECT_TRUE(con.wait_for("Logged in.", *out, 30s)) << "one reconnect after the kick";
    EXPECT_TRUE(srv.wait_connection(10s, 1));
}

TEST_F(login, CommandWhoseConnectionDropsFailsAndTheNextLoginGoesThrough)
{
    s->AutoConnectOnDisconnect_set(true);
    s->Reconnect_backoff_set(reconnect_backoff(0s, 0s));
    log_in();
    auto first = srv.wait_connection(1s, 0);
    ASSERT_TRUE(first);
    // With the server silent, the ping stays unanswered and its thread is still waiting when the
    // connection drops.
    srv.set_answering(*first, false);
    bool ok = true;
    std::thread t([&] { ok = s->cmd_ping(); });
    // The drop must come after the ping has reached the server; otherwise the command could fail
    // without ever having waited for a reply.
    ASSERT_TRUE(srv.wait_line_from(*first, ttsim::cmd_is("ping"), 10s, 1));
    const size_t mark = con.size();
    ASSERT_TRUE(srv.drop(*first));
    t.join();
    EXPECT_FALSE(ok);
    EXPECT_TRUE(con.wait_for("Failed to ping server: ", mark));
    EXPECT_TRUE(con.wait_for(" on this server.", mark, 30s)) << "the login after the reconnect was blocked";
}

TEST_F(login, LoginOfALostConnectionNeverSpeaksOnTheNext)
{
    s->AutoConnectOnDisconnect_set(true);
    s->Reconnect_backoff_set(reconnect_backoff(0s, 0s));
    log_in();
    // What a login task started by the first welcome holds, if it only runs after the reconnect.
    std::shared_ptr<cmd_completion> first_conn = s->Cmdfinish_read();
    const size_t mark = con.size();
    ASSERT_TRUE(srv.drop(*srv.wait_connection(1s, 0)));
    ASSERT_TRUE(con.wait_for(" on this server.", mark, 30s));
    ASSERT_TRUE(s->Tasks().wait_idle(30s));

    // The completion belongs to the dropped connection, so both calls must fail without sending
    // anything, although the bot is logged in again.
    EXPECT_FALSE(s->Login(first_conn));
    EXPECT_FALSE(s->Send("ping", true, first_conn.get()).ok);
    EXPECT_TRUE(s->cmd_ping()) << "the new connection answers";
    // One login line is expected on the second connection, the one from the reconnect itself.
    size_t logins = 0;
    for (const std::string& line : sent(1))
        logins += line.starts_with("login ");
    EXPECT_EQ(logins, 1u);
    EXPECT_EQ(con.count("Login error"), 0u);
    EXPECT_TRUE(s->connected());
    EXPECT_FALSE(s->Shutdown_read());
}

TEST_F(login, PingAfterARefusedCommandSucceeds)
{
    log_in();
    // Both commands name an id the server does not have, which leaves an error behind just before
    // the ping.
    EXPECT_FALSE(s->Send("join chanid=999 password=\"\"", true).ok);
    EXPECT_FALSE(s->cmd_message_user(999, "hello"));
    EXPECT_TRUE(con.wait_for("Failed to send message: "));
    EXPECT_TRUE(s->cmd_ping()) << "an old error failed the ping";
    EXPECT_EQ(con.count("Failed to ping"), 0u);
}

TEST_F(login, RequestsCheckBeforeSending)
{
    // The connection is checked before the login, and each check has its own message, so the same
    // ping is refused for two different reasons in this test.
    EXPECT_FALSE(s->cmd_ping());
    EXPECT_TRUE(con.wait_for("Unable to ping server. Not connected to server."));
    srv.set_answer_new_connections(false); // connected, but no welcome and so no login
    s->Startup(true);
    ASSERT_TRUE(s->connected());
    EXPECT_FALSE(s->cmd_ping());
    EXPECT_TRUE(con.wait_for("Unable to ping server. Not logged in to server."));
    EXPECT_FALSE(s->cmd_changenick("New"));
    EXPECT_TRUE(con.wait_for("Unable to change nickname. Not logged in to server."));
    auto id = srv.wait_connection(10s);
    ASSERT_TRUE(id);
    // No line at all arrived, so the refused commands were stopped inside the bot and not by the
    // server.
    EXPECT_TRUE(srv.lines_from(*id).empty()) << srv.lines_from(*id)[0];
}
