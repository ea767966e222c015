// SPDX-License-Identifier: GPL-3.0-or-later
// Events caused by other users, as the bot sees them from the test server: what reaches the
// console, by the display switches, and what reaches the log files.
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>

#include "model/channel.h"
#include "model/user.h"
#include "server/live_fixture.h"

namespace {

// The recorded server's world: / 1, /Lobby/ 2, /Lobby/Games/ 3, /Private/ 4, /away/ 5; the bot
// logs in as an administrator (it sees every user and may intercept messages).
struct live_events : live_world {
    // The order matters: the account has to be an administrator before Startup logs the bot in,
    // and the tasks of the login must have ended before a test takes its first mark, or their
    // reports could land in the span of its first case.
    void SetUp() override
    {
        live_world::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only, so the failure has to
        // be asked for here before going on without a running server.
        if (HasFatalFailure())
            return;
        ttsim::account a = bot_account();
        a.admin = true;
        srv.add_account(a);
        console_report_shown("Home"); // no server-name markers in the messages
        s->LogEventsAccount_set(true);
        s->Startup(true);
        ASSERT_TRUE(con.wait_for(" on this server."));
        ASSERT_TRUE(s->Tasks().wait_idle(30s));
    }

    // Runs `act`, then waits until the bot has handled everything the server sent meanwhile (the
    // answer to a ping comes after it) and returns the console messages of that span.
    std::vector<std::string> during(const std::function<void()>& act)
    {
        // Counts the messages before the action; those from this index on belong to it. With 12
        // messages before and 14 after, elements 12 and 13 are returned. The action must not clear
        // the console, as the mark would then point past the end.
        const size_t mark = con.size();
        act();
        EXPECT_TRUE(s->cmd_ping());
        std::vector<std::string> all = con.messages();
        std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
        // Takes off one trailing line end, so the expected texts can be written without it.
        // Further line ends stay and would show as a difference.
        for (auto& m : out)
            if (m.ends_with("\r\n"))
                m.resize(m.size() - 2);
        return out;
    }

    // A file that cannot be opened reads as an empty string, so a log that does not exist yet
    // simply has size 0 when a test takes its mark.
    std::string file(const std::string& rel)
    {
        std::ifstream in(dir.path() + "/logs/Home/" + rel, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string server_log() { return file("server.log"); }
    std::string account_log(const std::string& name) { return file("account_logs/" + name + ".log"); }

    // Waiting for the console report, not just for the server's login, keeps "has connected" out
    // of the span that a later during() compares.
    int login(const char* user, const char* pass, const char* nick)
    {
        int id = srv.login_user(user, pass, nick);
        EXPECT_NE(id, 0) << user;
        EXPECT_TRUE(con.wait_for(std::string(nick) + " has connected."));
        return id;
    }
};

using messages = std::vector<std::string>;

} // namespace

TEST_F(live_events, UsersChannelsAndFilesAsTheyHappen)
{
    const int alice = login("alice", "alicepass", "Alice");
    const int boss = login("admin", "adminpass", "Boss");
    const int me = static_cast<int>(s->Uid_read());
    // Filled by the case "channel added" and changed by "channel updated", so those cases have to
    // run in this order.
    ttsim::channel_info quiet;

    // The cases build on each other. Alice is called Ally from the second case on, each display
    // switch stays as the last case left it, and the bot must have been moved into /away/ before
    // it can be kicked from there.
    const struct {
        const char* what;
        std::function<void()> act;
        messages shown;
        const char* logged; // in the server log, when not empty
    } cases[] = {
        {"join", [&] { srv.join(alice, 2); }, {"Alice has joined /Lobby/"}, "Alice has joined /Lobby/\r\n\r\n"},
        {"nickname", [&] { srv.change_nick(alice, "Ally"); }, {"Alice changed nickname to Ally."}, ""},
        {"status shown",
         [&] {
             // The switch is set inside the action, before the server causes the event. The next
             // case turns it off and makes the same kind of change: the console then stays silent,
             // but the server log still gets the entry.
             s->DisplayStatusUpdates_set(true);
             srv.change_status(alice, 1, "brb");
         },
         {"Ally: status change.\r\nMode: away\r\nMessage: brb"}, ""},
        {"status not shown",
         [&] {
             s->DisplayStatusUpdates_set(false);
             srv.change_status(alice, 0, "");
         },
         {}, "Ally: status change.\r\nMode: online\r\nNo status message provided.\r\n\r\n"},
        {"subscription shown",
         [&] {
             // Alice changes what she takes from the bot, which the bot reports as a remote
             // change. Bit 0x1 is the one the expected text calls private messages.
             s->DisplaySubscriptionUpdates_set(true);
             srv.unsubscribe(alice, me, 0x1);
         },
         {"Ally: remote subscription change.\r\nSubscriptions removed: private messages"}, ""},
        {"subscription not shown",
         [&] {
             s->DisplaySubscriptionUpdates_set(false);
             srv.subscribe(alice, me, 0x1);
         },
         {}, "Ally: remote subscription change.\r\nSubscriptions added: private messages\r\n\r\n"},
        {"channel added",
         [&] {
             ttsim::new_channel c;
             c.path = "/Lobby/Quiet/";
             // This password and the later one both contain the word that the end of the test
             // looks for in the logs.
             c.password = "hush-secret";
             c.maxusers = 7;
             // Reads the stored channel back, so the update below starts from the server's own
             // record, id included. The world uses ids 1 to 5, so the new channel gets 6, which
             // the expected text and the lookup after the loop rely on.
             const int id = srv.add_channel(c);
             quiet = srv.channel(id).value_or(ttsim::channel_info{});
         },
         {"Channel added.\r\nName: Quiet\r\nID: 6\r\nParent ID: 2\r\nPassword protected: yes\r\n"
          "Options: permanent\r\nDisk quota: 0 bytes\r\nMaximum users: 7"},
         ""},
        {"channel updated",
         [&] {
             // Three fields change, but the expected report names only the new name and topic: the
             // password change is left out of it. The report's first line still uses the old path.
             quiet.topic = "Shh";
             quiet.name = "Calm";
             quiet.password = "other-secret";
             srv.update_channel(quiet);
         },
         {"Channel /Lobby/Quiet/ updated.\r\nNew name: Calm\r\nPath: /Lobby/Calm/\r\nNew topic: Shh"}, ""},
        {"channel unchanged", [&] { srv.update_channel(*srv.channel(quiet.id)); }, {}, ""},
        {"file added", [&] { srv.add_file(2, "notes.txt", 10, "alice"); },
         {"File added to /Lobby/.\r\nFilename: notes.txt\r\nFile owner: alice"}, ""},
        {"file removed", [&] { srv.remove_file(2, "notes.txt"); },
         {"File removed from /Lobby/.\r\nFilename: notes.txt"}, ""},
        {"leave", [&] { srv.leave(alice); }, {"Ally has left /Lobby/"}, ""},
        {"moved into a channel", [&] { srv.move_user(boss, me, 5); }, {"Entered /away/"},
         "Bot has joined /away/\r\n\r\n"},
        {"kicked from the channel", [&] { srv.kick(boss, me, 5); }, {"Kicked from /away/ by Boss.", "Left /away/"},
         "Kicked from /away/ by Boss.\r\n\r\nBot has left /away/\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(during(c.act), c.shown);
        // An empty text skips the check; it does not claim that nothing was logged. The log is
        // read after during(), whose ping has made sure that the event was handled.
        if (*c.logged) {
            EXPECT_TRUE(server_log().ends_with(c.logged)) << server_log();
        }
    }
    EXPECT_FALSE(s->Kicked_read()) << "a kick from a channel is not one from the server";
    // The record does hold the new password, so its absence from the logs below is not due to the
    // bot never having learned it.
    EXPECT_EQ(s->Channel_find_id(6)->Password_read(), "other-secret");
    const std::string logs = server_log() + account_log("alice") + account_log("bot");
    EXPECT_EQ(logs.find("secret"), std::string::npos) << "a channel password was reported";
}

TEST_F(live_events, MessagesReachTheConsoleAndEachLog)
{
    const int alice = login("alice", "alicepass", "Alice");
    const int bob = login("bob", "bobpass", "Bob");
    const int me = static_cast<int>(s->Uid_read());
    ASSERT_TRUE(srv.join(alice, 2).ok());
    // The bot shares Alice's channel, so her channel message in the cases below reaches it.
    ASSERT_TRUE(s->cmd_join(2, ""));
    // Intercepting Alice's private messages makes the bot an onlooker of them.
    auto alice_rec = s->User_find_id(alice);
    ASSERT_TRUE(alice_rec);
    // The new bit is added to the current mask instead of being passed alone, so the mask keeps
    // the subscriptions that the other cases depend on.
    ASSERT_TRUE(s->cmd_changesubscriptions(alice, alice_rec->Subscriptions_local_read() | 0x10000));
    // Once the ping is answered, the joins and the subscription change have been handled, and
    // their log entries lie before the marks taken next.
    ASSERT_TRUE(s->cmd_ping());

    const size_t server_mark = server_log().size(), alice_mark = account_log("alice").size(),
                 bot_mark = account_log("bot").size(), bob_mark = account_log("bob").size();
    const struct {
        const char* what;
        std::function<void()> act;
        messages shown;
    } cases[] = {
        {"private to the bot", [&] { srv.message_user(alice, me, "hi"); }, {"private message received from Alice:\r\nhi"}},
        {"private from the bot", [&] { EXPECT_TRUE(s->cmd_message_user(alice, "hello")); },
         {"private message sent to Alice:\r\nhello"}},
        {"channel, in the bot's channel", [&] { srv.message_channel(alice, 2, "all"); },
         {"channel message received from Alice:\r\nall"}},
        {"channel, from the bot", [&] { EXPECT_TRUE(s->cmd_message_channel(2, "me too")); },
         {"channel message sent.\r\nme too"}},
        {"broadcast", [&] { srv.broadcast(alice, "news"); }, {"broadcast message received from Alice:\r\nnews"}},
        {"broadcast from the bot", [&] { EXPECT_TRUE(s->cmd_message_broadcast("note")); },
         {"broadcast message sent.\r\nnote"}},
        {"private between others", [&] { srv.message_user(alice, bob, "psst"); },
         {"private message from Alice to Bob:\r\npsst"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(during(c.act), c.shown);
    }
    // Joins texts the way the logs do: "a" and "b" give "a\r\n\r\nb\r\n\r\n". No timestamp lines
    // are expected, because the fake owner's time stands still and each log got its timestamp line
    // before its mark.
    auto entries = [](std::initializer_list<const char*> texts) {
        std::string out;
        for (const char* t : texts)
            out += std::string(t) + "\r\n\r\n";
        return out;
    };
    // The server log gets one entry for each of the seven messages, in the order of the cases, so
    // reordering the cases means reordering these lists too.
    EXPECT_EQ(server_log().substr(server_mark),
              entries({"Alice: private message sent to Bot:\r\nhi", "Bot: private message sent to Alice:\r\nhello",
                       "channel message received from Alice:\r\nall", "Bot: channel message sent.\r\nme too",
                       "broadcast message received from Alice:\r\nnews", "Bot: broadcast message sent.\r\nnote",
                       "private message from Alice to Bob:\r\npsst"}));
    // The same messages from Alice's side: what she sent, and the private one she got. The bot's
    // channel and broadcast messages leave no entry in her log.
    EXPECT_EQ(account_log("alice").substr(alice_mark),
              entries({"Alice: private message sent to Bot:\r\nhi", "Alice: private message received from Bot:\r\nhello",
                       "Alice: channel message sent to /Lobby/:\r\nall", "Alice: broadcast message sent.\r\nnews",
                       "Alice: private message sent to Bob:\r\npsst"}));
    EXPECT_EQ(account_log("bot").substr(bot_mark),
              entries({"Bot: private message received from Alice:\r\nhi", "Bot: private message sent to Alice:\r\nhello",
                       "Bot: channel message sent.\r\nme too", "Bot: broadcast message sent.\r\nnote"}));
    // Bob's log gets only the private message that the bot intercepted; the broadcasts add nothing
    // to it.
    EXPECT_EQ(account_log("bob").substr(bob_mark), entries({"Bob: private message received from Alice:\r\npsst"}));
}

TEST_F(live_events, TextThatIsNotUtf8IsRefusedBeforeItCanHangTheCommand)
{
    const int alice = login("alice", "alicepass", "Alice");
    // The server would answer with a bare "error" and never end the reply.
    auto sent = std::async(std::launch::async, [&] { return s->cmd_message_user(alice, "bad \xFF\xFE"); });
    if (sent.wait_for(20s) != std::future_status::ready) {
        // This must come before FAIL, which returns from the test: the destructor of a future made
        // by std::async waits for its call to end, so a sender still waiting would block the test
        // there.
        s->Shutdown(); // releases the waiting sender
        FAIL() << "the command waited for a reply that never comes";
    }
    EXPECT_FALSE(sent.get());
    EXPECT_TRUE(con.wait_for("Failed to send message: Text is not valid UTF-8."));
    // Shows that the connection still works after the refusal. The answer also means that the
    // server has read whatever the bot sent before the ping, so the lines checked next are
    // complete.
    EXPECT_TRUE(s->cmd_ping());
    for (const std::string& line : srv.lines_from(*srv.wait_connection(1s, 0)))
        EXPECT_FALSE(line.starts_with("message ")) << line;
}
