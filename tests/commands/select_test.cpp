// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/select.h"

#include "select_fixture.h"
#include "support/scripted_console.h"

namespace {

// The search is for a substring, and letter case counts. An empty text would be found in any
// screen, so the tables below skip the check when on_screen is empty.
bool shown(const scripted_console& con, const std::string& text)
{
    return con.screen().find(text) != std::string::npos;
}

// One server with the bot (user 1) and a few users and channels:
//   users 5 Ann (ann1), 7 Annette, 12 (guest), 30 Bob (bob), 40 Agent007, 41 AC/DC
//   channels 1 "/", 2 "/Lobby/", 3 "/Lobby/Games/", 4 "/Music/"
class Select : public seltest::with_config {
protected:
    void SetUp() override
    {
        // The base SetUp has to come first: it creates the configuration that add_server puts the
        // server into.
        with_config::SetUp();
        srv = add_server("Home");
        // The searches leave out the bot by this id. "Annie the bot" contains "ann" as well, yet
        // "ann" must find only users 5 and 7.
        srv->Uid_set(1);
        user(1, "Annie the bot", "bot");
        user(5, "Ann", "ann1");
        user(7, "Annette", "");
        user(12, "", "guest");
        user(30, "Bob", "bob");
        user(40, "Agent007", "");
        user(41, "AC/DC", "");
        channel(1, 0, "");
        channel(2, 1, "Lobby");
        channel(3, 2, "Games");
        channel(4, 1, "Music");
    }

    // Empty names are set on purpose: user 12 can be found only by account, and users 7, 40 and 41
    // only by nickname.
    void user(std::int64_t id, const std::string& nick, const std::string& account)
    {
        auto u = srv->Roster().User_add(id);
        u->NickName_set(nick);
        u->UserName_set(account);
    }
    void channel(std::int64_t id, std::int64_t parent, const std::string& name)
    {
        // The parent decides the path: channel 3 under 2 becomes /Lobby/Games/, so a search for
        // "lobby" finds both channels. Parent 0 marks the root, whose name stays empty.
        srv->Roster().Channel_add(id, parent)->Name_set(name);
    }

    // This server is never made active; the tests hand it to the selection functions themselves.
    server_ptr srv;
};

using SelectServer = seltest::with_config;

} // namespace

TEST_F(SelectServer, ActiveServerIsTakenSilently)
{
    add_server("one");
    auto two = add_server("two");
    // With two servers and none active there would be a menu. The active one must end the choice
    // before any text is printed or any answer read.
    c->Server_active_set(two);
    scripted_console con;
    EXPECT_EQ(server_active_check(""), two);
    EXPECT_TRUE(con.out.empty());
    EXPECT_EQ(con.reads, 0);
}

TEST_F(SelectServer, OneServerIsSelectedAutomaticallyAndStaysInactive)
{
    auto only = add_server("Only one");
    scripted_console con;
    // An empty argument brings the standard sentence on the first line; the next test passes "Pick
    // one." and sees that in its place.
    EXPECT_EQ(server_active_check(""), only);
    EXPECT_EQ(con.screen(), "No active server is currently selected. You must select a server for this command.\n"
                            "Only 1 server is available. Automatically selecting Only one\n");
    EXPECT_EQ(con.reads, 0);
    // The selection is only returned to the caller. Making it active would change what later
    // commands work on.
    EXPECT_EQ(c->Server_active_read(), nullptr);
}

TEST_F(SelectServer, NoServersGivesNone)
{
    scripted_console con;
    EXPECT_EQ(server_active_check("Pick one."), nullptr);
    EXPECT_EQ(con.screen(), "Pick one.\nNo servers available for selection. Please add a server before continuing.\n");
}

TEST_F(SelectServer, MenuListsServersInOrderAndCanBeAborted)
{
    add_server("alpha");
    auto beta = add_server("beta");
    {
        // Menu numbers start at 1, so "0" is refused and the menu reads again; "2" then takes
        // beta. Both answers are used up in one call.
        scripted_console con({"0", "2"});
        EXPECT_EQ(server_active_check(""), beta);
        EXPECT_TRUE(shown(con, "Please select a server.\r\n[1]: alpha\r\n[2]: beta\r\nEnter abort to cancel."));
        EXPECT_TRUE(shown(con, "Invalid selection.\r\n"));
    }
    {
        scripted_console con({"ABORT"});
        EXPECT_EQ(server_active_check(""), nullptr);
        EXPECT_EQ(con.out.back(), "Aborted.");
        EXPECT_EQ(c->Server_active_read(), nullptr);
    }
}

TEST_F(Select, OptionTextLeavesOutWhatIsEmpty)
{
    struct row {
        std::string nick, account, want;
    };
    // The id is always shown, but it gets brackets only when something stands before it: with
    // neither nickname nor account the text is a bare "12". An account without a nickname moves to
    // the front and loses its own brackets.
    for (const row& r : {row{"Ann", "ann1", "Ann (ann1) (12)"}, row{"", "guest", "guest (12)"},
                         row{"Ann", "", "Ann (12)"}, row{"", "", "12"}}) {
        tt_user u(12);
        u.NickName_set(r.nick);
        u.UserName_set(r.account);
        EXPECT_EQ(server_menu_option_user(u), r.want);
    }
}

// Each case: the argument, the operator's answers, the user id expected (0 for none), whether it
// aborted, a text that must be on screen, and whether the id question may be asked.
TEST_F(Select, UserSelection)
{
    struct row {
        const char* name;
        std::string usrval;
        std::vector<std::string> answers;
        std::int64_t want;
        bool aborted;
        std::string on_screen;
        bool id_question;
    };
    // A number above 0 is first offered as an id, and a "no" turns it into a search text: "1" is
    // then found in the account ann1, giving user 5. "0" skips the question and is found in
    // Agent007. An id confirmed but unknown gives no user, yet does not count as aborted; running
    // out of input does.
    const row rows[] = {
        {"one match is taken without a question", "bob", {}, 30, false, "", false},
        {"0 is no id: searched in names", "0", {}, 40, false, "", false},
        {"an id confirmed", "12", {"y"}, 12, false, "Do you wish to use 12 as a user ID?Enter yes, no", true},
        {"an unknown id confirmed", "99", {"yes"}, 0, false, "User 99 doesn't exist.", true},
        {"a number refused as id is searched in names", "1", {"n"}, 5, false, "", true},
        {"the id question aborted", "5", {"abort"}, 0, true, "Aborted.", true},
        {"the bot itself is never found by name", "the bot", {}, 0, false, "", false},
        {"several: the question, then the menu", "ANN", {"yes", "2"}, 7, false,
         "2 users were found. Would you like to select one of the users?\r\nEnter yes, no, or abort to cancel.",
         false},
        {"several, declined", "ann", {"no"}, 0, false, "", false},
        {"several, menu aborted", "ann", {"y", "abort"}, 0, true, "Aborted.", false},
        {"the prompt aborted", "", {"Abort"}, 0, true,
         "Please enter a nickname, username, or user id. Press enter for all users.\r\nEnter abort to cancel.",
         false},
        {"input ends at the prompt", "", {}, 0, true, "", false},
        {"empty answer: every user but the bot", "", {"", "y", "3"}, 12, false,
         "Please select a user.\r\n[1]: Ann (ann1) (5)\r\n[2]: Annette (7)\r\n[3]: guest (12)\r\n[4]: Bob (bob) "
         "(30)\r\n[5]: Agent007 (40)\r\n[6]: AC/DC (41)\r\n",
         false},
        {"a typed id is asked about like an argument", "", {"30", "y"}, 30, false, "as a user ID?", true},
    };
    for (const row& r : rows) {
        scripted_console con(r.answers);
        user_pick p = server_menu_user(srv, r.usrval);
        // An empty pick is written as 0, so one number covers both found and not found. The
        // aborted flag is checked apart, because a declined question and an abort both come
        // without a user.
        EXPECT_EQ(p.user ? p.user->Uid_read() : 0, r.want) << r.name;
        EXPECT_EQ(p.aborted, r.aborted) << r.name;
        if (!r.on_screen.empty()) {
            EXPECT_TRUE(shown(con, r.on_screen)) << r.name << "\n" << con.screen();
        }
        // This is checked in both directions: a name search must not bring up the id question, and
        // a number above 0 must not skip it.
        EXPECT_EQ(shown(con, " as a user ID?"), r.id_question) << r.name;
    }
}

TEST_F(Select, SelectUsersListsMatchesAndNoServerAborts)
{
    scripted_console con;
    // Letter case is ignored, so "a" finds Ann, Annette, Agent007 and AC/DC, in order of id. Bob
    // and guest have no "a", and the bot is left out.
    users_pick all = server_menu_select_users(srv, "a");
    ASSERT_EQ(all.users.size(), 4u);
    EXPECT_EQ(all.users[0]->Uid_read(), 5);
    EXPECT_EQ(all.users[3]->Uid_read(), 41);
    EXPECT_FALSE(all.aborted);
    // Without a server each selection reports an abort, so a caller can stop at once. None of
    // these calls may print or ask anything, which the last check covers for all of them.
    EXPECT_TRUE(server_menu_select_users(nullptr, "a").aborted);
    EXPECT_TRUE(server_menu_user(nullptr, "a").aborted);
    EXPECT_TRUE(server_menu_select_channels(nullptr, "a").aborted);
    EXPECT_TRUE(server_menu_channel(nullptr, "a").aborted);
    EXPECT_TRUE(server_menu_src(nullptr, "a").aborted);
    EXPECT_TRUE(con.out.empty());
}

TEST_F(Select, ChannelSelection)
{
    struct row {
        const char* name;
        std::string chval;
        std::vector<std::string> answers;
        std::int64_t want;
        bool aborted;
        std::string on_screen;
        bool asked_first; // "... channels were found" before any menu
    };
    // Where the text came from decides the flow: "lobby" as an argument matches channels 2 and 3
    // and first asks whether to choose, while the same word typed at the prompt goes straight to
    // the menu. A text equal to a whole path wins over paths that merely contain it, so "/" gives
    // the root and not all four channels.
    const row rows[] = {
        {"one match is taken at once", "music", {}, 4, false, "", false},
        {"the root alone for /", "/", {}, 1, false, "", false},
        {"several from the argument: the question first", "LOBBY", {"yes", "2"}, 3, false,
         "Please select a channel.\r\n[1]: /Lobby/\r\n[2]: /Lobby/Games/\r\n", true},
        {"several from the argument, declined", "lobby", {"no"}, 0, false, "", true},
        {"several from the argument, question aborted", "lobby", {"abort"}, 0, true, "Aborted.", true},
        {"several typed at the prompt go straight to the menu", "", {"lobby", "1"}, 2, false,
         "Please enter a channel name or channel id. Press enter for all channels.", false},
        {"an empty answer lists every channel", "", {"", "1"}, 1, false,
         "[1]: /\r\n[2]: /Lobby/\r\n[3]: /Lobby/Games/\r\n[4]: /Music/\r\n", false},
        {"an id confirmed", "3", {"y"}, 3, false, "Do you wish to use 3 as a channel ID?", false},
        {"an unknown id confirmed", "42", {"y"}, 0, false, "channel 42 doesn't exist.", false},
        {"nothing matches", "attic", {}, 0, false, "", false},
        // A whole path selects its channel though /Lobby/Games/ contains it too.
        {"a whole path", "/Lobby/", {}, 2, false, "", false},
        {"a whole path in other letter case, without its final slash", "/lobby", {}, 2, false, "", false},
        {"a whole path typed at the prompt", "", {"/Lobby/"}, 2, false, "", false},
        {"a part of a path keeps the question", "Lobby/", {"no"}, 0, false, "", true},
        {"the menu aborted", "", {"", "abort"}, 0, true, "Aborted.", false},
    };
    for (const row& r : rows) {
        scripted_console con(r.answers);
        channel_pick p = server_menu_channel(srv, r.chval);
        EXPECT_EQ(p.channel ? p.channel->Id_read() : 0, r.want) << r.name;
        EXPECT_EQ(p.aborted, r.aborted) << r.name;
        if (!r.on_screen.empty()) {
            EXPECT_TRUE(shown(con, r.on_screen)) << r.name << "\n" << con.screen();
        }
        // The count is part of the text searched for. Two is right for each row that asks, since
        // "lobby" and "Lobby/" both match channels 2 and 3.
        EXPECT_EQ(shown(con, "2 channels were found. Would you like to select one of the channels?\r\n"),
                  r.asked_first)
            << r.name;
    }
}

TEST_F(Select, UserOrChannel)
{
    struct row {
        const char* name;
        std::string src;
        std::vector<std::string> answers;
        std::int64_t user, channel;
        bool aborted;
    };
    // A slash in the text puts channels first: "/music" finds channel 4, and "ac/dc" turns to the
    // users only after no path matched. Without a slash users come first, so "music" reaches the
    // channel because no user has it in a name. An abort ends everything, with no second search.
    const row rows[] = {
        {"a name finds a user", "bob", {}, 30, 0, false},
        {"no user: the channel", "music", {}, 0, 4, false},
        {"a path finds a channel", "/music", {}, 0, 4, false},
        {"a slash matching no channel falls back to users", "ac/dc", {}, 41, 0, false},
        {"nothing at all", "attic", {}, 0, 0, false},
        {"the channel question aborted: no user search", "/lob", {"abort"}, 0, 0, true},
        {"the first prompt aborted", "", {"abort"}, 0, 0, true},
        {"an empty answer: user prompt, then channel prompt", "", {"", "nobody", "games"}, 0, 3, false},
        {"the guided user prompt aborted", "", {"", "abort"}, 0, 0, true},
    };
    for (const row& r : rows) {
        scripted_console con(r.answers);
        src_pick p = server_menu_src(srv, r.src);
        // Both kinds are checked in each row, so a hit in one must leave the other empty.
        EXPECT_EQ(p.user ? p.user->Uid_read() : 0, r.user) << r.name;
        EXPECT_EQ(p.channel ? p.channel->Id_read() : 0, r.channel) << r.name;
        EXPECT_EQ(p.aborted, r.aborted) << r.name;
    }
}

TEST_F(Select, GuidedPromptsComeInOrder)
{
    // The empty answer to the first prompt starts the guided prompts; "nobody" matches no user,
    // which leads on to the channel prompt. That makes three reads for three answers.
    scripted_console con({"", "nobody", "games"});
    server_menu_src(srv, "");
    ASSERT_EQ(con.reads, 3);
    const std::string s = con.screen();
    size_t first = s.find("Please enter a nickname, username, user ID, channel name, channel ID, or nothing to be "
                          "guided through individual prompts for user or channel selection.\r\nEnter abort to cancel.");
    size_t users = s.find("Please enter a nickname, username, or user id.");
    size_t channels = s.find("Please enter a channel name or channel id.");
    EXPECT_NE(first, std::string::npos);
    // npos is the largest size_t, so a missing channel prompt would still count as coming after
    // the user prompt; the last check rules that out. A missing user prompt already fails the
    // comparison with channels.
    EXPECT_LT(first, users);
    EXPECT_LT(users, channels);
    EXPECT_NE(channels, std::string::npos);
}

TEST_F(Select, ChannelOrSaySaysWhyNoChannelCame)
{
    // Only an argument that matched nothing is named in the message. A declined choice, a text
    // typed at the prompt and an unknown id end with the general line, and an abort adds nothing
    // to what the menu has said.
    const struct {
        const char* chval;
        std::vector<std::string> answers;
        std::int64_t channel;
        const char* said; // the last line, "" for none
    } rows[] = {
        {"/Lobby/Games", {}, 3, ""},
        {"/attic/", {}, 0, "The channel /attic/ doesn't exist."},
        {"lobby", {"no"}, 0, "No channel selected. Aborted."},       // found, but declined
        {"", {"attic"}, 0, "No channel selected. Aborted."},         // typed at the prompt
        {"9", {"yes"}, 0, "No channel selected. Aborted."},          // the id look-up said it is missing
        {"lobby", {"abort"}, 0, ""},
    };
    for (const auto& r : rows) {
        scripted_console con(r.answers);
        channel_ptr ch = server_menu_channel_or_say(srv, r.chval);
        EXPECT_EQ(ch ? ch->Id_read() : 0, r.channel) << r.chval;
        const std::string screen = con.screen();
        // The first character tells whether a line is expected. If none is, the console may have
        // no output at all, and back() must not be called on an empty list.
        if (*r.said)
            EXPECT_EQ(con.out.back(), r.said) << r.chval << "\n" << screen;
        else
            EXPECT_EQ(screen.find("No channel selected"), std::string::npos) << screen;
        // A missing channel is said once.
        const std::size_t missing = screen.find("doesn't exist");
        // The second search starts one character after the first hit, so it finds only a
        // repetition. For "9" the id look-up has already said it, and the closing line must not
        // say it again.
        EXPECT_TRUE(missing == std::string::npos || screen.find("doesn't exist", missing + 1) == std::string::npos)
            << screen;
    }
}
