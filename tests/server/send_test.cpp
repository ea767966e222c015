// SPDX-License-Identifier: GPL-3.0-or-later
// Numbered commands in flight at once: their outcomes, a lost connection, the operator ahead of
// automatic work, and an account's flood limit, against the test server.
#include <algorithm>
#include <atomic>

#include "model/user.h"
#include "server/live_fixture.h"

namespace {

// The outcomes of queued commands, in the order their continuations ran.
struct outcomes {
    std::mutex m;
    std::vector<std::pair<int, tt_server::send_result>> got;
    cmd_latch latch;

    tt_server::cmd_done slot(int i)
    {
        latch.add();
        return [this, i](const tt_server::send_result& r) {
            {
                std::lock_guard l(m);
                got.emplace_back(i, r);
            }
            latch.done();
        };
    }
};

struct pipeline : live_world {
    int conn = 0;
    int alice = 0;

    // The recorded world, with the server's own stall past 64 commands unanswered at once: the
    // bot's window must never reach it.
    void SetUp() override
    {
        live_world::SetUp();
        if (HasFatalFailure())
            return;
        ttsim::server_settings st = srv.settings();
        st.stall_after = 64;
        srv.update_settings(st);
        console_report_shown("Home");
    }
    void log_in(ttsim::account a = bot_account())
    {
        srv.add_account(a);
        alice = srv.login_user("alice", "alicepass", "Alice");
        ASSERT_NE(alice, 0);
        s->Startup(true);
        ASSERT_TRUE(con.wait_for(" on this server."));
        ASSERT_TRUE(s->Tasks().wait_idle(30s));
        conn = *srv.wait_connection(1s, 0);
    }
    bool stalled() { return srv.user(conn).value_or(ttsim::user_info{}).stalled; }
};

} // namespace

TEST_F(pipeline, ManyCommandsInFlightFinishInOrderWithTheirOwnOutcomes)
{
    log_in();
    const std::string a = std::to_string(alice);
    const struct {
        std::string line;
        const char* error; // null: ok
    } kinds[] = {
        {"subscribe userid=" + a + " sublocal=128", nullptr}, // the even ones are automatic
        {"ping", nullptr},
        {"unsubscribe userid=" + a + " sublocal=128", nullptr},
        {"subscribe userid=99999 sublocal=1", "User not found"},
    };
    outcomes o;
    constexpr int kCommands = 400;
    for (int i = 0; i < kCommands; ++i)
        ASSERT_TRUE(s->Send_async(kinds[i % 4].line, true, i % 2 == 0, o.slot(i)));
    o.latch.wait(*s);
    ASSERT_EQ(o.got.size(), static_cast<size_t>(kCommands));
    // The operator's half may finish first; each half keeps its own order.
    std::vector<int> automatic, interactive;
    for (const auto& [i, r] : o.got) {
        SCOPED_TRACE(i);
        (i % 2 == 0 ? automatic : interactive).push_back(i);
        const char* want = kinds[i % 4].error;
        EXPECT_EQ(r.ok, want == nullptr);
        EXPECT_EQ(r.error, want ? want : "");
    }
    EXPECT_TRUE(std::is_sorted(automatic.begin(), automatic.end()));
    EXPECT_TRUE(std::is_sorted(interactive.begin(), interactive.end()));
    EXPECT_GT(s->Cmds_in_flight_peak(), 1u);
    EXPECT_LE(s->Cmds_in_flight_peak(), 64u);
    EXPECT_FALSE(stalled());
    // The automatic subscribes and unsubscribes went in the order queued, ending as they began.
    EXPECT_EQ(s->User_find_id(alice)->Subscriptions_local_read() & 128, 0);
}

TEST_F(pipeline, LostConnectionFailsEveryCommandInFlightAndQueued)
{
    log_in();
    ASSERT_TRUE(srv.set_answering(conn, false));
    outcomes o;
    constexpr int kCommands = 100;
    // The window's worth is written at once; the rest, and the operator's own, wait.
    for (int i = 0; i < kCommands; ++i)
        ASSERT_TRUE(s->Send_async("ping", true, i < kCommands - 1, o.slot(i)));
    ASSERT_TRUE(srv.wait_line_from(conn, ttsim::cmd_is("ping"), 30s, 63));
    ASSERT_TRUE(srv.drop(conn));
    o.latch.wait(*s);
    ASSERT_EQ(o.got.size(), static_cast<size_t>(kCommands));
    for (const auto& [i, r] : o.got) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.lost);
        // The window's commands were written; the rest never were.
        EXPECT_EQ(r.unsent, i >= 64);
        EXPECT_EQ(r.error, i < 64 ? "Connection lost while waiting for the server's reply." : "Not connected.");
    }
}

TEST_F(pipeline, OperatorCommandOvertakesTheAutomaticBacklog)
{
    // A flood limit makes the backlog last: four lines a second at most.
    ttsim::account a = bot_account();
    a.flood_count = 5;
    a.flood_msec = 1000;
    log_in(a);
    outcomes o;
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(s->Send_async("ping", true, true, o.slot(i)));
    EXPECT_TRUE(s->cmd_ping());
    EXPECT_TRUE(s->cmd_changestatus(0, "here"));
    // Both went out ahead of nearly all the backlog, which drains at a few lines a second.
    EXPECT_GE(s->Cmds_automatic_waiting(), 30u);
    s->Shutdown(); // what still waits fails, and the test need not wait for it
    o.latch.wait(*s);
}

TEST_F(pipeline, FloodLimitIsKeptThroughALoginWithAutomaticSubscriptions)
{
    ttsim::account a = bot_account();
    a.flood_count = 5;
    a.flood_msec = 1000;
    ttsim::server_settings st = srv.settings();
    st.usertimeout = 4; // a keep-alive ping every two seconds counts as well
    srv.update_settings(st);
    // When each line of every connection arrived.
    std::mutex m;
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> arrived;
    srv.set_trace([&](int id, char dir, std::string_view) {
        if (dir == 'C') {
            std::lock_guard l(m);
            arrived.emplace_back(id, std::chrono::steady_clock::now());
        }
    });
    std::vector<ttsim::user_info> present(50);
    for (size_t i = 0; i < present.size(); ++i) {
        present[i].username = "alice";
        present[i].nickname = "P" + std::to_string(i);
    }
    ASSERT_EQ(srv.add_present_users(present).size(), present.size());
    s->AutoSubscriptions_set(4095); // more than anyone has: one subscribe each
    log_in(a);
    const auto wanted = [&] {
        for (const auto& u : s->Users_sort(s->Uid_read()))
            if (u->Subscriptions_local_read() != 4095)
                return false;
        return true;
    };
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!wanted() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(wanted());
    EXPECT_FALSE(con.wait_for("Subscription error", 0, 0ms));
    for (const auto& line : srv.lines_to(conn))
        ASSERT_FALSE(line.starts_with("error number=2014")) << line;
    // The login opens the count; after it, no second holds more than four lines of ours.
    std::vector<std::chrono::steady_clock::time_point> at;
    {
        std::lock_guard l(m);
        for (const auto& [id, when] : arrived)
            if (id == conn)
                at.push_back(when);
    }
    srv.set_trace(nullptr);
    size_t first = 0;
    for (size_t i = 0; i < at.size(); ++i) {
        while (at[i] - at[first] >= 1000ms)
            ++first;
        ASSERT_LE(i - first + 1, 4u) << "line " << i;
    }
    EXPECT_GE(at.size(), 51u);
}

TEST_F(pipeline, AutomaticCommandRefusedAsTooFastIsSentAgainLater)
{
    ttsim::account a = bot_account();
    a.flood_count = 5;
    a.flood_msec = 1000;
    log_in(a);
    // Lines the bot did not count fill the server's count (each in a millisecond of its own).
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(2ms);
        ASSERT_TRUE(srv.command(conn, "ping").ok());
    }
    std::this_thread::sleep_for(2ms); // a millisecond the server counts apart from the last ping
    outcomes o;
    ASSERT_TRUE(s->Send_async("changestatus statusmode=0 statusmsg=\"again\"", true, true, o.slot(0)));
    o.latch.wait(*s);
    ASSERT_EQ(o.got.size(), 1u);
    EXPECT_TRUE(o.got[0].second.ok) << o.got[0].second.error;
    EXPECT_EQ(srv.user(conn)->statusmsg, "again");
    const auto to = srv.lines_to(conn);
    EXPECT_EQ(std::count_if(to.begin(), to.end(), [](const std::string& l) { return l.starts_with("error number=2014"); }),
              1);
}
