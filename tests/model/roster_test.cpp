// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/roster.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::int64_t> user_ids(const std::vector<std::shared_ptr<tt_user>>& users)
{
    std::vector<std::int64_t> ids;
    for (const auto& u : users)
        ids.push_back(u->Uid_read());
    return ids;
}

std::vector<std::int64_t> channel_ids(const std::vector<std::shared_ptr<tt_channel>>& chans)
{
    std::vector<std::int64_t> ids;
    for (const auto& c : chans)
        ids.push_back(c->Id_read());
    return ids;
}

// The channels of the recorded test server, plus a child whose id is below its parent's.
class RosterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const struct {
            std::int64_t id, parent;
            const char* name;
        } chans[] = {{1, 0, ""},        {2, 1, "Lobby"}, {4, 1, "Private"},
                     {5, 1, "away"},    {3, 2, "Games"}, {6, 1, "Ärger"}};
        for (const auto& c : chans)
            r.Channel_add(c.id, c.parent)->Name_set(c.name);
        const struct {
            std::int64_t id;
            const char* nick;
            const char* account;
        } users[] = {{1, "Boss", "admin"}, {2, "Anna", "alice"}, {3, "", "joANNe"},
                     {4, "Bob", "bob"},    {5, "ÅNNIKA", ""},    {9, "HANNAH", "h"}};
        for (const auto& u : users) {
            auto usr = r.User_add(u.id);
            usr->NickName_set(u.nick);
            usr->UserName_set(u.account);
        }
    }
    tt_roster r;
};

} // namespace

TEST_F(RosterTest, AddingAKnownIdKeepsTheKnownRecord)
{
    auto anna = r.User_find_id(2);
    EXPECT_EQ(r.User_add(2), nullptr);
    EXPECT_EQ(r.User_find_id(2), anna);
    EXPECT_EQ(anna->NickName_read(), "Anna");

    auto lobby = r.Channel_find_id(2);
    EXPECT_EQ(r.Channel_add(2, 7), nullptr);
    EXPECT_EQ(r.Channel_find_id(2), lobby);
    EXPECT_EQ(lobby->Idparent_read(), 1);

    EXPECT_TRUE(r.User_exists(9));
    EXPECT_FALSE(r.User_exists(8));
    EXPECT_EQ(r.User_find_id(8), nullptr);
    EXPECT_FALSE(r.Channel_exists(99));
    EXPECT_EQ(r.Users_read(), 6u);
    EXPECT_EQ(r.Channels_read(), 6u);
}

// A user added with its fields has them all at once; a known id keeps its record and the fields
// offered, which the caller then stores in the known record in one step.
TEST_F(RosterTest, UsersAddedWithTheirFields)
{
    tt_user_info info;
    info.nickname = "Carl";
    info.username = "carl";
    info.ip = "127.0.0.1";
    info.version = "5.23.0.5202";
    info.clientname = "TeamTalk";
    info.statusmsg = "back soon";
    info.usertype = 1;
    info.subscriptions_local = 383;
    info.subscriptions_remote = 271;
    info.statusmode = 1;
    const tt_user_info offered = info;

    auto anna = r.User_find_id(2);
    EXPECT_EQ(r.User_add(2, info), nullptr);
    EXPECT_EQ(r.User_find_id(2), anna);
    EXPECT_EQ(info.nickname, "Carl");
    EXPECT_EQ(info.statusmsg, "back soon");
    EXPECT_EQ(anna->NickName_read(), "Anna");
    anna->Info_set(info);

    auto carl = r.User_add(7, info);
    ASSERT_NE(carl, nullptr);
    EXPECT_EQ(r.User_find_id(7), carl);
    for (const auto& usr : {anna, carl}) {
        SCOPED_TRACE(usr->Uid_read());
        EXPECT_EQ(usr->NickName_read(), offered.nickname);
        EXPECT_EQ(usr->UserName_read(), offered.username);
        EXPECT_EQ(usr->Ip_read(), offered.ip);
        EXPECT_EQ(usr->Version_read(), offered.version);
        EXPECT_EQ(usr->ClientName_read(), offered.clientname);
        EXPECT_EQ(usr->StatusMsg_read(), offered.statusmsg);
        EXPECT_EQ(usr->UserType_read(), 1);
        EXPECT_EQ(usr->Subscriptions_local_read(), 383);
        EXPECT_EQ(usr->Subscriptions_remote_read(), 271);
        EXPECT_EQ(usr->StatusMode_read(), 1);
    }
}

TEST_F(RosterTest, UsersSortLeavesOneOut)
{
    EXPECT_EQ(user_ids(r.Users_sort(0)), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 9}));
    EXPECT_EQ(user_ids(r.Users_sort(4)), (std::vector<std::int64_t>{1, 2, 3, 5, 9}));
    EXPECT_EQ(channel_ids(r.Channels_sort()), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
}

TEST_F(RosterTest, FindAllUsersByName)
{
    struct {
        const char* name;
        std::int64_t self;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"ANN", 1, {2, 3, 9}},      // nickname, else account name, in any case
        {"ann", 2, {3, 9}},         // never the bot itself, though its nickname matches
        {"annika", 1, {}},          // the nickname is "ÅNNIKA": no match without the ring
        {"ånn", 1, {5}},            // Unicode lower-casing
        {"", 1, {2, 3, 4, 5, 9}},   // everybody but the bot
        {"anna", 0, {2, 9}},        // equality included
        {"h", 1, {9}},              // nickname HANNAH matches first
        {"admin", 4, {1}},
        {"zz", 1, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(user_ids(r.User_find_all(c.name, c.self)), c.ids) << c.name;
}

TEST_F(RosterTest, FindChannelsByPath)
{
    struct {
        const char* path;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"", {1, 2, 3, 4, 5, 6}},
        {"/", {1}},
        {"lobby", {2, 3}},
        {"LOBBY/G", {3}},
        {"/lobby/", {2, 3}},
        {"/away/", {5}},
        {"ärger", {6}},
        {"ÄRGER", {6}},
        {"nowhere", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(channel_ids(r.Channel_find_path(c.path)), c.ids) << c.path;
}

TEST_F(RosterTest, RootTextStopsAtTheRoot)
{
    // A root with a higher id than some channel: "/" takes every channel up to the root.
    tt_roster odd;
    odd.Channel_add(7, 0);
    odd.Channel_add(3, 7)->Name_set("A");
    odd.Channel_add(9, 7)->Name_set("B");
    EXPECT_EQ(channel_ids(odd.Channel_find_path("/")), (std::vector<std::int64_t>{3, 7}));
}

TEST_F(RosterTest, RemovingAUserEndsEveryMembership)
{
    auto lobby = r.Channel_find_id(2), games = r.Channel_find_id(3);
    auto anna = r.User_find_id(2), bob = r.User_find_id(4);
    lobby->User_add(anna);
    games->User_add(anna); // joined before the leave was reported
    lobby->User_add(bob);

    EXPECT_TRUE(r.User_remove(2));
    EXPECT_FALSE(r.User_remove(2));
    EXPECT_FALSE(r.User_exists(2));
    EXPECT_FALSE(lobby->User_exists(2));
    EXPECT_FALSE(games->User_exists(2));
    EXPECT_EQ(anna->Channel_read(), nullptr);
    EXPECT_EQ(anna->NickName_read(), "Anna") << "a removed user keeps its fields";
    EXPECT_EQ(user_ids(lobby->Users_read()), (std::vector<std::int64_t>{4}));
}

TEST_F(RosterTest, RemovingAChannelDropsItsFilesAndMembers)
{
    auto lobby = r.Channel_find_id(2), away = r.Channel_find_id(5);
    auto anna = r.User_find_id(2), bob = r.User_find_id(4);
    lobby->File_add(1, "readme.txt", 42, "admin");
    lobby->User_add(anna);
    lobby->User_add(bob);
    away->User_add(bob); // bob's channel is now away

    EXPECT_EQ(r.Channel_remove(2), lobby);
    EXPECT_EQ(r.Channel_remove(2), nullptr);
    EXPECT_FALSE(r.Channel_exists(2));
    EXPECT_TRUE(lobby->Users_read().empty());
    EXPECT_FALSE(lobby->File_exists(1));
    EXPECT_EQ(anna->Channel_read(), nullptr);
    EXPECT_EQ(bob->Channel_read(), away);
    EXPECT_EQ(lobby->Name_read(), "Lobby");
    // Its child has lost its parent.
    EXPECT_EQ(r.Channel_find_id(3)->Path_read(), "Games/");
}

// Each line adds one channel to the recorded tree (1 to 6, with /Lobby/Games/ 3 under /Lobby/ 2).
TEST_F(RosterTest, AChannelIsNeverInsideItself)
{
    const struct {
        std::int64_t id, parent;
        bool added;
    } cases[] = {
        {7, 7, false}, // its own parent
        {0, 0, false}, // a line without ids
        {8, 9, true},  // an unknown parent is allowed: the tree may be broken, just not a loop
        {9, 8, false}, // the loop 8 -> 9 -> 8
        {10, 3, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(r.Channel_add(c.id, c.parent) != nullptr, c.added) << c.id << " under " << c.parent;

    // A reused id under a child that outlived its parent.
    r.Channel_remove(2);
    EXPECT_EQ(r.Channel_add(2, 10), nullptr) << "10 is under 3, which is under 2";
    EXPECT_NE(r.Channel_add(2, 1), nullptr);
}

TEST_F(RosterTest, ResetKeepsRecordsThatAreStillHeld)
{
    auto lobby = r.Channel_find_id(2);
    auto anna = r.User_find_id(2);
    lobby->User_add(anna);
    lobby->Operators_set({2});
    std::weak_ptr<tt_user> bob = r.User_find_id(4);

    r.Reset();
    EXPECT_EQ(r.Users_read(), 0u);
    EXPECT_EQ(r.Channels_read(), 0u);
    EXPECT_TRUE(bob.expired()) << "records no one holds are freed";
    EXPECT_EQ(anna->Channel_read(), lobby);
    EXPECT_EQ(user_ids(lobby->Users_read()), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(lobby->Path_read(), "");
    EXPECT_EQ(lobby->Operators_read_str(), "") << "operators are looked up among the current users";

    // The records of the next connection are new ones.
    r.Channel_add(1, 0);
    auto lobby2 = r.Channel_add(2, 1);
    lobby2->Name_set("Lobby");
    EXPECT_NE(lobby2, lobby);
    EXPECT_EQ(lobby->Path_read(), "/Lobby/");
    EXPECT_NE(r.User_add(2), anna);
}

TEST(RosterBounds, ChannelsTooDeepOrWithTooLongAPathAreRefused)
{
    using why = tt_roster::add_refusal;
    tt_roster r;
    tt_roster::add_refusal w;
    ASSERT_TRUE(r.Channel_add(1, 0, "", &w));
    // A chain down to the deepest level allowed, and one below it.
    for (std::int64_t id = 2; id <= static_cast<std::int64_t>(kChannelDepthMax) + 1; ++id)
        ASSERT_TRUE(r.Channel_add(id, id - 1, "c", &w)) << id;
    const std::int64_t deepest = static_cast<std::int64_t>(kChannelDepthMax) + 1;
    EXPECT_FALSE(r.Channel_add(100, deepest, "c", &w));
    EXPECT_EQ(w, why::too_deep);
    EXPECT_TRUE(r.Channel_add(100, deepest - 1, "c", &w)) << "a sibling of the deepest";

    // "/" and "a.../": the longest path allowed is exactly the bound.
    const std::string name(kChannelPathMax - 2, 'n');
    EXPECT_FALSE(r.Channel_add(200, 1, name + "x", &w));
    EXPECT_EQ(w, why::too_long);
    ASSERT_TRUE(r.Channel_add(200, 1, name, &w));
    EXPECT_EQ(r.Channel_find_id(200)->Path_read().size(), kChannelPathMax);
    EXPECT_FALSE(r.Channel_add(201, 200, "", &w)) << "its child adds one \"/\"";
    EXPECT_EQ(w, why::too_long);

    EXPECT_FALSE(r.Channel_add(200, 1, "again", &w));
    EXPECT_EQ(w, why::exists);
    EXPECT_FALSE(r.Channel_add(300, 300, "self", &w));
    EXPECT_EQ(w, why::loop);
}

TEST(RosterBounds, ARenameKeepsThePathBound)
{
    using why = tt_roster::add_refusal;
    tt_roster r;
    tt_roster::add_refusal w;
    ASSERT_TRUE(r.Channel_add(1, 0, "", &w));
    auto a = r.Channel_add(2, 1, "a", &w);
    ASSERT_TRUE(a);
    // "/" and "x.../": a name that makes the path one byte too long is refused, the name stays.
    EXPECT_FALSE(r.Channel_rename(*a, std::string(kChannelPathMax - 1, 'x')));
    EXPECT_EQ(a->Name_read(), "a");
    const std::string longest(kChannelPathMax - 2, 'x');
    ASSERT_TRUE(r.Channel_rename(*a, longest));
    EXPECT_EQ(a->Path_read().size(), kChannelPathMax);
    // Measured from the new name: a child of it no longer fits, one added after a shorter name does.
    EXPECT_FALSE(r.Channel_add(3, 2, "", &w));
    EXPECT_EQ(w, why::too_long);
    ASSERT_TRUE(r.Channel_rename(*a, "b"));
    EXPECT_TRUE(r.Channel_add(3, 2, std::string(kChannelPathMax - 5, 'y'), &w));
}

TEST(RosterBounds, CountsStopAtTheirBounds)
{
    tt_roster r;
    for (std::int64_t id = 1; id <= static_cast<std::int64_t>(kUsersMax); ++id)
        ASSERT_TRUE(r.User_add(id));
    EXPECT_TRUE(r.Users_full());
    EXPECT_FALSE(r.User_add(0));
    tt_user_info info;
    EXPECT_FALSE(r.User_add(0, info));
    EXPECT_TRUE(r.User_remove(1));
    EXPECT_FALSE(r.Users_full());
    EXPECT_TRUE(r.User_add(0));

    tt_roster::add_refusal w;
    for (std::int64_t id = 1; id <= static_cast<std::int64_t>(kChannelsMax); ++id)
        ASSERT_TRUE(r.Channel_add(id, 0, "", &w));
    EXPECT_FALSE(r.Channel_add(0, 0, "", &w));
    EXPECT_EQ(w, tt_roster::add_refusal::full);

    // Files count over all channels; a removed one, or a removed channel's, makes room.
    auto a = r.Channel_find_id(1), b = r.Channel_find_id(2);
    for (std::int64_t id = 1; id <= static_cast<std::int64_t>(kFilesMax); ++id)
        ASSERT_TRUE((id % 2 ? a : b)->File_add(id, "f" + std::to_string(id), 1, "o"));
    EXPECT_TRUE(r.Files_full());
    EXPECT_FALSE(a->File_add(0, "one more", 1, "o"));
    EXPECT_TRUE(a->File_remove("f1"));
    EXPECT_TRUE(a->File_add(0, "one more", 1, "o"));
    r.Channel_remove(2);
    EXPECT_FALSE(r.Files_full());

    r.Reset();
    EXPECT_FALSE(r.Users_full());
    EXPECT_FALSE(r.Files_full());
    EXPECT_TRUE(r.User_add(1));
}

// Every channel's path as one Path_read builds it and as the listing of all builds it: the same,
// also where the tree is odd or grew deeper than channels may be added.
TEST(RosterPaths, TheListingGivesWhatPathReadGives)
{
    tt_roster r;
    r.Channel_add(1, 0, "");
    r.Channel_add(9, 1, "Lobby");
    r.Channel_add(3, 9, "Games"); // a lower id than its parent's
    r.Channel_add(20, 77, "Orphan");
    // Listed from the bottom up, each finds no parent yet: the chain ends 100 deep.
    for (std::int64_t id = 1100; id > 1000; --id)
        ASSERT_TRUE(r.Channel_add(id, id == 1001 ? 1 : id - 1, "d"));
    // A name made long after the chain came in.
    r.Channel_add(30, 1, "short");
    r.Channel_add(31, 30, std::string(3000, 'x'));
    r.Channel_find_id(30)->Name_set(std::string(3000, 'y'));

    std::vector<std::pair<std::int64_t, std::string>> listed;
    r.Paths_each([&](const std::shared_ptr<tt_channel>& ch, std::string_view path) {
        listed.emplace_back(ch->Id_read(), path);
        return true;
    });
    ASSERT_EQ(listed.size(), r.Channels_read());
    for (const auto& [id, path] : listed) {
        EXPECT_EQ(path, r.Channel_find_id(id)->Path_read()) << id;
        EXPECT_LE(path.size(), kChannelPathMax) << id;
    }
    EXPECT_EQ(r.Channel_find_id(3)->Path_read(), "/Games/Lobby/");
    EXPECT_EQ(r.Channel_find_id(20)->Path_read(), "Orphan/");
    // The walk goes up as far as a channel may lie deep, no further.
    std::string bottom;
    for (std::size_t i = 0; i <= kChannelDepthMax; ++i)
        bottom += "d/";
    EXPECT_EQ(r.Channel_find_id(1100)->Path_read(), bottom);
    EXPECT_TRUE(listed.front().first == 1 && listed.back().first == 1100) << "in ascending id order";
}

// Channels listed before their parents grow deeper as the parents come; none may close a loop,
// however long, and none ends up deeper than allowed by its own add.
TEST(RosterBounds, ParentsListedLateCloseNoLoop)
{
    tt_roster r;
    for (std::int64_t id = 200; id > 100; --id)
        ASSERT_TRUE(r.Channel_add(id, id - 1, "c")) << id; // each parent still unknown
    tt_roster::add_refusal w;
    EXPECT_FALSE(r.Channel_add(100, 200, "c", &w)) << "200 lies 100 levels below 100";
    EXPECT_EQ(w, tt_roster::add_refusal::too_deep);
    EXPECT_FALSE(r.Channel_add(100, 150, "c", &w));
    EXPECT_EQ(w, tt_roster::add_refusal::loop);
    EXPECT_TRUE(r.Channel_add(100, 0, "top", &w));
    std::string path = "top/";
    for (int i = 0; i < 20; ++i)
        path += "c/";
    EXPECT_EQ(r.Channel_find_id(120)->Path_read(), path);
}
