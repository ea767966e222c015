// SPDX-License-Identifier: GPL-3.0-or-later
// Pinging all servers: the figures, and which servers take part.
#include "server/ping.h"

#include "server/live_fixture.h"

// Checks the ping figures in two steps: the tally alone with fixed times, then servers_ping over
// live servers in different states. The tally collects pairs of time and server name and turns
// them into the report text. The live run shows that a connected server counts as pinged even if
// it is not logged in, while an unconnected one is left out.
TEST(PingTally, FiguresAreWholeMillisecondsAndTiesKeepTheEarlierServer)
{
    // In the second case 32 + 30 + 5 + 4 is 71, and 71 / 4 is 17.75, shown as 17: the fraction is
    // cut off. In the third, both times are 20 and A stays minimum and maximum, since an equal
    // time does not replace the earlier one.
    const struct {
        std::vector<std::pair<long long, std::string>> pings;
        long long servers;
        int times;
        std::string want;
    } cases[] = {
        {{{30, "A"}, {60, "B"}}, 2, 1,
         "Ping complete. 2 servers have been pinged.\r\nMinimum milliseconds: 30 (A)\r\nMaximum milliseconds: 60 "
         "(B)\r\nAverage milliseconds: 45\r\nTotal milliseconds: 90\r\nTotal milliseconds taken to ping available "
         "servers: 99"},
        {{{32, "A"}, {30, "B"}, {5, "B"}, {4, "A"}}, 2, 2,
         "Ping complete. 2 servers have been pinged.\r\nMinimum milliseconds: 4 (A)\r\nMaximum milliseconds: 32 "
         "(A)\r\nAverage milliseconds: 17\r\nTotal milliseconds: 71\r\nTotal milliseconds taken to ping available "
         "servers: 99"},
        {{{20, "A"}, {20, "B"}}, 2, 1,
         "Ping complete. 2 servers have been pinged.\r\nMinimum milliseconds: 20 (A)\r\nMaximum milliseconds: 20 "
         "(A)\r\nAverage milliseconds: 20\r\nTotal milliseconds: 40\r\nTotal milliseconds taken to ping available "
         "servers: 99"},
        {{{2, "Only"}}, 1, 1,
         "Ping complete. 1 server have been pinged.\r\nMinimum milliseconds: 2 (Only)\r\nMaximum milliseconds: 2 "
         "(Only)\r\nAverage milliseconds: 2\r\nTotal milliseconds: 2\r\nTotal milliseconds taken to ping available "
         "servers: 99"},
    };
    for (const auto& c : cases) {
        ping_tally t;
        for (const auto& [ms, name] : c.pings)
            t.add(ms, name);
        // The 99 is the elapsed time handed in; it is printed as given and not derived from the
        // pings.
        EXPECT_EQ(t.report(c.servers, c.times, 99), c.want);
    }
}

TEST_F(live, PingAllCountsConnectedServersEvenWhenNotLoggedIn)
{
    // An empty list prints nothing, while a list without a connected server gets a message.
    servers_ping({}, 1);
    EXPECT_EQ(con.size(), 0u);
    servers_ping({s}, 1);
    EXPECT_TRUE(con.wait_for("No servers were available to ping."));

    s->Startup(true);
    ASSERT_TRUE(con.wait_for(" on this server."));
    ASSERT_TRUE(s->Tasks().wait_idle(30s));
    // This affects new connections only, so s keeps getting answers.
    srv.set_answer_new_connections(false); // the second server gets no welcome, so no login
    server_settings st;
    st.DisplayName = "Mute";
    st.Host = "127.0.0.1";
    st.Tcpport = std::to_string(srv.port());
    auto mute = make_server(st, &owner);
    mute->Startup(true);
    ASSERT_TRUE(mute->connected());
    auto off = make_server(st, &owner); // never connected: left out

    const size_t mark = con.size();
    servers_ping({s, mute, off}, 2);
    auto done = con.wait_for("Ping complete. ", mark);
    ASSERT_TRUE(done);
    EXPECT_TRUE(con.messages()[*done].starts_with("Ping complete. 2 servers have been pinged.\r\n"))
        << con.messages()[*done];
    // One refusal for mute in each of the two rounds.
    EXPECT_EQ(con.count("Unable to ping server. Not logged in to server."), 2u);
    // Connection 0 belongs to s, which sent one ping per round. Connection 1 is mute, which sent
    // nothing.
    size_t pings = 0;
    for (const std::string& line : srv.lines_from(*srv.wait_connection(1s, 0)))
        pings += line.starts_with("ping id=");
    EXPECT_EQ(pings, 2u);
    EXPECT_TRUE(srv.lines_from(*srv.wait_connection(1s, 1)).empty());
    mute->Shutdown();
}
