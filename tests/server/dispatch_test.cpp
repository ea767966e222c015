// SPDX-License-Identifier: GPL-3.0-or-later
// The dispatcher's frame and the welcome, without a connection.
#include <gtest/gtest.h>

#include "server/recording_console.h"
#include "server/server_fixture.h"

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
    s->Dispatch("removechannel chanid=3");
    EXPECT_EQ(con.messages(), (std::vector<std::string>{
                                  "[Home]: User timeout may be too low. Current value in seconds: 5.",
                                  "Error: unrecognized command received.\r\nCommand:\r\nremovechannel chanid=3",
                              }));
    EXPECT_EQ(s->UserTimeout_read(), 30);
}
