// SPDX-License-Identifier: GPL-3.0-or-later
// What a client sees when the test drives scripted users and changes the server.
#include <algorithm>

#include <gtest/gtest.h>

#include "support/line_client.h"
#include "ttsim.h"

namespace {

// Checks, line by line, what the server sends to a raw socket client while the test acts for other
// users through direct calls on the server object. The fixture starts a server from a world file
// and connects the client, and login takes that client past its welcome and login reply. A test
// then causes events through srv and reads the resulting lines with expect. Unread lines stay
// queued, so an unexpected line shows up as a mismatch at the next read. Many expected lines hold
// user ids as fixed numbers, which makes the order of the logins part of the test.
constexpr auto kWait = std::chrono::seconds(10);
// The shared end of the expected addchannel and updatechannel lines. Whole lines are compared, so
// the order and spacing of these fields matter as much as their values.
constexpr const char* kChannelTail =
    "diskquota=0 maxusers=1000 type=1 userdata=0 audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] "
    "audiocfg=[0,8000] voicetot=0 mediafiletot=0";

// googletest builds a new fixture for each test, so ids, accounts and channels start again from
// the world file and one test's changes cannot reach another. srv is declared before c, so the
// client is destroyed while the server still exists.
struct world_fixture : testing::Test {
    ttsim::server srv;
    line_client c;

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(srv.load_config_file(TTSIM_WORLD, &error)) << error;
        // Port 0 is only the request; the port to connect to is read back from srv.port()
        // afterwards. A failed assertion in SetUp keeps the test body from running.
        ASSERT_TRUE(srv.start(0, &error)) << error;
        ASSERT_TRUE(c.connect(srv.port()));
    }

    // Logs the socket client in and reads the whole login reply.
    void login(const std::string& user, const std::string& password)
    {
        ASSERT_TRUE(c.read_line()); // welcome
        // The id=1 sent here comes back in "end id=1", which is how the loop below knows the reply
        // is complete.
        c.send_line("login username=\"" + user + "\" password=\"" + password +
                    "\" nickname=\"Me\" clientname=\"Probe\" protocol=\"5.1\" version=\"1.0\" id=1");
        // When nothing more comes, the empty result also differs from "end id=1", so the body runs
        // and the assertion leaves the loop instead of spinning. It returns from login alone; the
        // calling test carries on.
        for (auto l = c.read_line(); l != "end id=1"; l = c.read_line())
            ASSERT_TRUE(l) << "login reply cut short";
    }

    // Reads exactly one line for each wanted one, in order. A missing line is compared as
    // "<nothing>", and a failure does not stop the reading, so one surplus line makes the rest of
    // the list mismatch too.
    void expect(std::initializer_list<std::string> lines)
    {
        for (const auto& want : lines)
            EXPECT_EQ(c.read_line().value_or("<nothing>"), want);
    }
};

using ScriptedUsers = world_fixture;

TEST_F(ScriptedUsers, ProduceEveryEventAClientMustHandle)
{
    login("alice", "alicepass"); // user 1, a default user who sees everybody
    int admin = srv.login_user("admin", "adminpass", "Boss");
    int bob = srv.login_user("bob", "bobpass", "Bob");
    // These ids are written into the expected lines below, so a different numbering stops the test
    // here rather than failing in every later block.
    ASSERT_EQ(admin, 2);
    ASSERT_EQ(bob, 3);
    expect({"loggedin userid=2 nickname=\"Boss\" username=\"admin\" statusmode=0 version=\"1.0\" packetprotocol=0 "
            "usertype=2 sublocal=383 subpeer=383 userdata=0 clientname=\"Probe\"",
            "loggedin userid=3 nickname=\"Bob\" username=\"bob\" statusmode=0 version=\"1.0\" packetprotocol=0 "
            "usertype=1 sublocal=383 subpeer=383 userdata=0 clientname=\"Probe\""});

    c.send_line("join chanid=2 password=\"\" id=2");
    // The client's own adduser line carries its ipaddr, while the lines about bob and admin have
    // none: alice is a default user. The admin client in the last test does see another user's
    // address.
    expect({"begin id=2", "joined chanid=2",
            "adduser userid=1 nickname=\"Me\" username=\"alice\" ipaddr=\"127.0.0.1\" chanid=2 statusmode=0 "
            "version=\"1.0\" packetprotocol=0 usertype=1 sublocal=271 subpeer=271 userdata=0 clientname=\"Probe\"",
            "addfile filename=\"readme.txt\" filesize=42 fileid=1 owner=\"admin\" chanid=2 uploadtime=1767323040",
            "ok", "end id=2"});

    EXPECT_TRUE(srv.join(bob, 2).ok());
    EXPECT_TRUE(srv.change_nick(bob, "Bobby").ok());
    EXPECT_TRUE(srv.change_status(bob, 1, "away").ok());
    expect({"adduser userid=3 nickname=\"Bob\" username=\"bob\" chanid=2 statusmode=0 version=\"1.0\" "
            "packetprotocol=0 usertype=1 sublocal=383 subpeer=383 userdata=0 clientname=\"Probe\"",
            "updateuser userid=3 nickname=\"Bobby\" statusmode=0 statusmsg=\"\" sublocal=383 subpeer=383",
            "updateuser userid=3 nickname=\"Bobby\" statusmode=1 statusmsg=\"away\" sublocal=383 subpeer=383"});

    // The message holds a real CR and LF, but is expected with both written as backslash escapes,
    // so that it stays one line of the protocol.
    EXPECT_TRUE(srv.message_user(bob, 1, "hi\r\nthere").ok());
    EXPECT_TRUE(srv.message_channel(bob, 2, "all").ok());
    EXPECT_TRUE(srv.broadcast(admin, "news").ok());
    EXPECT_TRUE(srv.message_user(admin, 1, "custom", 4).ok());
    // The refused broadcast has no entry in the list below. Had it been delivered, its line would
    // be left over and spoil the next expect.
    EXPECT_EQ(srv.broadcast(bob, "no right").error, 2006);
    expect({"messagedeliver type=1 srcuserid=3 content=\"hi\\r\\nthere\" more=0 destuserid=1",
            "messagedeliver type=2 srcuserid=3 content=\"all\" more=0 chanid=2",
            "messagedeliver type=3 srcuserid=2 content=\"news\" more=0",
            "messagedeliver type=4 srcuserid=2 content=\"custom\" more=0 destuserid=1"});

    // File id 2 follows readme.txt, which has fileid=1 in the same channel.
    EXPECT_EQ(srv.add_file(2, "new.txt", 5, "bob", 100), 2);
    EXPECT_TRUE(srv.remove_file(2, "new.txt"));
    ttsim::new_channel want;
    want.path = "/Lobby/Sub/";
    want.topic = "t";
    want.password = "pw";
    int sub = srv.add_channel(want);
    ASSERT_EQ(sub, 6);
    // A copy is edited, so the server's channel changes, and clients hear of it, only with
    // update_channel. The password is left alone, which is why the updated line still says
    // protected=1.
    auto ch = *srv.channel(sub);
    ch.name = "Sub2";
    ch.topic = "";
    ch.operators = {3};
    EXPECT_TRUE(srv.update_channel(ch));
    // The path follows the new name while the id stays the same.
    EXPECT_EQ(srv.find_channel("/Lobby/Sub2/")->id, sub);
    auto st = srv.settings();
    // The server fills in %users% when it sends the text: the socket client, admin and bob are
    // logged in, so "Hello 3 users" is expected.
    st.motd = "Hello %users% users";
    st.usertimeout = 30;
    srv.update_settings(st);
    expect({"addfile filename=\"new.txt\" filesize=5 fileid=2 owner=\"bob\" chanid=2 uploadtime=100",
            "removefile filename=\"new.txt\" chanid=2",
            std::string("addchannel channel=\"/Lobby/Sub/\" chanid=6 parentid=2 name=\"Sub\" protected=1 topic=\"t\" ") +
                kChannelTail,
            std::string("updatechannel chanid=6 name=\"Sub2\" protected=1 topic=\"\" operators=[3] ") + kChannelTail,
            "serverupdate servername=\"TT Test Server\" maxusers=1000 maxiplogins=0 logindelay=0 usertimeout=30 "
            "motd=\"Hello 3 users\" voicetxlimit=0 videotxlimit=0 mediafiletxlimit=0 desktoptxlimit=0 "
            "totaltxlimit=0 logevents=134217727 version=\"5.23.0.5202\""});

    // Moved without the password, then thrown out when the channel goes.
    EXPECT_TRUE(srv.move_user(admin, 1, sub).ok());
    // Removing the channel first puts out the user inside, with kickerid=0 as no user did it, and
    // the removechannel line comes last.
    EXPECT_TRUE(srv.remove_channel(sub));
    expect({"left chanid=2", "removeuser userid=1 chanid=2", "joined chanid=6",
            "adduser userid=1 nickname=\"Me\" username=\"alice\" ipaddr=\"127.0.0.1\" chanid=6 statusmode=0 "
            "version=\"1.0\" packetprotocol=0 usertype=1 sublocal=271 subpeer=271 userdata=0 clientname=\"Probe\"",
            "kicked kickerid=0 chanid=6", "left chanid=6", "removeuser userid=1 chanid=6", "removechannel chanid=6"});

    // A kick with a channel takes bob out of that channel but leaves him logged in, so the logout
    // after it still succeeds. The kick of user 1 names no channel and ends that login instead.
    EXPECT_TRUE(srv.kick(admin, bob, 2).ok());
    EXPECT_TRUE(srv.logout(bob).ok());
    EXPECT_TRUE(srv.kick(admin, 1).ok());
    expect({"removeuser userid=3 chanid=2", "loggedout userid=3", "kicked kickerid=2", "loggedout"});
    // A kick from the server leaves the connection open.
    c.send_line("ping id=9");
    // The reply also proves that no further line was waiting after "loggedout", since it would
    // have been read before "begin id=9".
    expect({"begin id=9", "pong", "end id=9"});

    // Scripted users keep their own record of what they were sent.
    EXPECT_TRUE(srv.wait_line_to(bob, ttsim::line_has("kicked", {{"kickerid", "2"}, {"chanid", "2"}}), kWait));
    EXPECT_TRUE(srv.wait_line_from(admin, ttsim::cmd_is("kick"), kWait));
}

// Users added in bulk must look, to a client logging in later, exactly like users who logged in
// and joined one by one, and must cost no lines of their own.
TEST_F(ScriptedUsers, PresentUsersAddedInBulkLookLikeUsersWhoLoggedIn)
{
    // Bob is the model for the comparison: his nickname, client name, status and channel must
    // equal those given to u below, or the lines would differ in more than the id.
    int bob = srv.login_user("bob", "bobpass", "Bob", "Probe");
    ASSERT_TRUE(srv.join(bob, 3).ok());
    ASSERT_TRUE(srv.change_status(bob, 1, "away").ok());
    ttsim::user_info u;
    u.username = "bob";
    u.nickname = "Bob";
    u.clientname = "Probe";
    u.statusmode = 1;
    u.statusmsg = "away";
    u.chanid = 3;
    ttsim::user_info nowhere = u;
    nowhere.chanid = 0;
    ttsim::user_info stranger = u;
    stranger.username = "nobody";
    ttsim::user_info lost = u;
    lost.chanid = 99;
    // The result keeps the order of the input, with 0 for an entry that was refused: here the
    // unknown account and the channel that does not exist. A user with chanid 0 is accepted as
    // logged in but in no channel.
    const std::vector<int> ids = srv.add_present_users({u, nowhere, stranger, lost});
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_GT(ids[0], bob); // new connections' ids, whenever the socket client was accepted
    EXPECT_GT(ids[1], ids[0]);
    EXPECT_EQ(ids[2], 0);
    EXPECT_EQ(ids[3], 0);

    login("alice", "alicepass");
    // login has already read and dropped the reply, so the lines are taken from the server's own
    // record. The id is looked up by name because bob logged in before the client did, so it is
    // not assumed to be 1.
    std::vector<std::string> reply = srv.lines_to(*srv.wait_login("alice", kWait));
    auto same_but_id = [&](std::string line, int from, int to) {
        // The space at the end keeps userid=2 from matching the start of userid=20. With ids 2 and
        // 3, "loggedin userid=2 nickname=..." becomes "loggedin userid=3 nickname=...".
        const std::string id = "userid=" + std::to_string(from) + " ";
        line.replace(line.find(id), id.size(), "userid=" + std::to_string(to) + " ");
        return line;
    };
    auto find = [&](const std::string& line) { return std::find(reply.begin(), reply.end(), line) != reply.end(); };
    for (const char* word : {"loggedin", "adduser"}) {
        auto real = std::find_if(reply.begin(), reply.end(), [&](const std::string& l) {
            return l.starts_with(std::string(word) + " userid=" + std::to_string(bob) + " ");
        });
        ASSERT_NE(real, reply.end()) << word;
        EXPECT_TRUE(find(same_but_id(*real, bob, ids[0]))) << *real;
    }
    auto real_loggedin = std::find_if(reply.begin(), reply.end(), [&](const std::string& l) {
        return l.starts_with("loggedin userid=" + std::to_string(bob) + " ");
    });
    // The user in no channel is checked for a loggedin line here and for the absence of an adduser
    // line next.
    EXPECT_TRUE(find(same_but_id(*real_loggedin, bob, ids[1])));
    EXPECT_EQ(std::count_if(reply.begin(), reply.end(),
                            [&](const std::string& l) { return l.starts_with("adduser userid=" + std::to_string(ids[1])); }),
              0);
    // They were sent nothing: not their welcome, not alice's arrival.
    EXPECT_TRUE(srv.lines_to(ids[0]).empty());
    EXPECT_TRUE(srv.lines_to(ids[1]).empty());
    EXPECT_FALSE(srv.lines_to(bob).empty());
}

TEST_F(ScriptedUsers, DefaultUsersWithoutViewAllSeeOnlyTheirChannel)
{
    ttsim::account blind;
    blind.username = "blind";
    blind.password = "pw";
    // Clears one right and keeps the other default ones, so the differences from alice's view come
    // from that right.
    blind.rights = ttsim::kDefaultUserRights & ~ttsim::kRightViewAllUsers;
    srv.add_account(blind);
    login("blind", "pw");
    int bob = srv.login_user("bob", "bobpass", "Bob");
    ASSERT_TRUE(srv.join(bob, 2).ok());
    ASSERT_TRUE(srv.change_nick(bob, "Bobby").ok());
    // Nothing about bob yet; on joining his channel the client is told who is there.
    c.send_line("join chanid=2 password=\"\" id=2");
    // That "begin id=2" is the first line read proves that bob's login, join and new nickname sent
    // this client nothing. He then appears under the name he has now.
    expect({"begin id=2", "joined chanid=2",
            "adduser userid=1 nickname=\"Me\" username=\"blind\" ipaddr=\"127.0.0.1\" chanid=2 statusmode=0 "
            "version=\"1.0\" packetprotocol=0 usertype=1 sublocal=271 subpeer=271 userdata=0 clientname=\"Probe\"",
            "adduser userid=2 nickname=\"Bobby\" username=\"bob\" chanid=2 statusmode=0 version=\"1.0\" "
            "packetprotocol=0 usertype=1 sublocal=383 subpeer=383 userdata=0 clientname=\"Probe\"",
            "addfile filename=\"readme.txt\" filesize=42 fileid=1 owner=\"admin\" chanid=2 uploadtime=1767323040",
            "ok", "end id=2"});
    ASSERT_TRUE(srv.leave(bob).ok());
    ASSERT_TRUE(srv.logout(bob).ok());
    expect({"removeuser userid=2 chanid=2"}); // but not his logout
    c.send_line("ping id=3");
    // A loggedout line for bob would have been read ahead of this reply.
    expect({"begin id=3", "pong", "end id=3"});
}

TEST_F(ScriptedUsers, CommandsFailWithTheServersErrors)
{
    int bob = srv.login_user("bob", "bobpass", "Bob");
    // The commands run in the order of the list, while it is being built, and each depends on the
    // ones before: leave fails with 3002 because both joins failed. Sending to channel 2 is
    // refused here, though it works in the first test, where bob has joined it.
    struct {
        ttsim::cmd_result r;
        long long error;
        const char* param;
    } cases[] = {
        {srv.join(bob, 4, "wrong"), 2001, ""},
        {srv.join(bob, 99), 3005, ""},
        {srv.leave(bob), 3002, ""},
        {srv.move_user(bob, bob, 2), 2006, ""},
        {srv.kick(bob, bob), 2006, ""},
        {srv.message_user(bob, 42, "x"), 3006, ""},
        {srv.message_channel(bob, 2, "x"), 2006, ""},
        {srv.subscribe(bob, bob, 0x10000), 2006, ""},
        {srv.command(bob, "changestatus statusmsg=\"x\""), 1002, "statusmode"},
        {srv.command(bob, "querystats"), 2006, ""},
        {srv.command(bob, "regsendfile chanid=2"), 1002, "filename"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.r.error, c.error) << c.r.message;
        // For error 1002 this is the name of the parameter the command left out, such as
        // statusmode for changestatus.
        EXPECT_EQ(c.r.param, c.param);
        EXPECT_FALSE(c.r.message.empty());
    }
    // A failed login gives 0 instead of a user id.
    EXPECT_EQ(srv.login_user("bob", "nope", "B"), 0);
    EXPECT_TRUE(srv.join(bob, 4, "secret").ok());
    // The right password was accepted a line above, so this failure comes from already being in
    // the channel.
    EXPECT_EQ(srv.join(bob, 4, "secret").error, 3003);
}

} // namespace

TEST_F(ScriptedUsers, MessagesAreCutToBytesAndPassMoreOn)
{
    login("admin", "adminpass");
    const int alice = srv.login_user("alice", "alicepass", "Alice");
    expect({"loggedin userid=2 nickname=\"Alice\" username=\"alice\" ipaddr=\"127.0.0.1\" statusmode=0 version=\"1.0\" "
            "packetprotocol=0 usertype=1 sublocal=383 subpeer=383 userdata=0 clientname=\"Probe\""});
    // 300 characters of two bytes make 600 bytes. A limit counted in characters would let all 300
    // through, and a cut at 511 bytes would split the 256th, so 510 bytes, or 255 whole
    // characters, are expected.
    std::string twobyte;
    for (int i = 0; i < 300; ++i)
        twobyte += "\xc3\xa9";
    const struct {
        const char* what;
        std::string line;
        std::string content; // as delivered
        const char* more;
    } cases[] = {
        {"two-byte characters: 510 bytes, not 511 characters",
         "message type=1 destuserid=1 content=\"" + twobyte + "\"", twobyte.substr(0, 510), "0"},
        {"more passed on", "message type=1 destuserid=1 content=\"part\" more=1", "part", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sends the line as written in alice's name. Its destination, user 1, is the socket
        // client, which reads the delivered message next.
        ASSERT_TRUE(srv.command(alice, c.line).ok());
        expect({"messagedeliver type=1 srcuserid=2 content=\"" + c.content + "\" more=" + c.more + " destuserid=1"});
    }
}
