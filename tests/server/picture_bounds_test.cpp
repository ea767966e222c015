// SPDX-License-Identifier: GPL-3.0-or-later
// The bounds of a server's picture, fed straight to the dispatcher of a server without a
// connection: channels left out past the depth or path length, long fields cut, bounded reports.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "model/channel.h"
#include "model/limits.h"
#include "model/user.h"
#include "server/recording_console.h"
#include "server/server_fixture.h"
#include "support/repeat.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {


// A logged-in bot (user 1) with logs on, showing this server, and a root channel.
struct picture {
    temp_dir dir;
    fake_owner owner;
    recording_console con;
    std::shared_ptr<tt_server> s;

    picture()
    {
        owner.wd = dir.path();
        console_report_shown("Home");
        server_settings st;
        st.DisplayName = "Home";
        st.LogEvents = true;
        s = make_server(st, &owner);
        owner.active = s;
        s->Uid_set(1);
        s->Roster().User_add(1)->NickName_set("Boss");
        s->Dispatch("addchannel chanid=1 parentid=0");
    }
    std::string server_log()
    {
        std::ifstream in(fs::path(dir.path()) / "logs" / "Home" / "server.log", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

} // namespace

TEST(PictureBounds, ChannelsPastTheDepthAreLeftOutWithOneReport)
{
    picture p;
    const int last = static_cast<int>(kChannelDepthMax) + 6;
    for (int id = 2; id <= last; ++id)
        p.s->Dispatch("addchannel chanid=" + std::to_string(id) + " parentid=" + std::to_string(id - 1) +
                      " name=\"c\"");
    EXPECT_EQ(p.s->Channels_read(), kChannelDepthMax + 1);
    const std::string first = std::to_string(kChannelDepthMax + 2);
    EXPECT_EQ(p.con.count("levels deep"), 1u);
    EXPECT_TRUE(p.con.wait_for("Channel " + first + " left out: it lies more than 64 levels deep. Other channels "
                               "past these limits are left out without a report until the next connection."));

    // What names a channel left out, or one below it, is dropped without a word.
    const size_t mark = p.con.size();
    const std::string at = " chanid=" + std::to_string(last);
    p.s->Dispatch("addchannel chanid=500 parentid=" + first + " name=\"below\"");
    for (std::string line : {"adduser userid=1" + at, "removeuser userid=1" + at, "addfile fileid=1 filename=\"f\"" + at,
                             "removefile filename=\"f\"" + at, "updatechannel name=\"n\"" + at, "removechannel" + at,
                             std::string("adduser userid=1 chanid=500")})
        p.s->Dispatch(line);
    EXPECT_EQ(p.con.size(), mark) << p.con.messages().back();
    EXPECT_FALSE(p.s->Channel_exists(500));
    EXPECT_EQ(p.s->User_find_id(1)->Channel_read(), nullptr);

    // An id left out may come back where it fits, and take children again.
    p.s->Dispatch("addchannel chanid=" + first + " parentid=1 name=\"back\"");
    p.s->Dispatch("addchannel chanid=502 parentid=" + first + " name=\"child\"");
    ASSERT_TRUE(p.s->Channel_exists(502));
    EXPECT_EQ(p.s->Channel_find_id(502)->Path_read(), "/back/child/");

    // The next connection reports again.
    p.s->Dispatch("teamtalk userid=1 usertimeout=60");
    ASSERT_TRUE(p.s->Tasks().wait_idle(std::chrono::seconds(30))) << "the login it starts";
    p.s->Dispatch("addchannel chanid=501 parentid=" + std::to_string(last - 5) + " name=\"c\"");
    EXPECT_EQ(p.con.count("levels deep"), 2u);
}

TEST(PictureBounds, PathsPastTheirLengthAreLeftOutAndRenamesRefused)
{
    picture p;
    const std::string wide = repeat("😀", kFieldCharsMax); // 2048 bytes: one level fits, two do not
    for (int id = 2; id <= 3; ++id)
        p.s->Dispatch("addchannel chanid=" + std::to_string(id) + " parentid=" + std::to_string(id - 1) + " name=\"" +
                      wide + "\"");
    EXPECT_FALSE(p.s->Channel_exists(3));
    EXPECT_TRUE(p.con.wait_for("Channel 3 left out: its path would be longer than 4096 bytes."));
    EXPECT_EQ(p.s->Channel_find_id(2)->Path_read(), "/" + wide + "/");

    picture q;
    q.s->Dispatch("addchannel chanid=2 parentid=1 name=\"" + wide + "\"");
    q.s->Dispatch("addchannel chanid=3 parentid=2 name=\"a\"");
    q.s->Dispatch("updatechannel chanid=3 name=\"" + wide + "\" topic=\"new\"");
    EXPECT_EQ(q.s->Channel_find_id(3)->Name_read(), "a");
    EXPECT_TRUE(q.con.wait_for("Channel 3 keeps its name: the new one would make its path longer than 4096 bytes."));
    EXPECT_TRUE(q.con.wait_for("/a/ updated.\r\nNew topic: new"));
}

TEST(PictureBounds, LongFieldsAreCutAndEveryLogEntryStaysUnder16KiB)
{
    picture p;
    // Four bytes a character: the largest field the bound lets in.
    const std::string wide = repeat("😀", 600);
    const std::string kept = repeat("😀", kFieldCharsMax);
    p.s->Dispatch("addchannel chanid=2 parentid=1 name=\"" + wide + "\" topic=\"" + wide + "\"");
    auto ch = p.s->Channel_find_id(2);
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->Name_read(), kept);
    EXPECT_EQ(ch->Topic_read(), kept);
    std::string ops = "[";
    for (int id = 10; id < 700; ++id) {
        p.s->Dispatch("loggedin userid=" + std::to_string(id) + " nickname=\"" + wide + "\" username=\"" + wide +
                      "\" ipaddr=\"" + wide + "\" version=\"" + wide + "\" clientname=\"" + wide +
                      "\" statusmsg=\"" + wide + "\"");
        ops += std::to_string(id) + ",";
    }
    ops.back() = ']';
    EXPECT_EQ(p.s->User_find_id(10)->NickName_read(), kept);
    EXPECT_EQ(p.s->User_find_id(10)->StatusMsg_read(), kept);

    // A rename, a new topic and a list of operators with the longest names, in one report.
    p.s->Dispatch("updatechannel chanid=2 name=\"" + repeat("é", 600) + "\" topic=\"" + wide.substr(4) +
                  "\" operators=" + ops);
    EXPECT_EQ(ch->Operators_read().size(), kListItemsMax);
    p.s->Dispatch("messagedeliver type=3 srcuserid=10 content=\"" + wide + "\"");
    p.s->Log_flush();

    const std::string log = p.server_log();
    ASSERT_NE(log.find("New operators: "), std::string::npos);
    EXPECT_NE(log.find(std::string(kCutMark) + "\r\n"), std::string::npos) << "the list of names shows its cut";
    size_t entries = 0;
    for (size_t at = 0; at < log.size();) {
        size_t end = log.find("\r\n\r\n", at);
        if (end == std::string::npos)
            end = log.size();
        EXPECT_LT(end - at, 16u * 1024) << log.substr(at, 80);
        at = end + 4;
        ++entries;
    }
    EXPECT_GT(entries, 690u);
}
