// SPDX-License-Identifier: GPL-3.0-or-later
// Bans, ban lists and channel operators, line for line as the real server sent them in the
// recordings, with the refusals a default user got.
#include <gtest/gtest.h>

#include <regex>

#include "ttsim.h"

namespace {

// Runs moderation commands against a fresh server on which admin, alice and bob are logged in.
// Commands go in through srv.command instead of a socket, and the answers are read back from the
// lines the server recorded for that user. The tests compare whole answers, events included, so
// the order of lines counts. State builds up within a test: each ban or operator change affects
// the answers after it.
struct TtsimModeration : testing::Test {
    ttsim::server srv;
    // login_user gives 0 for a refused login, so 0 stands for no user.
    int admin = 0, alice = 0, bob = 0;

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(srv.load_config_file(TTSIM_WORLD, &error)) << error;
        ASSERT_TRUE(srv.start(0, &error)) << error;
        admin = srv.login_user("admin", "adminpass", "Boss");
        alice = srv.login_user("alice", "alicepass", "Alice");
        bob = srv.login_user("bob", "bobpass", "Bob");
        // alice has to be in the channel: her bans are listed with "/Lobby/", and bob later kicks
        // her from it.
        ASSERT_TRUE(srv.join(alice, 2).ok());
    }
    // The lines `id` was sent by its next command, with each bantime written as T.
    std::vector<std::string> reply(int id, const std::string& line)
    {
        // lines_to holds everything sent to the user so far, so the count taken before the command
        // marks where its answer starts. This relies on the whole answer being there when
        // srv.command returns.
        const size_t from = srv.lines_to(id).size();
        srv.command(id, line);
        auto all = srv.lines_to(id);
        std::vector<std::string> out;
        for (size_t i = from; i < all.size(); ++i)
            out.push_back(std::regex_replace(all[i], std::regex("bantime=[0-9]+"), "bantime=T"));
        return out;
    }
    using lines = std::vector<std::string>;
};

} // namespace

TEST_F(TtsimModeration, BansAndTheirLists)
{
    // A ban by user id bans the address; the user stays until kicked.
    EXPECT_EQ(reply(admin, "ban userid=" + std::to_string(alice)), lines{"ok"});
    EXPECT_TRUE(srv.user(alice)->logged_in);
    // With a chanid the same command makes a type 3 ban, kept in the channel's own list: the plain
    // listbans that follows shows only the type 2 one.
    EXPECT_EQ(reply(admin, "ban userid=" + std::to_string(alice) + " chanid=2"), lines{"ok"});
    EXPECT_EQ(reply(admin, "listbans"),
              (lines{R"(userbanned type=2 ipaddr="127.0.0.1" channel="/Lobby/" nickname="Alice" username="alice" bantime=T owner="admin")",
                     "ok"}));
    EXPECT_EQ(reply(admin, "listbans chanid=2"),
              (lines{R"(userbanned type=3 ipaddr="127.0.0.1" channel="/Lobby/" nickname="Alice" username="alice" bantime=T owner="admin")",
                     "ok"}));
    EXPECT_EQ(reply(admin, "ban ipaddr=\"10.1.2.3\" type=2"), lines{"ok"});
    EXPECT_EQ(reply(admin, "ban username=\"bob\" type=4"), lines{"ok"});
    EXPECT_EQ(reply(admin, "listbans index=1 count=1"),
              (lines{R"(userbanned type=2 ipaddr="10.1.2.3" channel="" nickname="" username="" bantime=T owner="admin")",
                     "ok"}));

    // The banned address and the banned account may not log in.
    EXPECT_EQ(srv.login_user("alice", "alicepass", "Alice"), 0);
    // login_user returned 0, so the id of the refused connection has to come from the user list,
    // where it is the last entry.
    auto refused = srv.lines_to(srv.users().back().id);
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused.back(), "error number=2005 message=\"Banned from server\"");

    EXPECT_EQ(reply(admin, "unban ipaddr=\"10.1.2.3\" type=2"), lines{"ok"});
    EXPECT_EQ(reply(admin, "unban ipaddr=\"192.0.2.9\" type=2"), lines{"error number=3007 message=\"Ban no found\""});
    EXPECT_EQ(reply(admin, "unban username=\"bob\" type=4"), lines{"ok"});
    // A channel ban is lifted by naming its channel too; the list of channel 2 is then empty and
    // answers with a bare "ok".
    EXPECT_EQ(reply(admin, "unban ipaddr=\"127.0.0.1\" type=3 chanid=2"), lines{"ok"});
    EXPECT_EQ(reply(admin, "listbans chanid=2"), lines{"ok"});
}

TEST_F(TtsimModeration, OperatorsAndRefusals)
{
    // The line is split inside operators=[...] so that bob's id can be put between the halves;
    // joined directly, they give the empty list expected once he is no longer an operator.
    const std::string update = R"(updatechannel chanid=2 name="Lobby" password="" oppassword="" protected=0 topic="Welcome to the lobby" operators=[)";
    const std::string tail = R"(] diskquota=10000000 maxusers=1000 type=1 userdata=0 audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] audiocfg=[0,8000] voicetot=0 mediafiletot=0)";
    const std::string b = std::to_string(bob);
    EXPECT_EQ(reply(admin, "op userid=" + b + " chanid=2 opstatus=1"), (lines{update + b + tail, "ok"}));
    EXPECT_EQ(reply(admin, "op userid=" + b + " chanid=2 opstatus=0"), (lines{update + tail, "ok"}));

    const std::string refused = "error number=2006 message=\"Command not authorized\"";
    // bob's operator status was just taken away, so he sends these as a default user.
    for (const std::string line : {"ban userid=2", "listbans", "unban ipaddr=\"1.2.3.4\" type=2",
                                   "op userid=2 chanid=2 opstatus=1", "kick userid=2"})
        EXPECT_EQ(reply(bob, line), lines{refused}) << line;
    // A channel's operator may kick from it and list its bans.
    EXPECT_EQ(reply(admin, "op userid=" + b + " chanid=2 opstatus=1").back(), "ok");
    // The difference from the refused "listbans" is the chanid: operator status covers the
    // channel, and the list there is empty.
    EXPECT_EQ(reply(bob, "listbans chanid=2"), lines{"ok"});
    EXPECT_EQ(reply(bob, "kick userid=" + std::to_string(alice) + " chanid=2"),
              (lines{"removeuser userid=" + std::to_string(alice) + " chanid=2", "ok"}));
}
