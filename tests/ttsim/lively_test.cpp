// SPDX-License-Identifier: GPL-3.0-or-later
// The lively world: every kind of event reaches a client watching it, and a seed replays a run.
#include <condition_variable>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "lively.h"

using namespace std::chrono_literals;

namespace {

// The returned predicate owns the list, so it stays usable after the caller's vector is gone. It
// stops at the first match, and an empty list matches nothing.
ttsim::line_pred any_of(std::vector<ttsim::line_pred> preds)
{
    return [preds = std::move(preds)](std::string_view line) {
        for (const auto& p : preds)
            if (p(line))
                return true;
        return false;
    };
}

TEST(LivelyWorld, EveryKindOfEventReachesAClientWatchingIt)
{
    // The server is never started: scripted users need no socket.
    ttsim::server srv;
    ASSERT_TRUE(srv.load_config_file(TTSIM_WORLD));
    // A client in the Lobby, as the bot of the demo would be.
    const int watcher = srv.login_user("admin", "adminpass", "Watcher");
    ASSERT_NE(watcher, 0);
    ASSERT_TRUE(srv.join(watcher, 2).ok());

    // Declared before the world, and so destroyed after it, because its callback uses all three by
    // reference.
    std::mutex m;
    std::condition_variable cv;
    std::set<ttsim::lively_kind> done;
    ttsim::lively world(srv, {.seed = 7, .users = 6, .pace = 30ms, .broadcast = true});
    world.start([&](const ttsim::lively_event& ev) {
        // Events are reported while this thread waits, so the set is shared under the lock.
        std::lock_guard lock(m);
        if (ev.result.ok())
            done.insert(ev.kind);
        cv.notify_all();
    });
    {
        std::unique_lock lock(m);
        // The result is not checked here: after a timeout the loop below names each kind that is
        // missing. The inner block ends before the long waits further down, so the lock does not
        // hold up the world.
        cv.wait_for(lock, 30s, [&] { return done.size() == ttsim::kLivelyKinds; });
        for (int k = 0; k < ttsim::kLivelyKinds; ++k)
            EXPECT_TRUE(done.count(static_cast<ttsim::lively_kind>(k)))
                << ttsim::lively_kind_name(static_cast<ttsim::lively_kind>(k)) << " never succeeded";
    }

    // Nickname and status changes both arrive as updateuser lines, so they are told apart by their
    // texts. Six names in four forms give 24 predicates, such as "Anna (away)". The texts must
    // equal those the world uses.
    std::vector<ttsim::line_pred> nicks, statuses;
    for (const char* name : {"Anna", "Boris", "Chen", "Dana", "Emil", "Farah"})
        for (const std::string look : {"%s (away)", "%s_", "The real %s", "%s on mobile"}) {
            std::string nick = look;
            nick.replace(nick.find("%s"), 2, name);
            nicks.push_back(ttsim::line_has("updateuser", {{"nickname", nick}}));
        }
    for (const char* text : {"Having lunch", "In a meeting", "Back soon", "Listening", "Gaming"})
        statuses.push_back(ttsim::line_has("updateuser", {{"statusmsg", text}}));
    const std::string me = std::to_string(watcher);
    const struct {
        const char* what;
        ttsim::line_pred pred;
    } seen[] = {
        {"a login", ttsim::line_has("loggedin", {{"clientname", "Lively"}})},
        {"a logout", ttsim::cmd_is("loggedout")},
        {"a join", ttsim::line_has("adduser", {{"clientname", "Lively"}})},
        {"a leave", ttsim::cmd_is("removeuser")},
        {"a nickname change", any_of(nicks)},
        {"a status change", any_of(statuses)},
        {"a message in the watcher's channel", ttsim::line_has("messagedeliver", {{"type", "2"}, {"chanid", "2"}})},
        {"a private message to the watcher", ttsim::line_has("messagedeliver", {{"type", "1"}, {"destuserid", me}})},
        {"a broadcast", ttsim::line_has("messagedeliver", {{"type", "3"}})},
    };
    // The world is still running, so an event that has not reached the watcher yet can do so
    // during the wait. Stopping comes last for that reason.
    for (const auto& s : seen)
        EXPECT_TRUE(srv.wait_line_to(watcher, s.pred, 30s)) << s.what << " never reached the watcher";
    world.stop();
}

TEST(LivelyWorld, TheSameSeedReplaysTheSameEvents)
{
    // Each run has its own server and world and is driven by step() instead of start(), so no
    // timing enters into it.
    auto run = [](uint32_t seed) {
        ttsim::server srv;
        srv.load_config_file(TTSIM_WORLD);
        ttsim::lively world(srv, {.seed = seed, .numbered = true});
        std::vector<std::string> events;
        for (int i = 0; i < 80; ++i) {
            ttsim::lively_event ev = world.step();
            EXPECT_TRUE(ev.result.ok()) << ttsim::lively_kind_name(ev.kind) << ": " << ev.result.message;
            // Kind, user, target and text all go into the string, so a difference in any of them
            // breaks the comparison.
            events.push_back(std::string(ttsim::lively_kind_name(ev.kind)) + " " + std::to_string(ev.user) + " " +
                             std::to_string(ev.target) + " " + ev.text);
        }
        return events;
    };
    const auto first = run(42);
    EXPECT_EQ(run(42), first);
    // Without this, a world that ignored its seed would pass too.
    EXPECT_NE(run(43), first);
    // Numbered messages are each unique, so a log can be searched for every one.
    std::set<std::string> texts;
    size_t messages = 0;
    // Keeps the message events whose text ends in a closing parenthesis; the part from the last
    // "(" on is what must be unique.
    for (const std::string& e : first)
        if (e.find(" message ") != std::string::npos && e.back() == ')') {
            ++messages;
            texts.insert(e.substr(e.rfind('(')));
        }
    // With no messages at all, the next check would hold for nothing.
    EXPECT_GT(messages, 0u);
    EXPECT_EQ(texts.size(), messages);
}

} // namespace
