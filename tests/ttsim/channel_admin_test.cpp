// SPDX-License-Identifier: GPL-3.0-or-later
// Channel and file changes as an administrator sees them, line for line as the real server sent
// them in the recordings (channels made, renamed and removed with a user inside, an id reused,
// a file uploaded and deleted).
#include <gtest/gtest.h>

#include "support/line_client.h"
#include "ttsim.h"

namespace {

constexpr auto kWait = std::chrono::seconds(10);
// The test sets no codec on its channels, yet each channel line it expects carries this value.
const std::string kCodec = "audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1]";

// The administrator is a real TCP client, while the changes are made by direct calls on the
// server. The resulting lines wait in the socket and are compared strictly in order, so one extra
// or missing line shifts every later comparison.
TEST(TtsimChannelAdmin, SendsWhatTheRealServerSent)
{
    ttsim::server srv;
    std::string error;
    ASSERT_TRUE(srv.load_config_file(TTSIM_WORLD, &error)) << error;
    ASSERT_TRUE(srv.start(0, &error)) << error;
    line_client admin;
    ASSERT_TRUE(admin.connect(srv.port()));
    ASSERT_TRUE(admin.read_line()); // welcome
    admin.send_line(R"(login username="admin" password="adminpass" nickname="Boss" clientname="Probe" protocol="5.1" version="1.0" id=1)");
    // A read that times out gives an empty optional, which also differs from the end line; the
    // assertion in the body then stops the test instead of looping. The reply must be read to its
    // end, or its lines would land in the comparisons below.
    for (auto l = admin.read_line(); l != "end id=1"; l = admin.read_line())
        ASSERT_TRUE(l) << "login reply cut short";
    // A missing line is compared as "<nothing>", so it shows up as a mismatch and the remaining
    // lines are still checked.
    auto expect = [&](std::initializer_list<std::string> lines) {
        for (const auto& want : lines)
            EXPECT_EQ(admin.read_line().value_or("<nothing>"), want);
    };

    int alice = srv.login_user("alice", "alicepass", "Alice");
    // The ids are asserted because the expected lines spell them out.
    ASSERT_EQ(alice, 2);
    ttsim::new_channel temp;
    temp.path = "/Temp/";
    temp.topic = "temporary";
    temp.audiocfg = {0, 0}; // made without audio settings
    ASSERT_EQ(srv.add_channel(temp), 6);
    ASSERT_TRUE(srv.join(alice, 6).ok());
    // The edits are made on a copy and take effect with update_channel.
    auto ch = *srv.channel(6);
    ch.name = "Temp2";
    ch.topic = "new topic";
    ASSERT_TRUE(srv.update_channel(ch));
    ASSERT_TRUE(srv.remove_channel(6));
    // An empty password is left out of the addchannel line but written as password="" in
    // updatechannel.
    expect({R"(loggedin userid=2 nickname="Alice" username="alice" ipaddr="127.0.0.1" statusmode=0 version="1.0" packetprotocol=0 usertype=1 sublocal=383 subpeer=383 userdata=0 clientname="Probe")",
            R"(addchannel channel="/Temp/" chanid=6 parentid=1 name="Temp" protected=0 topic="temporary" diskquota=0 maxusers=1000 type=1 userdata=0 )" +
                kCodec + " audiocfg=[0,0] voicetot=0 mediafiletot=0",
            R"(adduser userid=2 nickname="Alice" username="alice" ipaddr="127.0.0.1" chanid=6 statusmode=0 version="1.0" packetprotocol=0 usertype=1 sublocal=383 subpeer=383 userdata=0 clientname="Probe")",
            R"(updatechannel chanid=6 name="Temp2" password="" oppassword="" protected=0 topic="new topic" operators=[] diskquota=0 maxusers=1000 type=1 userdata=0 )" +
                kCodec + " audiocfg=[0,0] voicetot=0 mediafiletot=0",
            "removeuser userid=2 chanid=6", "removechannel chanid=6"});
    // The user inside is thrown out before the channel goes.
    auto to_alice = srv.lines_to(alice);
    // Without four lines, end() - 4 below would point before the start of the vector.
    ASSERT_GE(to_alice.size(), 4u);
    // Only the tail is compared, as Alice's login and join put lines before it. The administrator
    // sees just the last two of these four.
    EXPECT_EQ(std::vector<std::string>(to_alice.end() - 4, to_alice.end()),
              (std::vector<std::string>{"kicked kickerid=0 chanid=6", "left chanid=6", "removeuser userid=2 chanid=6",
                                        "removechannel chanid=6"}));

    // The next channel gets the id of the removed one.
    ttsim::new_channel room;
    room.path = "/AliceRoom/";
    room.topic = "alice temp";
    // A password turns the expected line's protected=0 into protected=1.
    room.password = "pw";
    room.diskquota = 10000000;
    room.type = 0;
    room.audiocfg = {0, 0};
    ASSERT_EQ(srv.add_channel(room), 6);
    expect({R"(addchannel channel="/AliceRoom/" chanid=6 parentid=1 name="AliceRoom" password="pw" protected=1 topic="alice temp" diskquota=10000000 maxusers=1000 type=0 userdata=0 )" +
            kCodec + " audiocfg=[0,0] voicetot=0 mediafiletot=0"});

    ASSERT_EQ(srv.add_file(2, "hello.txt", 26, "alice", 1797223146), 2);
    ASSERT_TRUE(srv.remove_file(2, "hello.txt"));
    expect({R"(addfile filename="hello.txt" filesize=26 fileid=2 owner="alice" chanid=2 uploadtime=1797223146)",
            R"(removefile filename="hello.txt" chanid=2)"});
    // The line was sent when channel 6 went, so this wait has to be met by one already recorded.
    EXPECT_TRUE(srv.wait_line_to(alice, ttsim::cmd_is("removechannel"), kWait));
}

} // namespace
