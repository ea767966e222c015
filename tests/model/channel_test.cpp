// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/channel.h"

#include <gtest/gtest.h>

#include "model/roster.h"

namespace {

// A server's channels as (id, parent, name).
struct chan {
    std::int64_t id, parent;
    const char* name;
};

// The ids must be ones the roster accepts: Channel_add returns null for a known id or a loop, and
// the result is used unchecked.
void add_channels(tt_roster& r, std::initializer_list<chan> chans)
{
    for (const auto& c : chans)
        r.Channel_add(c.id, c.parent)->Name_set(c.name);
}

// The id must be new to the roster, as User_add gives null for a known one. The account stays
// empty unless given.
std::shared_ptr<tt_user> add_user(tt_roster& r, std::int64_t id, const char* nick, const char* account = "")
{
    auto usr = r.User_add(id);
    usr->NickName_set(nick);
    usr->UserName_set(account);
    return usr;
}

} // namespace

// Fills the maps by hand instead of through a roster, so that even parent loops can be set up.
// Each name on the way to the root adds itself and a slash; the unnamed root adds just the leading
// "/".
TEST(Channel, PathNamesTheChainInIdOrder)
{
    struct {
        const char* what;
        std::initializer_list<chan> chans;
        std::int64_t id;
        const char* path;
    } cases[] = {
        {"root", {{1, 0, ""}}, 1, "/"},
        {"child", {{1, 0, ""}, {2, 1, "Lobby"}}, 2, "/Lobby/"},
        {"grandchild", {{1, 0, ""}, {2, 1, "Lobby"}, {3, 2, "Games"}}, 3, "/Lobby/Games/"},
        // Names are ordered by id: a child with a lower id than its parent comes first.
        {"child with lower id", {{1, 0, ""}, {9, 1, "Lobby"}, {3, 9, "Games"}}, 3, "/Games/Lobby/"},
        {"unknown parent", {{1, 0, ""}, {3, 7, "Games"}}, 3, "Games/"},
        // The roster refuses loops; the walk must still end on maps that hold one.
        {"loop", {{4, 5, "A"}, {5, 4, "B"}}, 4, "A/B/"},
        {"own parent", {{4, 4, "A"}}, 4, "A/"},
    };
    for (const auto& c : cases) {
        // Cases reuse the same ids, so each needs maps of its own.
        auto maps = std::make_shared<roster_maps>();
        for (const auto& ch : c.chans) {
            // The record gets the maps because it stores only its parent's id and must look the
            // parent up. For 3 under 9 under 1 the chain is 1, 3, 9 by id, hence "/Games/Lobby/".
            auto rec = std::make_shared<tt_channel>(ch.id, ch.parent, maps);
            rec->Name_set(ch.name);
            maps->channels[ch.id] = rec;
        }
        EXPECT_EQ(maps->channel_find(c.id)->Path_read(), c.path) << c.what;
    }
}

TEST(Channel, PathOfARecordOutlivingItsRoster)
{
    // Declared outside the block so that this pointer keeps the record alive after the roster is
    // gone.
    std::shared_ptr<tt_channel> games;
    {
        tt_roster r;
        add_channels(r, {{1, 0, ""}, {2, 1, "Lobby"}, {3, 2, "Games"}});
        games = r.Channel_find_id(3);
        // Reading the path here matters: a path kept from this call must not be returned once the
        // roster has ended.
        EXPECT_EQ(games->Path_read(), "/Lobby/Games/");
    }
    EXPECT_EQ(games->Path_read(), ""); // no longer known anywhere
    EXPECT_EQ(games->Operators_read_str(), "");
}

// A path read once is kept, so every change of the tree above it must show at the next read.
TEST(Channel, PathFollowsRenamesRemovalsAndNewParents)
{
    tt_roster r;
    add_channels(r, {{1, 0, ""}, {2, 1, "Lobby"}, {3, 2, "Games"}});
    // The same record is held throughout, so each later read tests whether its kept path is
    // noticed to be out of date.
    auto games = r.Channel_find_id(3);
    EXPECT_EQ(games->Path_read(), "/Lobby/Games/");
    r.Channel_find_id(2)->Name_set("Hall");
    EXPECT_EQ(games->Path_read(), "/Hall/Games/");
    games->Name_set("Chess");
    EXPECT_EQ(games->Path_read(), "/Hall/Chess/");
    // The record still names 2 as its parent, but 2 is now unknown. The chain ends before the
    // root, so the path loses its leading slash.
    r.Channel_remove(2);
    EXPECT_EQ(games->Path_read(), "Chess/");
    // A new record under the old id joins the chain again, because parents are found by id and not
    // by pointer.
    r.Channel_add(2, 1)->Name_set("Lobby");
    EXPECT_EQ(games->Path_read(), "/Lobby/Chess/");
    r.Reset();
    // After a reset the channel itself is no longer in the maps, so not even its own name is
    // given.
    EXPECT_EQ(games->Path_read(), "");
}

// The text follows the order of the operator list, not the order of ids. One unknown id, such as 9
// here, empties the whole text instead of leaving a shorter list. User 7 has no nickname and so
// appears as "#7 bob".
TEST(Channel, OperatorsAreNamedOnlyWhenAllAreKnown)
{
    tt_roster r;
    auto ch = r.Channel_add(1, 0);
    add_user(r, 3, "Anna");
    add_user(r, 7, "", "bob");
    struct {
        std::vector<std::int64_t> ops;
        const char* text;
    } cases[] = {
        {{3, 7}, "Anna, #7 bob"},
        {{7, 3}, "#7 bob, Anna"},
        {{3, 9}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        ch->Operators_set(c.ops);
        EXPECT_EQ(ch->Operators_read_str(), c.text) << c.ops.size();
    }
}

TEST(Channel, QuotaAndOptionNames)
{
    tt_channel ch(1, 0);
    const std::pair<std::int64_t, const char*> quotas[] = {{0, "0 bytes"}, {1024, "1024 bytes"}};
    for (auto [q, text] : quotas) {
        ch.Quota_set(q);
        EXPECT_EQ(ch.Quota_read_str(), text);
    }
    // 0x5 is 0x4 and 0x1 together and gives two names. No bits at all read as "default", while a
    // set bit without a name gives an empty text.
    const std::pair<std::int64_t, const char*> options[] = {
        {0, "default"}, {0x5, "permanent, classroom"}, {0x40, ""}};
    for (auto [o, text] : options) {
        ch.Options_set(o);
        EXPECT_EQ(ch.Options_read_str(), text) << o;
    }
}

// A membership is stored in the channel's member list and in the user's current channel. The steps
// move one user back and forth and check after each that both sides still agree.
TEST(Channel, MembershipIsRecordedOnBothSides)
{
    tt_roster r;
    auto lobby = r.Channel_add(2, 1);
    auto games = r.Channel_add(3, 1);
    auto anna = add_user(r, 7, "Anna");
    auto bob = add_user(r, 5, "Bob");

    EXPECT_TRUE(lobby->User_add(anna));
    EXPECT_FALSE(lobby->User_add(anna)) << "already a member";
    EXPECT_TRUE(lobby->User_add(bob));
    EXPECT_EQ(anna->Channel_read(), lobby);
    ASSERT_EQ(lobby->Users_read().size(), 2u);
    EXPECT_EQ(lobby->Users_read()[0], bob) << "ordered by user id";

    // Joining a second channel before leaving the first ends the first membership; the late leave
    // then changes nothing and must not forget the second.
    EXPECT_TRUE(games->User_add(anna));
    // Nobody called User_remove on the lobby: joining the other channel took her out.
    EXPECT_FALSE(lobby->User_exists(7));
    ASSERT_EQ(lobby->Users_read().size(), 1u);
    EXPECT_EQ(lobby->Users_read()[0], bob);
    EXPECT_EQ(anna->Channel_read(), games);
    EXPECT_FALSE(lobby->User_remove(anna));
    EXPECT_EQ(anna->Channel_read(), games);
    // She can be added again only because the move really ended the first membership; otherwise
    // this would answer false as for a member.
    EXPECT_TRUE(lobby->User_add(anna)) << "back to the first";
    EXPECT_FALSE(games->User_exists(7));
    EXPECT_TRUE(lobby->User_remove(anna));
    EXPECT_TRUE(games->User_add(anna));
    EXPECT_TRUE(games->User_remove(anna));
    // Leaving the current channel clears the user's side as well, so a second leave finds nothing
    // and answers false.
    EXPECT_EQ(anna->Channel_read(), nullptr);
    EXPECT_FALSE(games->User_remove(anna));
    EXPECT_FALSE(games->User_add(nullptr));
}

// Ids are unique within a channel but names are not. Adding is refused by id, while finding and
// removing go by name and take the lowest id first.
TEST(Channel, FilesByIdAndName)
{
    tt_channel ch(2, 1);
    EXPECT_TRUE(ch.File_add(1, "readme.txt", 42, "admin"));
    EXPECT_FALSE(ch.File_add(1, "other.txt", 7, "bob")) << "a known id keeps its file";
    EXPECT_TRUE(ch.File_add(5, "Notes", 10, "bob"));
    EXPECT_TRUE(ch.File_add(3, "Notes", 20, "alice")) << "listed after a higher id";
    EXPECT_FALSE(ch.File_add(3, "Other", 1, "bob")) << "a known id keeps its file, in whatever order it came";
    EXPECT_TRUE(ch.File_exists(3));
    EXPECT_FALSE(ch.File_exists(4));

    auto readme = ch.File_find_name("readme.txt");
    ASSERT_TRUE(readme);
    EXPECT_EQ(readme->size, 42);
    EXPECT_EQ(readme->owner, "admin");
    EXPECT_EQ(readme->id, 1);
    EXPECT_FALSE(ch.File_find_name("README.txt")) << "names match bytewise";

    // Two files share a name: the lowest id is found, and one goes per removal.
    EXPECT_EQ(ch.File_find_name("Notes")->owner, "alice");
    // Takes id 3, the lower of the two, although it was added after 5.
    EXPECT_TRUE(ch.File_remove("Notes"));
    EXPECT_EQ(ch.File_find_name("Notes")->id, 5);
    EXPECT_TRUE(ch.File_remove("Notes"));
    EXPECT_FALSE(ch.File_remove("Notes"));
    EXPECT_TRUE(ch.File_exists(1));
    EXPECT_FALSE(ch.File_exists(3));
}
