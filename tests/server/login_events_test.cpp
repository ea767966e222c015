// SPDX-License-Identifier: GPL-3.0-or-later
// The login, kick and command-reply events fed straight to the dispatcher, without a connection.
#include <gtest/gtest.h>

#include "server/recording_console.h"
#include "server/server_fixture.h"

namespace {

// Feeds raw protocol lines to Dispatch on a server object that never opens a connection, then
// checks what they leave behind: state and error text in the server, records in its roster, and
// the exact messages caught by con. SetUp builds a fresh server for each test and makes it the
// owner's active one. Within a test the state carries over from line to line, so the order of the
// Dispatch calls matters.
struct login_events : testing::Test {
    fake_owner owner;
    recording_console con;
    std::shared_ptr<tt_server> s;

    void SetUp() override
    {
        server_settings st;
        st.DisplayName = "Home";
        s = make_server(st, &owner);
        owner.active = s;
        console_report_shown("Home"); // no name marker in the messages below
    }
};

} // namespace

TEST_F(login_events, AcceptedWarnsAboutMissingRights)
{
    // With userrights=0 both warnings are due, and they are joined to the login line with \r\n,
    // which is why a single message is expected.
    s->Dispatch("accepted userid=7 nickname=\"Bot\" username=\"bot\" ipaddr=\"127.0.0.1\" usertype=1 "
                "statusmode=0 userrights=0");
    EXPECT_TRUE(s->Logged_in_read());
    EXPECT_EQ(s->User_type_read(), 1);
    ASSERT_EQ(con.messages().size(), 1u);
    EXPECT_EQ(con.messages()[0],
              "Logged in.\r\nWarning: Unable to log in multiple times. You must log out of this user account before "
              "you can log in with a TeamTalk client.\r\nWarning: you cannot view any users unless you have joined a "
              "channel, and you will see only those users in the channel you have joined. Insufficient information "
              "about user login and logouts will be sent to the bot, which may cause problems and errors.");
    auto me = s->User_find_id(7);
    ASSERT_TRUE(me);
    EXPECT_EQ(me->NickName_read(), "Bot");
    EXPECT_TRUE(me->Conntime_isSet());

    con.clear();
    // userrights=3 silences both warnings. The userid is the same as before, so the roster still
    // counts one user.
    s->Dispatch("accepted userid=7 usertype=1 userrights=3"); // the known record is reused
    EXPECT_EQ(con.messages(), std::vector<std::string>{"Logged in."});
    EXPECT_EQ(s->Users_read(), 1u);
}

TEST_F(login_events, ServerUpdateIsQuietDuringTheLoginReply)
{
    s->Dispatch("begin id=1");
    s->Dispatch("serverupdate version=\"5.2\" usertimeout=60 motd=\"Hi\"");
    EXPECT_EQ(s->Version_read(), "5.2");
    EXPECT_EQ(s->Motd_read(), "Hi");
    EXPECT_EQ(con.size(), 0u);
    s->Dispatch("end id=1");
    // With the reply ended, the same kind of line speaks: a timeout of 9 draws the warning and the
    // version is reported. The motd is unchanged and goes unmentioned.
    s->Dispatch("serverupdate version=\"5.3\" usertimeout=9 motd=\"Hi\"");
    EXPECT_EQ(con.messages(), (std::vector<std::string>{"User timeout may be too low. Current value in seconds: 9.",
                                                        "Server version: 5.3"}));
}

TEST_F(login_events, RepliesKeepTheirOwnError)
{
    s->Dispatch("begin id=4");
    EXPECT_EQ(s->Cmdid_read(), 4);
    s->Dispatch("error number=1 param=\"nickname\"");
    // The stored text is the message followed by the parameter note. This error has no message, so
    // the text begins with the separating space.
    EXPECT_EQ(s->Cmderror_read(), std::optional<std::string>(" Missing parameter: nickname"));
    s->Dispatch("end id=4");
    EXPECT_EQ(s->Cmdid_read(), 0);
    s->Dispatch("begin id=0"); // no id: the reply in progress stays
    EXPECT_EQ(s->Cmdid_read(), 0);
    s->Dispatch("begin id=5");
    EXPECT_FALSE(s->Cmderror_read()) << "an error of an earlier reply leaked into this one";
    s->Dispatch("error message=\"No such channel\" param=\"chanid\"");
    EXPECT_EQ(s->Cmderror_read(), std::optional<std::string>("No such channel Missing parameter: chanid"));
    // A plain ok clears the stored error even before the reply is ended.
    s->Dispatch("ok");
    EXPECT_FALSE(s->Cmderror_read());
    EXPECT_EQ(con.size(), 0u);
}

TEST_F(login_events, KicksAndLogouts)
{
    auto boss = s->Roster().User_add(3);
    boss->NickName_set("Boss");
    boss->UserName_set("admin");
    auto lobby = s->Roster().Channel_add(2, 1);
    s->Roster().Channel_add(1, 0);
    lobby->Name_set("Lobby");

    s->Dispatch("kicked kickerid=99"); // unknown kicker: nothing
    EXPECT_EQ(con.size(), 0u);
    s->Dispatch("kicked kickerid=3 chanid=2");
    // A kick with a chanid concerns one channel and leaves the flag alone. This has to be checked
    // before the next line, where the missing chanid makes it a kick from the server and sets the
    // flag.
    EXPECT_FALSE(s->Kicked_read());
    s->Dispatch("kicked kickerid=3");
    EXPECT_TRUE(s->Kicked_read());
    EXPECT_EQ(con.messages(),
              (std::vector<std::string>{"Kicked from /Lobby/ by Boss.", "Kicked from server by Boss."}));

    con.clear();
    s->Dispatch("loggedout userid=99");
    EXPECT_EQ(con.size(), 0u);
    // User 3 was put in the roster by hand and has no connection time, hence the unknown duration.
    s->Dispatch("loggedout userid=3");
    EXPECT_EQ(con.messages(), std::vector<std::string>{"Boss has disconnected. Connection time unknown."});
    EXPECT_FALSE(s->User_find_id(3));

    con.clear();
    s->Roster().User_add(4);
    s->Logged_in_set(true);
    // Without a userid the logout is the bot's own: the login flag drops and the roster is
    // emptied, user 4 included.
    s->Dispatch("loggedout");
    EXPECT_EQ(con.messages(), std::vector<std::string>{"Logged out."});
    EXPECT_FALSE(s->Logged_in_read());
    EXPECT_EQ(s->Users_read(), 0u);
}

TEST_F(login_events, LoggedInShowsTheChosenParts)
{
    s->DisplayExtendedConnInfo_set(false);
    s->DisplaySubscriptionUpdates_set(false);
    s->DisplayStatusUpdates_set(true);
    // The subscriptions in this line stay out of the message because their switch is off.
    s->Dispatch("loggedin userid=5 nickname=\"Anna\" username=\"anna\" usertype=1 statusmode=0 "
                "statusmsg=\"away\" sublocal=1 subpeer=1");
    EXPECT_EQ(con.messages(), std::vector<std::string>{
                                  "Anna has connected.\r\nCurrent status mode: online\r\nCurrent status message: away"});
    EXPECT_TRUE(s->User_find_id(5)->Conntime_isSet());
}

TEST_F(login_events, LoggedInNamesSubscriptionsOnceWhenBothSidesAgree)
{
    s->DisplayExtendedConnInfo_set(false);
    s->DisplaySubscriptionUpdates_set(true);
    s->DisplayStatusUpdates_set(false);
    // Bit 1 stands for private messages and bit 2 for channel messages, so 3 lists both. Equal
    // sides share one line, different ones get a line each, and a missing side is left out.
    const struct {
        const char* subs;
        const char* want;
    } cases[] = {
        {"sublocal=3 subpeer=3", "Current local and remote subscriptions: private messages, channel messages"},
        {"sublocal=1 subpeer=2", "Current local subscriptions: private messages\r\nCurrent remote subscriptions: "
                                 "channel messages"},
        {"sublocal=1", "Current local subscriptions: private messages"},
        {"subpeer=2", "Current remote subscriptions: channel messages"},
        {"", ""},
    };
    int id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subs);
        con.clear();
        // The id is raised first, so the cases use 11 to 15 and each logs in a user the roster
        // does not know yet.
        s->Dispatch("loggedin userid=" + std::to_string(++id) + " nickname=\"Anna\" " + c.subs);
        const std::string want = *c.want ? std::string("Anna has connected.\r\n") + c.want : "Anna has connected.";
        EXPECT_EQ(con.messages(), std::vector<std::string>{want});
    }
}
