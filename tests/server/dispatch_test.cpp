// SPDX-License-Identifier: GPL-3.0-or-later
// The dispatcher's frame and the welcome, without a connection.
#include <gtest/gtest.h>

#include "server/recording_console.h"
#include "server/server_fixture.h"
#include "util/tasks.h"

using namespace std::chrono_literals;

TEST(Dispatch, FrameAndWelcome)
{
    fake_owner owner;
    recording_console con;
    server_settings st;
    st.DisplayName = "Home";
    auto s = make_server(st, &owner);
    owner.active = s;

    s->Log("left over from the line before");
    s->Dispatch("  teamtalk userid=5 servername=\"Srv\" maxusers=10 protocol=\"5.14\" usertimeout=5\r\n");
    EXPECT_EQ(s->Uid_read(), 5);
    EXPECT_EQ(s->UserTimeout_read(), 5);
    s->Dispatch("teamtalk userid=6 usertimeout=5"); // the same time-out again: no warning
    EXPECT_EQ(s->Uid_read(), 6);
    s->Dispatch("teamtalk userid=6 usertimeout=30");
    s->Dispatch("pong");
    s->Dispatch(" \t \r\n");
    s->Dispatch("statistics totaltx=1");
    // Each welcome starts a login, which fails on its own thread: there is no connection.
    ASSERT_TRUE(wg.wait_for(30s));
    std::vector<std::string> shown;
    for (const std::string& m : con.messages())
        if (m.find("Failed to log in. Not connected to server.") == std::string::npos)
            shown.push_back(m);
    EXPECT_EQ(con.count("Failed to log in. Not connected to server."), 3u);
    EXPECT_EQ(shown, (std::vector<std::string>{
                                  "[Home]: User timeout may be too low. Current value in seconds: 5.",
                                  "Error: unrecognized command received.\r\nCommand:\r\nstatistics totaltx=1",
                              }));
    EXPECT_EQ(s->UserTimeout_read(), 30);
}
