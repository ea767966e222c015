// SPDX-License-Identifier: GPL-3.0-or-later
// Channel, file, user and message events fed straight to the dispatcher of a server without a
// connection, with lines as a real server sends them: the picture, the console and the log files.
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "model/channel.h"
#include "model/user.h"
#include "server/message_info.h"
#include "server/recording_console.h"
#include "server/server_fixture.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

// The two stamps are one second apart. The log starts a block with a stamp line when the second
// changes, so ts2 makes the next entry carry its own stamp while entries under ts share one.
const std::string ts = "2017-01-05  14:03:09 (+0100 CET)";
const std::string ts2 = "2017-01-05  14:03:10 (+0100 CET)";

// The channels of the recorded server as the administrator's login reply lists them (parents
// before children, ids out of order), with the file of /Lobby/.
const char* const kLoginChannels[] = {
    R"(addchannel channel="/" chanid=1 parentid=0 protected=0 topic="Root channel" diskquota=51200000 maxusers=1000 type=1 userdata=0 audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] audiocfg=[0,8000] voicetot=0 mediafiletot=0)",
    R"(addchannel channel="/Lobby/" chanid=2 parentid=1 name="Lobby" protected=0 topic="Welcome to the lobby" diskquota=10000000 maxusers=1000 type=1 userdata=0 audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] audiocfg=[0,8000] voicetot=0 mediafiletot=0)",
    R"(addchannel channel="/Private/" chanid=4 parentid=1 name="Private" password="secret" protected=1 topic="Members only" diskquota=0 maxusers=1000 type=1 userdata=0 audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] audiocfg=[0,8000] voicetot=0 mediafiletot=0)",
    R"(addchannel channel="/away/" chanid=5 parentid=1 name="away" protected=0 diskquota=0 maxusers=1000 type=1 userdata=0 audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] audiocfg=[0,8000] voicetot=0 mediafiletot=0)",
    R"(addchannel channel="/Lobby/Games/" chanid=3 parentid=2 name="Games" protected=0 diskquota=0 maxusers=1000 type=1 userdata=0 audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] audiocfg=[0,8000] voicetot=0 mediafiletot=0)",
    R"(addfile filename="readme.txt" filesize=42 fileid=1 owner="admin" chanid=2 uploadtime=1767323040)",
};

// Alice starts with 383 for both subscription masks and status mode 0. The user update test
// computes its differences from these values, so a change here changes the expected reports there.
const char* const kAliceJoinsLobby =
    R"(adduser userid=2 nickname="Alice" username="alice" ipaddr="127.0.0.1" chanid=2 statusmode=0 version="1.0" packetprotocol=0 usertype=1 sublocal=383 subpeer=383 userdata=0 clientname="Probe")";
// Bob sits in /away/, while the tests that let the bot join a channel put it in /Lobby/. He
// therefore serves as the user who is elsewhere.
const char* const kBobJoinsAway =
    R"(adduser userid=3 nickname="Bob" username="bob" ipaddr="127.0.0.1" chanid=5 statusmode=0 version="1.0" packetprotocol=0 usertype=1 sublocal=383 subpeer=383 userdata=0 clientname="Probe")";

// A file that cannot be opened gives an empty string, which lets the tests compare with "" when
// nothing should have been logged. Binary mode keeps the "\r\n" line ends as they were written.
std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A log file that got these entries within one second.
std::string entries(std::initializer_list<std::string> texts, const std::string& stamp = ts)
{
    // No entries means no stamp either, which matches what read_file returns for a log that was
    // never created.
    if (texts.size() == 0)
        return "";
    // The stamp comes once, and each text is followed by a blank line: entries({"a", "b"}) is the
    // stamp, "\r\n", "a\r\n\r\n" and "b\r\n\r\n".
    std::string out = stamp + "\r\n";
    for (const auto& t : texts)
        out += t + "\r\n\r\n";
    return out;
}

// A logged-in bot (user 1, Boss, account admin) on the recorded server, logs on, the console
// already showing this server (so no name marker), and the login reply's picture in place.
struct world {
    // Members are destroyed in reverse order, so being first makes this folder outlive the server
    // whose logs are written below it.
    temp_dir dir;
    fake_owner owner;
    recording_console con;
    std::shared_ptr<tt_server> s;
    fs::path home;

    world()
    {
        // The mask belongs to the whole process and is not restored. Setting it here makes the
        // modes of new log files and folders independent of the shell that started the tests.
        umask(022);
        owner.wd = dir.path();
        // This call names no console object, so what it sets is shared beyond this world. It is
        // repeated for each world because an earlier test may have left another server's name
        // there.
        console_report_shown("Home");
        server_settings st;
        st.DisplayName = "Home";
        st.LogEvents = true;
        st.LogEventsAccount = true;
        s = make_server(st, &owner);
        owner.active = s;
        home = fs::path(dir.path()) / "logs" / "Home";

        // User id 1 is what makes the server treat user 1 as the bot itself. Messages and joins of
        // that id are then worded as its own, such as "Entered /Lobby/".
        s->Uid_set(1);
        // The result is used without a check: the roster is still empty here, so id 1 cannot be
        // refused as already known.
        auto bot = s->Roster().User_add(1);
        bot->NickName_set("Boss");
        bot->UserName_set("admin");
        // A command id other than 0 means a reply is under way, and the channel and file lines
        // then fill the picture without a report. It has to go back to 0 afterwards, or later
        // events in the tests would be handled as part of the login too.
        s->Cmdid_set(1);
        for (const char* line : kLoginChannels)
            s->Dispatch(line);
        s->Cmdid_set(0);
    }
    void feed(std::initializer_list<std::string_view> lines)
    {
        // Lines are handled one after the other on the calling thread, so the state and the
        // reports can be checked as soon as this returns.
        for (auto l : lines)
            s->Dispatch(l);
    }
    std::string server_log() { return read_file(home / "server.log"); }
    // Account logs are named after the account, not the nickname: two users logged in as "alice"
    // share alice.log.
    std::string account_log(const std::string& name) { return read_file(home / "account_logs" / (name + ".log")); }
    std::shared_ptr<tt_user> user(std::int64_t id) { return s->User_find_id(id); }
    // An unknown or removed id gives a null pointer. Tests use that to check that a channel is
    // gone, so check the result before using it where the channel may be missing.
    std::shared_ptr<tt_channel> channel(std::int64_t id) { return s->Channel_find_id(id); }
};

using messages = std::vector<std::string>;

} // namespace

// The work under test is done by the constructor of world. Channel 3 is listed last, after 4 and
// 5, and its path still has to come out through its parent 2.
TEST(Events, ChannelsDuringLoginAreSilentAndKeepTheirPasswords)
{
    world w;
    EXPECT_EQ(w.con.size(), 0u);
    // Not even the server's log folder may exist yet: it is created by the first entry written.
    EXPECT_FALSE(fs::exists(w.home));
    EXPECT_EQ(w.channel(1)->Path_read(), "/");
    EXPECT_EQ(w.channel(3)->Path_read(), "/Lobby/Games/");
    EXPECT_EQ(w.channel(4)->Password_read(), "secret");
    EXPECT_EQ(w.channel(2)->Quota_read(), 10000000);
    // This is an assertion that ends the test, because the next line follows the returned pointer.
    ASSERT_TRUE(w.channel(2)->File_find_name("readme.txt"));
    EXPECT_EQ(w.channel(2)->File_find_name("readme.txt")->owner, "admin");
}

// The command id is 0 here, so each of the three lines has a report. The third offers id 7 again
// and must leave the first record as it was, name included.
TEST(Events, ChannelAddedAfterLogin)
{
    world w;
    // The second line has no topic, operators, type or quota. Its report leaves out the topic and
    // operators lines, while options and quota fall back to "default" and 0. In the first line,
    // operators=[1] is shown as "Boss", the nickname of user 1.
    w.feed({R"(addchannel channel="/AliceRoom/" chanid=6 parentid=1 name="AliceRoom" password="pw" oppassword="op" protected=1 topic="alice temp" diskquota=10000000 maxusers=1000 type=0 operators=[1] userdata=0)",
            R"(addchannel channel="/Plain/" chanid=7 parentid=1 name="Plain" protected=0 maxusers=5)",
            R"(addchannel channel="/Plain/" chanid=7 parentid=1 name="Again" maxusers=5)"});
    const std::string room = "Channel added.\r\nName: AliceRoom\r\nID: 6\r\nParent ID: 1\r\nTopic: alice temp\r\n"
                             "Password protected: yes\r\nOperators: Boss\r\nOptions: default\r\n"
                             "Disk quota: 10000000 bytes\r\nMaximum users: 1000";
    const std::string plain = "Channel added.\r\nName: Plain\r\nID: 7\r\nParent ID: 1\r\nPassword protected: no\r\n"
                              "Options: default\r\nDisk quota: 0 bytes\r\nMaximum users: 5";
    const std::string dup = "Error adding channel 7. Channel already exists.";
    EXPECT_EQ(w.con.messages(), (messages{room, plain, dup}));
    EXPECT_EQ(w.server_log(), entries({room, plain, dup}));
    // The report may say that a password exists but not what it is. The search is case-sensitive,
    // and nothing in the expected texts contains "pw", so a hit could come from the password
    // alone.
    EXPECT_EQ(w.server_log().find("pw"), std::string::npos);
    EXPECT_EQ(w.channel(6)->Password_read(), "pw");
    EXPECT_EQ(w.channel(6)->Oppassword_read(), "op");
    EXPECT_EQ(w.channel(7)->Name_read(), "Plain");
    EXPECT_EQ(w.channel(6)->Path_read(), "/AliceRoom/");
}

TEST(Events, ChannelUpdates)
{
    world w;
    // Users 2 and 3 must be on the roster before the updates, because operator ids are reported by
    // nickname. The join reports are then cleared away.
    w.feed({kAliceJoinsLobby, kBobJoinsAway});
    w.con.clear();
    // An operator change is reported when the count differs: [] to [2] is, [2] to [3] is not, and
    // [3] to [3,2] is again, with the whole new list. The heading of a report uses the path before
    // the update and the "Path:" line the one after it.
    struct step {
        const char* line;
        std::string report; // empty: nothing at all
    } steps[] = {
        // Rename and new topic, as the administrator sees it (passwords in the line).
        {R"(updatechannel chanid=3 name="Arcade" password="" oppassword="" protected=0 topic="new topic" operators=[] diskquota=0 maxusers=1000 type=1 userdata=0)",
         "Channel /Lobby/Games/ updated.\r\nNew name: Arcade\r\nPath: /Lobby/Arcade/\r\nNew topic: new topic"},
        // The same line again changes nothing.
        {R"(updatechannel chanid=3 name="Arcade" password="" oppassword="" protected=0 topic="new topic" operators=[] diskquota=0 maxusers=1000 type=1 userdata=0)",
         ""},
        // A new password is stored, never shown; protection is.
        {R"(updatechannel chanid=3 name="Arcade" password="hunter2" oppassword="op2" protected=1 topic="new topic" operators=[] diskquota=0 maxusers=1000 type=1)",
         "Channel /Lobby/Arcade/ updated.\r\nChannel password protected."},
        {R"(updatechannel chanid=3 name="Arcade" password="hunter2" oppassword="op2" protected=1 topic="new topic" operators=[2] diskquota=0 maxusers=1000 type=1)",
         "Channel /Lobby/Arcade/ updated.\r\nNew operators: Alice"},
        // Another operator of the same count: stored, not reported.
        {R"(updatechannel chanid=3 name="Arcade" password="hunter2" oppassword="op2" protected=1 topic="new topic" operators=[3] diskquota=0 maxusers=1000 type=1)",
         ""},
        {R"(updatechannel chanid=3 name="Arcade" password="hunter2" oppassword="op2" protected=1 topic="new topic" operators=[3,2] diskquota=0 maxusers=1000 type=1)",
         "Channel /Lobby/Arcade/ updated.\r\nNew operators: Bob, Alice"},
        {R"(updatechannel chanid=3 name="Arcade" password="" oppassword="" protected=0 topic="" operators=[3,2] diskquota=2048 maxusers=10 type=3)",
         "Channel /Lobby/Arcade/ updated.\r\nNew options: permanent, solo transmit\r\nChannel no longer password "
         "protected.\r\nNew topic: \r\nNew maximum users: 10\r\nNew disk quota: 2048 bytes"},
        {R"(updatechannel chanid=42 name="Nowhere")", "Error: failed to update channel 42. Channel doesn't exist."},
    };
    // The steps share one world and must stay in this order, since each is compared with what the
    // ones before it left in channel 3. After the rename, for instance, the headings say
    // /Lobby/Arcade/.
    for (const auto& st : steps) {
        SCOPED_TRACE(st.line);
        w.con.clear();
        w.s->Dispatch(st.line);
        // An empty report stands for no message at all, not for one empty message.
        EXPECT_EQ(w.con.messages(), st.report.empty() ? messages{} : messages{st.report});
    }
    auto ch = w.channel(3);
    // The ids are kept in the order of the line, not sorted.
    EXPECT_EQ(ch->Operators_read(), (std::vector<std::int64_t>{3, 2}));
    // An empty password in an update clears the stored one; it does not mean "unchanged". The last
    // update of channel 3 did that to "hunter2".
    EXPECT_EQ(ch->Password_read(), "");
    EXPECT_EQ(ch->Quota_read(), 2048);
    // The log is read once after all steps, so it covers the update that set the passwords as well
    // as the one that took them away.
    const std::string log = w.server_log();
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
    EXPECT_EQ(log.find("op2"), std::string::npos);
}

// A real server gives the id of a removed channel to the next new one.
TEST(Events, RemovedChannelLeavesAndItsIdComesBack)
{
    world w;
    w.feed({R"(addchannel channel="/Temp/" chanid=6 parentid=1 name="Temp" protected=0 topic="temporary" diskquota=0 maxusers=1000 type=1 userdata=0)",
            R"(adduser userid=2 nickname="Alice" username="alice" ipaddr="127.0.0.1" chanid=6 statusmode=0 version="1.0" packetprotocol=0 usertype=1 sublocal=383 subpeer=383 userdata=0 clientname="Probe")",
            R"(addfile filename="a.txt" filesize=1 fileid=5 owner="alice" chanid=6)"});
    // Both records are held here so that they can still be examined after the removal. The roster
    // drops its own reference to the channel, and this one keeps the record alive.
    auto old = w.channel(6);
    auto alice = w.user(2);
    ASSERT_EQ(alice->Channel_read(), old);
    w.con.clear();

    // Alice is still a member at this point. The removal ends her membership without a leave
    // report of its own, so the channel's message is the only one.
    w.feed({"removechannel chanid=6"});
    EXPECT_EQ(w.con.messages(), messages{"Channel /Temp/ removed."});
    EXPECT_FALSE(w.channel(6));
    EXPECT_EQ(alice->Channel_read(), nullptr);
    EXPECT_FALSE(old->User_exists(2));
    EXPECT_FALSE(old->File_exists(5));
    EXPECT_EQ(old->Name_read(), "Temp"); // a holder still reads it

    w.con.clear();
    // Id 6 now belongs to a new record, and Alice can join it and be reported again because the
    // removal left her without a channel. The second removal finds nothing and must give an error
    // instead of touching the old record.
    w.feed({R"(addchannel channel="/AliceRoom/" chanid=6 parentid=1 name="AliceRoom" protected=1 topic="alice temp" diskquota=10000000 maxusers=1000 type=0 userdata=0)",
            R"(adduser userid=2 nickname="Alice" username="alice" chanid=6 statusmode=0)",
            "removechannel chanid=6", "removechannel chanid=6"});
    auto msgs = w.con.messages();
    ASSERT_EQ(msgs.size(), 4u);
    // Only the beginning is compared, up to the id that is being used again. The full text of such
    // a report is checked in ChannelAddedAfterLogin.
    EXPECT_TRUE(msgs[0].starts_with("Channel added.\r\nName: AliceRoom\r\nID: 6\r\n")) << msgs[0];
    EXPECT_EQ(msgs[1], "Alice has joined /AliceRoom/");
    EXPECT_EQ(msgs[2], "Channel /AliceRoom/ removed.");
    EXPECT_EQ(msgs[3], "Error: failed to remove channel 6. Channel doesn't exist.");
}

TEST(Events, Files)
{
    world w;
    // Six lines give four messages. Adding file id 2 twice and removing the name twice are both
    // silent the second time, while an unknown channel is an error in either direction.
    w.feed({R"(addfile filename="hello.txt" filesize=26 fileid=2 owner="alice" chanid=2 uploadtime=1797223146)",
            R"(addfile filename="hello.txt" filesize=26 fileid=2 owner="alice" chanid=2 uploadtime=1797223146)",
            R"(addfile filename="x" fileid=3 owner="bob" chanid=9)",
            R"(removefile filename="hello.txt" chanid=2)", R"(removefile filename="hello.txt" chanid=2)",
            R"(removefile filename="x" chanid=9)"});
    const std::string added = "File added to /Lobby/.\r\nFilename: hello.txt\r\nFile owner: alice";
    const std::string removed = "File removed from /Lobby/.\r\nFilename: hello.txt";
    const std::string add_err = "Error: failed to add file to channel 9. Channel doesn't exist.";
    const std::string rm_err = "Error: failed to remove file from channel 9. Channel doesn't exist.";
    EXPECT_EQ(w.con.messages(), (messages{added, add_err, removed, rm_err}));
    EXPECT_EQ(w.server_log(), entries({added, add_err, removed, rm_err}));
    // The owner's log has the upload; a removal names no account.
    EXPECT_EQ(w.account_log("alice"), entries({added}));
    // The removal goes by name and takes away id 2. The file from the login reply, id 1 in the
    // same channel, has to stay.
    EXPECT_FALSE(w.channel(2)->File_exists(2));
    EXPECT_TRUE(w.channel(2)->File_exists(1));
}

TEST(Events, UsersJoiningAndLeaving)
{
    world w;
    w.s->Cmdid_set(1); // the login reply: users found in their channels
    w.feed({kAliceJoinsLobby});
    w.s->Cmdid_set(0);
    // Eight lines give four messages. Leaving a channel one is not in, or being unknown (user 9),
    // is silent as long as the channel exists. Channel 42 does not exist, so both a join and a
    // leave there are errors.
    w.feed({kBobJoinsAway, kBobJoinsAway, // already a member: no second report
            R"(adduser userid=3 nickname="Robert" chanid=2)", // a known user keeps its fields
            "removeuser userid=3 chanid=5", "removeuser userid=3 chanid=5", "removeuser userid=9 chanid=5",
            "adduser userid=7 chanid=42", "removeuser userid=3 chanid=42"});
    const std::string is_in = "Alice is in /Lobby/";
    const std::string joined = "Bob has joined /away/";
    const std::string joined2 = "Bob has joined /Lobby/";
    // User 7 came without nickname and account, so the id is all there is to name it by.
    const std::string add_err = "Error: failed to add #7 to channel 42. Channel doesn't exist.";
    const std::string rm_err = "Error: failed to remove Bob from channel, 42. The channel doesn't exist.";
    // The login reply's report is logged, not shown. The join of /Lobby/ has already ended the
    // membership of /away/, so the late leave of /away/ changes nothing and is not reported.
    EXPECT_EQ(w.con.messages(), (messages{joined, joined2, add_err, rm_err}));
    EXPECT_EQ(w.server_log(), entries({is_in, joined, joined2, add_err, rm_err}));
    EXPECT_EQ(w.account_log("alice"), entries({is_in}));
    // The failed leave concerns Bob, who has an account, so it is in his log as well. The failed
    // join of #7 has no account to go with and is expected in the server log alone.
    EXPECT_EQ(w.account_log("bob"), entries({joined, joined2, rm_err}));

    auto bob = w.user(3);
    // "Robert" in the later adduser line is ignored: nicknames of known users change through
    // updateuser.
    EXPECT_EQ(bob->NickName_read(), "Bob");
    // Joining a second channel ends the first membership; the late leave of the first keeps the second.
    EXPECT_TRUE(w.channel(2)->User_exists(3));
    EXPECT_FALSE(w.channel(5)->User_exists(3));
    EXPECT_EQ(bob->Channel_read(), w.channel(2));
    EXPECT_TRUE(w.user(7)); // stored even though its channel is unknown
}

// The bot's own joins and leaves, and leaving after a kick from a channel (the lines that follow
// "kicked" on a real server).
TEST(Events, BotJoinsAndLeaves)
{
    world w;
    // The bot's own moves are reported from "joined" and "left"; the adduser and removeuser lines
    // for the same moves add nothing. The second "left chanid=2" in a row is silent too, as the
    // bot is already out. So nine lines give six messages.
    w.feed({"joined chanid=2",
            R"(adduser userid=1 nickname="Boss" username="admin" ipaddr="127.0.0.1" chanid=2 statusmode=0 version="1.0" packetprotocol=0 usertype=2 sublocal=271 subpeer=271 userdata=0 clientname="Probe")",
            "left chanid=2", "removeuser userid=1 chanid=2", "joined chanid=2", "left chanid=2", "left chanid=2",
            "joined chanid=42", "left chanid=42"});
    // The console speaks to the bot's operator ("Entered /Lobby/"), while the logs name the bot
    // like any other user.
    const std::string joined = "Boss has joined /Lobby/";
    const std::string left = "Boss has left /Lobby/";
    EXPECT_EQ(w.con.messages(), (messages{"Entered /Lobby/", "Left /Lobby/", "Entered /Lobby/", "Left /Lobby/",
                                          "Error: failed to join channel 42. Channel doesn't exist.",
                                          "Error: failed to leave channel 42. Channel doesn't exist."}));
    const std::string logs = entries({joined, left, joined, left});
    EXPECT_EQ(w.account_log("admin"), logs);
    // The two errors are appended without a stamp because they fall within the same second as the
    // entries before them. They are not expected in the account log.
    EXPECT_EQ(w.server_log(), logs + "Error: failed to join channel 42. Channel doesn't exist.\r\n\r\n"
                                     "Error: failed to leave channel 42. Channel doesn't exist.\r\n\r\n");
    EXPECT_EQ(w.user(1)->Channel_read(), nullptr);

    // A kick leaves this flag set; entering a channel again must clear it.
    w.s->Kicked_set(true);
    w.feed({"joined chanid=5"});
    EXPECT_FALSE(w.s->Kicked_read());
}

TEST(Events, UserUpdatesByDisplaySwitches)
{
    const char* const changes[] = {
        // Nickname only.
        R"(updateuser userid=2 nickname="Alice2" statusmode=0 statusmsg="" sublocal=383 subpeer=383)",
        // Subscriptions only (the bot took audio, video and desktop away on both sides).
        R"(updateuser userid=2 nickname="Alice2" statusmode=0 statusmsg="" sublocal=271 subpeer=263)",
        // Status only.
        R"(updateuser userid=2 nickname="Alice2" statusmode=1 statusmsg="brb" sublocal=271 subpeer=263)",
        // Message gone, mode the same name ("away" with a bit that has no name).
        R"(updateuser userid=2 nickname="Alice2" statusmode=257 statusmsg="" sublocal=271 subpeer=263)",
        // The nickname dropped: the logs name the user by id and account from now on.
        R"(updateuser userid=2 nickname="" statusmode=257 statusmsg="" sublocal=271 subpeer=263)",
        // Nothing changed.
        R"(updateuser userid=2 nickname="" statusmode=257 statusmsg="" sublocal=271 subpeer=263)",
        // Unknown user.
        R"(updateuser userid=9 nickname="Ghost")",
    };
    const std::string nick = "Alice changed nickname to Alice2.";
    // From 383 to 271 the mask loses 112, which is 16 + 32 + 64: three bits, three names.
    const std::string local = "Alice2: local subscription change.\r\nSubscriptions removed: audio, video, desktop";
    // From 383 to 263 the mask loses 120, which is 8 + 16 + 32 + 64. The extra 8 is the custom
    // private messages, missing from the local list because 271 still contains it.
    const std::string remote = "Alice2: remote subscription change.\r\nSubscriptions removed: custom private "
                               "messages, audio, video, desktop";
    const std::string status = "Alice2: status change.\r\nMode: away\r\nMessage: brb";
    const std::string status2 = "Alice2: status change.\r\nNo status message provided.";
    // The report still uses the old nickname, so a reader of the log can connect "Alice2" with the
    // name used from here on.
    const std::string unnamed = "Alice2 changed nickname.\r\nThe nickname to identify this user for logging will be "
                                "#2 alice";
    // Both subscription changes come from one update line and form a single entry, joined by one
    // line break. The status and subscription entries are in the logs whatever the display
    // switches say.
    const std::string logs = entries({nick, local + "\r\n" + remote, status, status2, unnamed});

    // The switches affect the console only. Nickname changes are shown in all four cases.
    struct switches {
        bool subs, status;
        messages console;
    } cases[] = {
        {false, false, {nick, unnamed}},
        {true, false, {nick, local + "\r\n" + remote, unnamed}},
        {false, true, {nick, status, status2, unnamed}},
        {true, true, {nick, local + "\r\n" + remote, status, status2, unnamed}},
    };
    // Each case needs a new world, because the updates change Alice's record and would find
    // nothing left to report the second time.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "subscriptions " << c.subs << ", status " << c.status);
        world w;
        w.s->DisplaySubscriptionUpdates_set(c.subs);
        w.s->DisplayStatusUpdates_set(c.status);
        w.feed({kAliceJoinsLobby});
        w.con.clear();
        for (const char* line : changes)
            w.s->Dispatch(line);
        EXPECT_EQ(w.con.messages(), c.console);
        const std::string joined = "Alice has joined /Lobby/";
        // The join entry has already written the stamp for this second. The substr call cuts the
        // stamp and its "\r\n" (2 characters) off the front of logs, leaving the entries that
        // follow in the same block.
        EXPECT_EQ(w.server_log(), entries({joined}) + logs.substr(ts.size() + 2));
        EXPECT_EQ(w.account_log("alice"), entries({joined}) + logs.substr(ts.size() + 2));
        auto alice = w.user(2);
        EXPECT_EQ(alice->NickName_log(), "#2 alice");
        // The whole value is stored, 256 + 1, even though the report treated it as the same mode
        // as 1.
        EXPECT_EQ(alice->StatusMode_read(), 257);
        EXPECT_EQ(alice->StatusMsg_read(), "");
        EXPECT_EQ(alice->Subscriptions_remote_read(), 263);
    }
}

// Every row of the message table: what the console shows and what each log file holds.
TEST(Events, MessagesByKindSenderAndRecipient)
{
    // A private message goes to the logs of both accounts, worded from each side; when sender and
    // recipient share an account, it is written there once, from the sender's side. The last four
    // rows must leave no trace. In the custom private row, the raw string holds a backslash and an
    // "n", and the expected texts hold a real line break: the dispatcher decodes the escape.
    struct row {
        const char* name;
        const char* line;
        messages console;
        std::string server_log;                     // the one entry, empty for none
        std::map<std::string, std::string> account; // account -> its one entry
    } rows[] = {
        {"private to the bot", R"(messagedeliver type=1 srcuserid=2 content="hello admin" more=0 destuserid=1)",
         {"private message received from Alice:\r\nhello admin"},
         "Alice: private message sent to Boss:\r\nhello admin",
         {{"alice", "Alice: private message sent to Boss:\r\nhello admin"},
          {"admin", "Boss: private message received from Alice:\r\nhello admin"}}},
        {"private from the bot", R"(messagedeliver type=1 srcuserid=1 content="hello alice" more=0 destuserid=2)",
         {"private message sent to Alice:\r\nhello alice"},
         "Boss: private message sent to Alice:\r\nhello alice",
         {{"admin", "Boss: private message sent to Alice:\r\nhello alice"},
          {"alice", "Alice: private message received from Boss:\r\nhello alice"}}},
        {"private between two logins of one account",
         R"(messagedeliver type=1 srcuserid=2 content="me again" destuserid=4)",
         {"private message from Alice to Alice-phone:\r\nme again"},
         "Alice: private message sent to Alice-phone:\r\nme again",
         {{"alice", "Alice: private message sent to Alice-phone:\r\nme again"}}},
        {"custom private between others", R"(messagedeliver type=4 srcuserid=2 content="x\ny" destuserid=3)",
         {"custom private message from Alice to Bob:\r\nx\ny"},
         "custom private message from Alice to Bob:\r\nx\ny",
         {{"alice", "Alice: custom private message sent to Bob:\r\nx\ny"},
          {"bob", "Bob: custom private message received from Alice:\r\nx\ny"}}},
        {"private to the bot from a user of the bot's account",
         R"(messagedeliver type=1 srcuserid=5 content="hi self" destuserid=1)",
         {"private message received from #5 admin:\r\nhi self"},
         "#5 admin: private message sent to Boss:\r\nhi self",
         {{"admin", "#5 admin: private message sent to Boss:\r\nhi self"}}},
        {"channel, the bot in its channel", R"(messagedeliver type=2 srcuserid=1 content="hi lobby" chanid=2)",
         {"channel message sent.\r\nhi lobby"},
         "Boss: channel message sent.\r\nhi lobby",
         {{"admin", "Boss: channel message sent.\r\nhi lobby"}}},
        {"channel, the bot to another channel", R"(messagedeliver type=2 srcuserid=1 content="hi away" chanid=5)",
         {"channel message sent to /away/:\r\nhi away"},
         "Boss: channel message sent to /away/:\r\nhi away",
         {{"admin", "Boss: channel message sent to /away/:\r\nhi away"}}},
        {"channel, another user in the bot's channel", R"(messagedeliver type=2 srcuserid=2 content="hi" chanid=2)",
         {"channel message received from Alice:\r\nhi"},
         "channel message received from Alice:\r\nhi",
         {{"alice", "Alice: channel message sent to /Lobby/:\r\nhi"}}},
        {"channel, another user elsewhere", R"(messagedeliver type=2 srcuserid=3 content="yo" chanid=5)",
         {"channel message received from Bob to /away/:\r\nyo"},
         "channel message received from Bob to /away/:\r\nyo",
         {{"bob", "Bob: channel message sent to /away/:\r\nyo"}}},
        {"broadcast from the bot", R"(messagedeliver type=3 srcuserid=1 content="all")",
         {"broadcast message sent.\r\nall"},
         "Boss: broadcast message sent.\r\nall",
         {{"admin", "Boss: broadcast message sent.\r\nall"}}},
        {"broadcast from another user", R"(messagedeliver type=3 srcuserid=2 content="all of you")",
         {"broadcast message received from Alice:\r\nall of you"},
         "broadcast message received from Alice:\r\nall of you",
         {{"alice", "Alice: broadcast message sent.\r\nall of you"}}},
        {"unknown kind", R"(messagedeliver type=5 srcuserid=2 content="?" destuserid=1)", {}, "", {}},
        {"unknown sender", R"(messagedeliver type=3 srcuserid=9 content="?")", {}, "", {}},
        {"private to an unknown user", R"(messagedeliver type=1 srcuserid=2 content="?" destuserid=9)", {}, "", {}},
        {"channel unknown", R"(messagedeliver type=2 srcuserid=2 content="?" chanid=9)", {}, "", {}},
    };
    // A world of its own for each row keeps one row's entries and memberships out of the next.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        world w;
        // The bot and Alice are in /Lobby/ and the others in /away/. User 4 shares Alice's account
        // and user 5 the bot's; user 5 has no nickname, which is why the texts call it "#5 admin".
        w.feed({"joined chanid=2", kAliceJoinsLobby, kBobJoinsAway,
                R"(adduser userid=4 nickname="Alice-phone" username="alice" chanid=5)",
                R"(adduser userid=5 nickname="" username="admin" chanid=5)"});
        w.s->Log_recheck_set(std::chrono::milliseconds(0)); // open files follow the folder's removal at once
        // The joins above have already been logged. Removing the folder leaves the row's own
        // message as the only entry to be found.
        fs::remove_all(w.home);
        w.owner.timestamp_set(ts2); // a new second: each file's entry starts with its stamp
        w.con.clear();
        w.s->Dispatch(r.line);
        EXPECT_EQ(w.con.messages(), r.console);
        EXPECT_EQ(w.server_log(), r.server_log.empty() ? "" : entries({r.server_log}, ts2));
        // The folder is listed instead of reading the expected names, so a log written for an
        // account that should have none fails the comparison as well. Rows without entries may
        // have no such folder, and the map then stays empty.
        std::map<std::string, std::string> got;
        if (fs::exists(w.home / "account_logs"))
            for (const auto& f : fs::directory_iterator(w.home / "account_logs"))
                got[f.path().stem().string()] = read_file(f.path());
        std::map<std::string, std::string> want;
        for (const auto& [acct, text] : r.account)
            want[acct] = entries({text}, ts2);
        EXPECT_EQ(got, want);
    }
}

// While the reply to one of our commands is under way, delivered messages are our own echoes.
TEST(Events, MessagesDuringACommandReplyAreDropped)
{
    world w;
    w.feed({"joined chanid=2", kAliceJoinsLobby});
    fs::remove_all(w.home);
    w.con.clear();
    // The fixture used 1 for the login reply and this uses 3: any command id but 0 has to count as
    // a reply under way. Both the bot's own message and the one from Alice are dropped.
    w.s->Cmdid_set(3);
    w.feed({R"(messagedeliver type=2 srcuserid=1 content="hi lobby" chanid=2)",
            R"(messagedeliver type=1 srcuserid=2 content="hello admin" destuserid=1)"});
    w.s->Cmdid_set(0);
    EXPECT_EQ(w.con.size(), 0u);
    EXPECT_FALSE(fs::exists(w.home));
}

// The bot's own sent messages are shown from the command task while the reader may be handling an
// event whose account it has named: neither may take the other's account log.
TEST(Events, MessagesLeaveTheEventsAccountTargetAlone)
{
    world w;
    w.feed({"joined chanid=2", kAliceJoinsLobby});
    // This stands for the reader having named the account of the event it is working on. Bob is
    // not on the roster here; the target is just an account name.
    w.s->Log_username_set("bob");
    // The call is made directly, as for a message the bot has sent itself. There is no channel to
    // pass for a private message, hence the null pointer.
    w.s->Message_info(kMsgPrivate, w.user(1), w.user(2), nullptr, "hello alice");
    EXPECT_EQ(w.s->Log_username_read(), "bob");
    // This plays the rest of the reader's event: the entry goes to the server log and to the
    // account named before the message came in between.
    w.s->Log_write_files("Bob did something");
    EXPECT_EQ(w.account_log("bob"), entries({"Bob did something"}));
    // The message reached Alice's log without the shared target being set to her. Both entries
    // fall within one second and so share a stamp.
    EXPECT_EQ(w.account_log("alice"),
              entries({"Alice has joined /Lobby/", "Alice: private message received from Boss:\r\nhello alice"}));
}
