// SPDX-License-Identifier: GPL-3.0-or-later
// Automatic moving and subscribing against the test server, and long messages sent in pieces.
#include <functional>

#include "model/channel.h"
#include "model/user.h"
#include "server/live_fixture.h"

namespace {

// The recorded server's world: / 1, /Lobby/ 2, /Lobby/Games/ 3, /Private/ 4, /away/ 5.
struct live_auto : live_world {
    void SetUp() override
    {
        live_world::SetUp();
        if (HasFatalFailure())
            return;
        srv.add_account(ttsim::plain_account("carol", "carolpass"));
        console_report_shown("Home"); // no server-name markers in the messages
    }

    // Logs the bot in with the settings in `set` (an administrator unless `admin` is false) and
    // waits until the tasks of the login reply are done.
    void log_in(const std::function<void(tt_server&)>& set, bool admin = true)
    {
        ttsim::account a = bot_account();
        a.admin = admin;
        srv.add_account(a);
        set(*s);
        con.clear(); // the reports of an earlier login
        s->Startup(true);
        ASSERT_TRUE(con.wait_for(" on this server."));
        settle();
    }

    // Everything the server sent so far is handled (the answer to a ping comes after it), every
    // task it started has ended, the delayed ones included, and their commands are answered.
    void settle()
    {
        EXPECT_TRUE(s->cmd_ping());
        EXPECT_TRUE(s->Tasks().wait_idle(30s));
        EXPECT_TRUE(commands_done(*s));
        EXPECT_TRUE(s->Tasks().wait_idle(30s)); // a move-to the commands' answers started
        EXPECT_TRUE(commands_done(*s));
    }

    int user_in(const char* name, const char* pass, const char* nick, int chanid)
    {
        const int id = srv.login_user(name, pass, nick);
        EXPECT_NE(id, 0) << name;
        if (chanid) {
            EXPECT_TRUE(srv.join(id, chanid).ok());
        }
        return id;
    }
    bool ends_in(int id, int chanid)
    {
        return srv.wait_user(id, [&](const ttsim::user_info& u) { return u.chanid == chanid; }, 30s);
    }
    int chan_of(int id) { return srv.user(id).value_or(ttsim::user_info{}).chanid; }

    // The lines the bot sent that begin with `prefix`.
    std::vector<std::string> sent(const std::string& prefix)
    {
        std::vector<std::string> out;
        std::lock_guard l(from_bot.m);
        for (const auto& [line, at] : from_bot.lines)
            if (line.starts_with(prefix))
                out.push_back(line);
        return out;
    }
};

} // namespace

TEST_F(live_auto, MoveToTakesNewcomersUnlessTheyWentThereThemselves)
{
    log_in([](tt_server& t) { t.AutoMoveTo_config_set(5); });
    EXPECT_TRUE(con.wait_for("Logged in.\r\nAutomatic moving of users enabled."));

    // Both enter a channel right after logging in, well within the half second.
    const int alice = user_in("alice", "alicepass", "Alice", 2);
    const int bob = user_in("bob", "bobpass", "Bob", 5);
    EXPECT_TRUE(con.wait_for("Alice automatically moved to /away/"));
    EXPECT_TRUE(ends_in(alice, 5));
    settle();
    EXPECT_EQ(sent("moveuser userid=" + std::to_string(bob)).size(), 0u) << "already in the destination";

    // Entering a channel later moves no one; the bot's own joins never do.
    EXPECT_TRUE(srv.join(bob, 3).ok());
    ASSERT_TRUE(s->cmd_join(2, ""));
    settle();
    EXPECT_EQ(chan_of(bob), 3);
    EXPECT_EQ(sent("moveuser").size(), 1u);
    EXPECT_EQ(con.count("automatically moved"), 1u);
}

TEST_F(live_auto, MoveFromTakesWhoeverEntersTheSource)
{
    // Found in the source by the login reply: moved once the login has ended.
    const int alice = user_in("alice", "alicepass", "Alice", 2);
    const int carol = user_in("carol", "carolpass", "Carol", 2);
    log_in([](tt_server& t) {
        t.AutoMoveFrom_config_set(2);
        t.AutoMoveTo_config_set(5);
    });
    EXPECT_TRUE(ends_in(alice, 5));
    EXPECT_TRUE(ends_in(carol, 5));

    const int bob = user_in("bob", "bobpass", "Bob", 2);
    EXPECT_TRUE(con.wait_for("Bob automatically moved from /Lobby/ to /away/"));
    EXPECT_TRUE(ends_in(bob, 5));

    // Any other channel, and the bot itself in the source: nothing.
    EXPECT_TRUE(srv.join(bob, 3).ok());
    ASSERT_TRUE(s->cmd_join(2, ""));
    settle();
    EXPECT_EQ(chan_of(bob), 3);
    EXPECT_EQ(chan_of(static_cast<int>(s->Uid_read())), 2);
    EXPECT_EQ(sent("moveuser").size(), 3u) << testing::PrintToString(sent("moveuser"));
}

TEST_F(live_auto, WrongSettingsAreReportedAndClearedEverywhere)
{
    const struct {
        const char* what;
        std::int64_t from, to;
        bool admin;
        const char* report;
    } cases[] = {
        {"source without destination", 2, 0, true, "Incorrect automove settings found. Disabling automatic user moving."},
        {"no right to move", 0, 5, false, "Insufficient user rights. Disabling automatic user moving."},
        {"source unknown", 99, 5, true, "Unable to find source channel. Disabling automatic moving."},
        {"destination unknown, move-to", 0, 99, true, "Unable to find destination channel. Disabling automatic moving."},
        {"destination unknown, move-from", 2, 99, true, "Unable to find destination channel. Disabling automatic moving."},
        {"source is destination", 5, 5, true, "Source and destination channels are the same. Disabling automatic moving."},
    };
    const int alice = user_in("alice", "alicepass", "Alice", 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_in([&](tt_server& t) {
            t.AutoMoveFrom_config_set(c.from);
            t.AutoMoveTo_config_set(c.to);
        }, c.admin);
        // The first user event after the login.
        ASSERT_TRUE(srv.join(alice, 2).ok());
        const auto at = con.wait_for(c.report);
        ASSERT_TRUE(at);
        settle();
        EXPECT_EQ(con.count("Disabling automatic"), 1u);
        EXPECT_EQ(s->AutoMoveFrom_read(), 0);
        EXPECT_EQ(s->AutoMoveTo_read(), 0);
        EXPECT_EQ(s->AutoMoveFrom_config_read(), 0);
        EXPECT_EQ(s->AutoMoveTo_config_read(), 0);
        if (c.to == 0) {
            const auto logged_in = con.wait_for("Logged in.");
            ASSERT_TRUE(logged_in);
            EXPECT_LT(*at, *logged_in) << "the warning comes first";
            EXPECT_EQ(con.count("Automatic moving of users enabled."), 0u);
        }
        EXPECT_TRUE(srv.leave(alice).ok());
        s->Shutdown();
        ASSERT_TRUE(wg.wait_for(30s));
    }
    EXPECT_EQ(sent("moveuser").size(), 0u);
}

TEST_F(live_auto, AutoSubscribeSendsOnlyADifference)
{
    // What the bot takes from another user by default: 383 (voice, messages and more).
    const struct {
        const char* what;
        std::int64_t wanted;
        std::vector<std::string> lines; // sent for the user, in order
        const char* shown;
    } cases[] = {
        {"off", 0, {}, nullptr},
        {"same as now", 383, {}, nullptr},
        {"one more, one less", 383 - 1 + 128, {"subscribe sublocal=128", "unsubscribe sublocal=1"},
         "Alice: local subscription change.\r\nSubscriptions added: desktop input\r\nSubscriptions removed: private messages"},
    };
    s->DisplaySubscriptionUpdates_set(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_in([&](tt_server& t) { t.AutoSubscriptions_set(c.wanted); });
        const std::size_t mark = from_bot.size();
        const int alice = user_in("alice", "alicepass", "Alice", 0);
        ASSERT_TRUE(con.wait_for("Alice has connected."));
        if (c.shown) { // before another command of ours, which would keep it off the console
            EXPECT_TRUE(con.wait_for(c.shown));
        }
        settle();
        std::vector<std::string> got;
        {
            std::lock_guard l(from_bot.m);
            const std::string who = "userid=" + std::to_string(alice) + " ";
            for (std::size_t i = mark; i < from_bot.lines.size(); ++i) {
                std::string line = from_bot.lines[i].first;
                if (auto at = line.find(who); at != std::string::npos && !line.starts_with("ping")) {
                    line.erase(at, who.size());
                    got.push_back(line.substr(0, line.find(" id=")));
                }
            }
        }
        EXPECT_EQ(got, c.lines);
        EXPECT_TRUE(srv.logout(alice).ok());
        s->Shutdown();
        ASSERT_TRUE(wg.wait_for(30s));
    }
}

TEST_F(live_auto, LongMessagesArriveWholeInPieces)
{
    log_in([](tt_server&) {});
    const int me = static_cast<int>(s->Uid_read());
    const int alice = user_in("alice", "alicepass", "Alice", 2);
    settle();
    // Words of mixed widths, so cuts meet spaces and multibyte characters.
    std::string text = "Begin ";
    while (text.size() < 1300)
        text += "word caf\xc3\xa9 \xe2\x98\xba\xe2\x98\xba ";
    const struct {
        const char* what;
        std::function<bool()> send;
    } cases[] = {
        {"private", [&] { return s->cmd_message_user(alice, text); }},
        {"channel", [&] { return s->cmd_message_channel(2, text); }},
        {"broadcast", [&] { return s->cmd_message_broadcast(text); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t mark = srv.lines_to(alice).size();
        const std::size_t shown = con.count("Begin ");
        ASSERT_TRUE(c.send());
        ASSERT_TRUE(srv.wait_line_to(alice, ttsim::line_has("messagedeliver", {{"more", "0"}}), 30s, mark));
        std::string joined;
        std::vector<std::string> more;
        const auto lines = srv.lines_to(alice);
        for (std::size_t i = mark; i < lines.size(); ++i) {
            if (!lines[i].starts_with("messagedeliver"))
                continue;
            tt_params p = teamtalk_get_params(lines[i]);
            EXPECT_EQ(teamtalk_param_int(p, "srcuserid").first, me);
            EXPECT_LE(p.text("content").size(), 511u);
            joined += p.text("content");
            more.emplace_back(p.text("more"));
        }
        EXPECT_EQ(joined, text);
        EXPECT_EQ(more, (std::vector<std::string>{"1", "1", "0"}));
        // Each piece is shown as sent; the first begins the text.
        EXPECT_EQ(con.count("Begin "), shown + 1);
        EXPECT_EQ(con.count(" message sent"), 3u * (&c - cases + 1));
    }
}
