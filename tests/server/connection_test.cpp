// SPDX-License-Identifier: GPL-3.0-or-later
// A server record against ttsim: connecting, keep-alive, reconnection and shutting down.
#include <algorithm>
#include <fstream>
#include <future>
#include <thread>

#include "server/live_fixture.h"

// Runs a server record over real sockets against a simulated server and checks what each side saw.
// Startup connects and starts a reader, which wg counts together with the login's thread, so the
// tests let the tasks go idle before they expect a count of one. Waits are tied to console text,
// received lines or closed connections, and a mark taken beforehand keeps older output from
// matching. connections_so_far() itself opens a probe connection, so a call raises the next count
// by one.
TEST_F(live, ConnectsWelcomesAndKeepsAlive)
{
    ttsim::server_settings ss;
    ss.usertimeout = 1; // pings every 500 ms keep it open
    srv.update_settings(ss);
    s->Startup(true);
    ASSERT_TRUE(s->connected());
    EXPECT_TRUE(con.wait_for("[Home]: Connected."));
    ASSERT_TRUE(con.wait_for("Logged in."));
    ASSERT_TRUE(s->Tasks().wait_idle(30s)); // the login's thread is counted too
    EXPECT_EQ(wg.count(), 1);
    EXPECT_TRUE(con.wait_for("User timeout may be too low. Current value in seconds: 1."));
    auto pings = from_bot.wait("ping", 5);
    ASSERT_EQ(pings.size(), 5u);
    // The interval is half the time-out, 500 ms for 1 s; the 400 ms floor leaves room for timer
    // jitter.
    for (size_t i = 1; i < pings.size(); ++i)
        EXPECT_GE(pings[i] - pings[i - 1], 400ms) << "ping " << i << " came too soon";
    auto id = srv.wait_connection(1s);
    ASSERT_TRUE(id);
    // Five pings span about 2 s, twice the time-out, so a connection still open here was kept up
    // by them.
    EXPECT_FALSE(srv.user(*id)->closed) << "the server timed us out";
    EXPECT_EQ(s->UserTimeout_read(), 1);
    // A pong must be consumed quietly, neither shown nor reported as an unrecognized command.
    EXPECT_EQ(con.count("pong"), 0u);
    EXPECT_EQ(con.count("Command:\r\npong"), 0u);
}

TEST_F(live, NewKeepAliveRunReplacesTheOldOne)
{
    ttsim::server_settings ss;
    ss.usertimeout = 8;
    srv.update_settings(ss);
    s->Startup(true);
    ASSERT_TRUE(con.wait_for("User timeout may be too low.")); // the welcome's run has started
    s->KeepAlive(1); // every 500 ms
    ASSERT_EQ(from_bot.wait("ping", 2).size(), 2u);
    s->KeepAlive(2); // every second, and the 500 ms run stops
    // Pings of the 500 ms run are already recorded; the mark leaves them out of the measurement.
    const size_t mark = from_bot.size();
    auto pings = from_bot.wait("ping", 4, mark);
    ASSERT_EQ(pings.size(), 4u);
    // Starting at 2 compares the second ping with the third. Had the 500 ms run survived, gaps
    // would stay at or below 500 ms and miss the 800 ms floor.
    for (size_t i = 2; i < pings.size(); ++i) // the first may have left before the switch
        EXPECT_GE(pings[i] - pings[i - 1], 800ms) << "two runs at once";

    s->KeepAlive(-5); // no sensible time-out: ping often, harm nothing
    EXPECT_EQ(s->UserTimeout_read(), -5);
    EXPECT_EQ(from_bot.wait("ping", 3, from_bot.size()).size(), 3u);
    EXPECT_TRUE(s->connected());
}

TEST_F(live, RefusedConnectionStartsNoReaderAndIsTracedOnlyInDebug)
{
    const std::string port = std::to_string(srv.port());
    // With the listener gone the dial is refused at once. The port was read first because the
    // expected error text names it.
    srv.stop();
    s->Startup(true);
    EXPECT_FALSE(s->connected());
    EXPECT_EQ(wg.count(), 0);
    EXPECT_EQ(con.size(), 0u);
    s->Debug_set(true);
    s->Startup(true);
    auto shown = con.messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(shown[0].starts_with("[Home]: Error connecting to 127.0.0.1:" + port + ": ")) << shown[0];
    EXPECT_TRUE(shown[0].ends_with("Connection refused.\r\nConnection failure.")) << shown[0];
}

TEST_F(live, ReconnectionFollowsTheKickAndDisconnectSettings)
{
    // The two switches are opposite in each row, so consulting the wrong one gives the wrong
    // outcome: a kick follows on_kick, another loss follows on_disconnect.
    const struct {
        bool kicked, on_disconnect, on_kick, reconnects;
    } cases[] = {
        {false, true, false, true},
        {false, false, true, false},
        {true, true, false, false},
        {true, false, true, true},
    };
    // Doubles as the index of the next connection to wait for. Rows that reconnect use two and the
    // others one, so the four rows take 2 + 1 + 1 + 2 = 6.
    int connections = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kicked " << c.kicked << ", on disconnect " << c.on_disconnect
                                        << ", on kick " << c.on_kick);
        s->AutoConnectOnDisconnect_set(c.on_disconnect);
        s->AutoConnectOnKick_set(c.on_kick);
        s->Startup(true);
        ASSERT_TRUE(s->connected());
        auto id = srv.wait_connection(10s, connections++);
        ASSERT_TRUE(id);
        // Set after connecting, since a new connection clears the mark.
        s->Kicked_set(c.kicked);
        // Earlier rows have left the same texts on the console; the search must start behind them.
        const size_t mark = con.size();
        ASSERT_TRUE(srv.drop(*id));
        auto gone = con.wait_for("Disconnected.", mark);
        ASSERT_TRUE(gone);
        if (c.reconnects) {
            // Not after the "Disconnected.": when a task's write notices the loss first, its report
            // can reach the console after the reader has already reconnected.
            ASSERT_TRUE(con.wait_for("Connected.", mark));
            auto again = srv.wait_connection(10s, connections++);
            ASSERT_TRUE(again);
            EXPECT_FALSE(s->Kicked_read()) << "a new connection starts unkicked";
            // The reconnected reader would otherwise keep running and the wait below would time
            // out.
            s->Shutdown();
            EXPECT_TRUE(srv.wait_line_from(*again, ttsim::cmd_is("quit"), 10s));
        }
        ASSERT_TRUE(wg.wait_for(30s));
        // Holds for the rows without a Shutdown call too: a loss that is not followed by a
        // reconnection leaves the record marked as shut down.
        EXPECT_TRUE(s->Shutdown_read());
        EXPECT_FALSE(s->connected());
    }
    EXPECT_EQ(connections_so_far(), connections);
}

TEST_F(live, ShutdownSendsQuitAndNothingReconnects)
{
    // Reconnection is switched on so that the shutdown alone can be what holds it back.
    s->AutoConnectOnDisconnect_set(true);
    s->Startup(true);
    auto id = srv.wait_connection(10s);
    ASSERT_TRUE(id);
    s->Shutdown();
    EXPECT_TRUE(srv.wait_line_from(*id, ttsim::cmd_is("quit"), 10s));
    EXPECT_TRUE(srv.wait_closed(*id, 10s));
    ASSERT_TRUE(wg.wait_for(30s));
    EXPECT_EQ(con.count("Disconnected."), 1u);
    EXPECT_EQ(connections_so_far(), 1);

    // Startup connects again and clears the mark.
    s->Startup(true);
    EXPECT_TRUE(s->connected());
    EXPECT_FALSE(s->Shutdown_read());
}

TEST_F(live, StartupTwiceGivesOneConnectionAndOneReader)
{
    // Two threads race to connect; the loser must find the work done and start neither a second
    // connection nor a second reader.
    std::thread a([&] { s->Startup(true); }), b([&] { s->Startup(true); });
    a.join();
    b.join();
    s->Startup(true);
    EXPECT_TRUE(s->connected());
    ASSERT_TRUE(con.wait_for("Logged in."));
    ASSERT_TRUE(s->Tasks().wait_idle(30s)); // the login's thread is counted too
    EXPECT_EQ(wg.count(), 1);
    EXPECT_EQ(connections_so_far(), 1);
    s->Startup(false); // not asked to connect: nothing
    // The count of 2 is the bot's connection plus the probe made by the check before.
    EXPECT_EQ(connections_so_far(), 2) << "only the probes added connections";
}

TEST_F(live, ConnectingByHandOrShuttingDownEndsTheReconnectionPause)
{
    // The waits are 0, then 30 s, then the 60 s cap, long enough that a pause which is not cut
    // short fails the 20 s limits below.
    s->Reconnect_backoff_set(reconnect_backoff(30s, 60s));
    s->AutoConnectOnDisconnect_set(true);
    // A failed attempt is shown only in debug mode, and the test waits for that text.
    s->Debug_set(true);
    s->Startup(true);
    const uint16_t port = srv.port();
    srv.stop();
    auto failed = con.wait_for("Connection failure."); // the first attempt goes at once; then 30 s pause
    ASSERT_TRUE(failed);
    // The same port again, because the record still dials the old one.
    ASSERT_TRUE(srv.start(port));
    const auto asked = std::chrono::steady_clock::now();
    s->Startup(true);
    ASSERT_TRUE(con.wait_for("Connected.", *failed, 20s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
    ASSERT_TRUE(con.wait_for("Logged in.", *failed));
    ASSERT_TRUE(s->Tasks().wait_idle(30s));
    EXPECT_EQ(wg.count(), 1);

    // Lost again within a minute: the next attempt waits a minute.
    const size_t mark = con.size();
    srv.stop();
    ASSERT_TRUE(con.wait_for("Disconnected.", mark));
    s->Shutdown();
    EXPECT_TRUE(wg.wait_for(20s)) << "the pause did not end at the shutdown";
}

TEST_F(live, ConnectionCompletingAfterTheShutdownBeganIsClosedAgain)
{
    // With the owner stopping, Startup must not even dial.
    owner.stopping = true;
    s->Startup(true);
    EXPECT_FALSE(s->connected());
    EXPECT_EQ(connections_so_far(), 0);
    // A dial that was already under way when the shutdown began.
    EXPECT_FALSE(s->connect_silent().empty());
    EXPECT_FALSE(s->connected());
    // Index 1, because the probe above was connection 0.
    auto id = srv.wait_connection(10s, 1);
    ASSERT_TRUE(id);
    EXPECT_TRUE(srv.wait_closed(*id, 10s));
    EXPECT_EQ(wg.count(), 0);
}

TEST_F(live, LineWithoutEndPastOneMebibyteDropsTheConnection)
{
    s->AutoConnectOnDisconnect_set(true);
    s->Startup(true);
    auto id = srv.wait_connection(10s);
    ASSERT_TRUE(id);
    // 2 << 20 is 2097152 bytes, twice the limit, with no line end among them. The overflow counts
    // as an ordinary loss, so the reconnection switch applies.
    ASSERT_TRUE(srv.send_raw(*id, std::string(2 << 20, 'a')));
    auto gone = con.wait_for("Disconnected.");
    ASSERT_TRUE(gone);
    EXPECT_TRUE(con.wait_for("Connected.", *gone));
    EXPECT_TRUE(srv.wait_connection(10s, 1));
    // The unfinished line must be thrown away, not dispatched as a command.
    EXPECT_EQ(con.count("Command:\r\naaaa"), 0u);
}

TEST_F(live, ServerTextIsEscapedAndSecretsAreMaskedInTraces)
{
    s->Debug_set(true);
    s->BeepOnCriticalEvents_set(true);
    s->Startup(true);
    auto id = srv.wait_connection(10s);
    ASSERT_TRUE(id);
    ASSERT_TRUE(con.wait_for("Received data:\r\nteamtalk "));
    // Keeps the simulator from replying to the login line written further down.
    srv.set_answering(*id, false);
    // Raw control bytes and a password in one unknown command: the console must get the bytes as
    // \x text, the log must keep them, and both must mask the password.
    ASSERT_TRUE(srv.send_raw(*id, "bogus \x1b[2J\x9b\x07 password=\"hunter2\"\r\n"));
    auto at = con.wait_for("Error: unrecognized command received.");
    ASSERT_TRUE(at);
    EXPECT_EQ(con.messages()[*at], "\aError: unrecognized command received.\r\nCommand:\r\n"
                                   "bogus \\x1b[2J\\x9b\\x07 password=\"********\"");
    // The login started by the welcome may trace lines in between.
    auto shown = con.messages();
    EXPECT_NE(std::find(shown.begin(), shown.end(), "\aReceived data:\r\nbogus \\x1b[2J\\x9b\\x07 password=\"********\""),
              shown.end());

    // Write returns an empty text on success and the reason otherwise. Masking touches the trace
    // alone: the server must still receive the real password.
    EXPECT_EQ(s->Write("login username=\"bot\" password=\"pw 1\" id=1\r\n"), "");
    EXPECT_TRUE(con.wait_for("\aSent data:\r\nlogin username=\"bot\" password=\"********\" id=1"));
    EXPECT_TRUE(srv.wait_line_from(*id, ttsim::line_has("login", {{"password", "pw 1"}}), 10s));
    EXPECT_EQ(s->Write(""), "Sending empty string not allowed.");
    EXPECT_TRUE(s->connected());

    // Opened in binary so that control bytes and line ends are compared as stored.
    std::ifstream in(dir.path() + "/logs/Home/server.log", std::ios::binary);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("bogus \x1b[2J\x9b\x07 password=\"********\""), std::string::npos) << "logs keep the bytes";
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    EXPECT_EQ(log.find("pw 1"), std::string::npos);
}

TEST_F(live, ConnectRightAfterALossWithoutReconnectionConnectsAgain)
{
    s->Startup(true);
    auto id = srv.wait_connection(10s);
    ASSERT_TRUE(id);
    ASSERT_TRUE(srv.drop(*id));
    // The report may come before the old reader has ended, which is the moment the next Startup
    // has to cope with.
    ASSERT_TRUE(con.wait_for("Disconnected."));
    s->Startup(true); // while the old reader may still be on its way out
    EXPECT_TRUE(s->connected());
    EXPECT_EQ(connections_so_far(), 2);
}

TEST_F(live, ConnectedAddressIsRememberedUntilHostOrPortChange)
{
    s->Host_set("localhost");
    s->resolve();
    const std::string resolved = s->Ip_read();
    s->Startup(true);
    ASSERT_TRUE(s->connected());
    EXPECT_EQ(s->Ip_read(), "127.0.0.1"); // ttsim listens on IPv4 only
    EXPECT_EQ(s->Remote_address_read(), "127.0.0.1");
    // Depends on the machine: the warning is due only if localhost resolved to something other
    // than the IPv4 address that was reached, such as ::1.
    const std::string warning = "Warning: Connected to 127.0.0.1, but resolved to " + resolved + ".";
    EXPECT_EQ(con.count(warning), resolved == "127.0.0.1" ? 0u : 1u) << resolved;

    // The remembered address is dialled from now on; a new port is dialled at the host again.
    ttsim::server other;
    ASSERT_TRUE(other.start());
    s->Shutdown();
    ASSERT_TRUE(wg.wait_for(30s));
    s->Startup(true);
    EXPECT_EQ(connections_so_far(), 2);
    s->Shutdown();
    ASSERT_TRUE(wg.wait_for(30s));
    // Changing the port drops the remembered address; the arrival at the second server shows that
    // the new port is used.
    s->Tcpport_set(std::to_string(other.port()));
    s->Startup(true);
    EXPECT_TRUE(s->connected());
    EXPECT_TRUE(other.wait_connection(10s));
}

TEST_F(live, LosingTheConnectionReleasesAWaitingSender)
{
    s->Startup(true);
    ASSERT_TRUE(s->connected());
    // Taken while connected, so that the waiter holds the object that the disconnect has to
    // release.
    auto finish = s->Cmdfinish_read();
    ASSERT_TRUE(finish);
    auto waiting = std::async(std::launch::async, [&] { return finish->take(); });
    EXPECT_TRUE(s->disconnect());
    // False tells the sender that the wait ended without a finished command.
    EXPECT_FALSE(waiting.get());
    // Only the call that ends the connection returns true, so the loss is reported once.
    EXPECT_FALSE(s->disconnect()) << "no second report";
}
