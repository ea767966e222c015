// SPDX-License-Identifier: GPL-3.0-or-later
// Servers that misbehave: silence, replies that never end, foreign completions, floods and odd
// bytes. After each, the operator has been told what happened, the server answers a ping again,
// and shutting down is prompt.
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include <unistd.h>

#include "model/limits.h"

#include "server/live_fixture.h"
#include "support/raw_server.h"

using namespace std::string_literals;

namespace {

// One server record against its own ttsim, reconnecting after a loss.
struct rig {
    ttsim::server srv;
    temp_dir dir;
    fake_owner owner;
    std::shared_ptr<tt_server> s;

    recording_console& con;
    const size_t mark;
    raw_server raw;                   // for rows below what ttsim can be made to do
    std::unique_ptr<line_client> peer; // the raw server's side, when the bot ends up there

    explicit rig(recording_console& c) : con(c), mark(c.size())
    {
        srv.add_account(bot_account());
        srv.start();
        owner.wd = dir.path();
        server_settings st;
        st.DisplayName = "Home";
        st.Host = "127.0.0.1";
        st.Tcpport = std::to_string(srv.port());
        st.AccountName = "bot";
        st.AccountPassword = "secret";
        st.NickName = "Bot";
        st.AutoConnectOnDisconnect = true;
        s = make_server(st, &owner);
        owner.active = s;
        s->Reconnect_backoff_set(reconnect_backoff(std::chrono::milliseconds(50), std::chrono::milliseconds(200)));
    }
    ~rig() { s->Shutdown(); }

    // The id of the n-th connection once the bot has logged in on it.
    std::optional<int> logged_in(size_t n)
    {
        auto id = srv.wait_connection(30s, n);
        // The login task ends with the end of the login reply: the channels are known then.
        if (!id || !con.wait_for("Logged in.", mark, 30s) || !s->Tasks().wait_idle(30s))
            return std::nullopt;
        return id;
    }

    // Starts a ping on a task of its own and returns it with the id it went out with.
    std::pair<std::future<bool>, std::string> ping_sent(int id)
    {
        const size_t from = srv.lines_from(id).size();
        auto f = std::async(std::launch::async, [this] { return s->cmd_ping(); });
        auto at = srv.wait_line_from(id, [](std::string_view l) { return l.starts_with("ping id="); }, 30s, from);
        std::string cmd_id = at ? srv.lines_from(id)[*at].substr(8) : "";
        return {std::move(f), cmd_id};
    }
};

// The login reply of a scripted server: the bot as user 5.
const std::string login_reply = "begin id=1\r\n"
                                "accepted userid=5 username=\"bot\" nickname=\"Bot\" usertype=1 userrights=3\r\n"
                                "end id=1\r\n";

// Answers pings with an id until the bot's ping has been answered once.
bool answer_one_ping(line_client& peer)
{
    for (;;) {
        auto line = peer.read_line(30s);
        if (!line)
            return false;
        if (line->starts_with("ping id="))
            return peer.send("begin " + line->substr(5) + "\r\nend " + line->substr(5) + "\r\n");
    }
}

std::string read_file_all(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How much the resident size may grow in a row that must stay bounded: a few MiB are used. The
// sanitizers' allocators keep freed memory (a quarantine of up to 256 MiB) or shadow every byte.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t resident_slack = 384u << 20;
#else
constexpr size_t resident_slack = 64u << 20;
#endif
// What the sanitizers keep beyond a row's own bound, in MiB.
constexpr size_t sanitizer_mib = (resident_slack >> 20) - 64;

// The resident size of this process.
size_t resident_bytes()
{
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The raw server's next connection: the welcome, then the login reply with `more` before its end.
bool raw_welcome_login(rig& r, const std::string& more = "")
{
    r.peer = r.raw.accept();
    if (!r.peer || !r.peer->send("teamtalk userid=5 usertimeout=60\r\n"))
        return false;
    auto login = r.peer->read_line(30s);
    if (!login || !login->starts_with("login "))
        return false;
    return r.peer->send(login_reply.substr(0, login_reply.size() - 10) + more + "end id=1\r\n");
}

// The bot logged in on the raw server, which speaks for the server from then on.
bool raw_logged_in(rig& r)
{
    r.s->Tcpport_set(std::to_string(r.raw.port()));
    r.s->Startup(true);
    return raw_welcome_login(r);
}

// Lines made by `line(i)` for i in [from, to), sent in large pieces; false once the bot has closed.
bool send_lines(line_client& peer, int from, int to, const std::function<std::string(int)>& line)
{
    std::string piece;
    for (int i = from; i < to; ++i) {
        piece += line(i);
        if (piece.size() >= (1 << 16) || i + 1 == to) {
            if (!peer.send(piece))
                return false;
            piece.clear();
        }
    }
    return true;
}

// What this process holds in memory, in MiB.
std::size_t resident_mib() { return resident_bytes() >> 20; }

// Reports the end of what was sent before it, as the last of a burst.
const std::string sentinel_channel = "addchannel chanid=99999 parentid=1 name=\"end of the burst\"\r\n";

} // namespace

TEST_F(live, HostileServersAreReportedAndSurvived)
{
    struct row {
        const char* name;
        // Does the hostile thing against a logged-in bot (or before it, for the welcome).
        std::function<void(rig&)> act;
        std::vector<std::string> shown; // on the console, in this order
        std::vector<std::string> never = {}; // on the console at no time
        std::size_t growth_mib = 0; // resident memory the row may add, when it is checked
    };
    const row rows[] = {
        {"silence before the welcome",
         [](rig& r) {
             r.srv.set_answer_new_connections(false);
             r.s->Liveness_limits_set(300ms, 30s);
             r.s->Startup(true);
             ASSERT_TRUE(r.srv.wait_connection(30s, 1)) << "no second attempt";
             r.srv.set_answer_new_connections(true);
         },
         {"Connected.", "No welcome from the server within 300 milliseconds.", "Disconnected.",
          "Logged in."}},
        {"silence after the login",
         [](rig& r) {
             ttsim::server_settings ss;
             ss.usertimeout = 0; // ttsim never times us out; we ping every 200 ms: silent for 500 ms is dead
             r.srv.update_settings(ss);
             r.s->Liveness_limits_set(30s, 0ms);
             r.s->Startup(true);
             auto id = r.logged_in(0);
             ASSERT_TRUE(id);
             r.srv.set_answering(*id, false);
         },
         {"Logged in.", "Nothing received from the server for 500 milliseconds.", "Disconnected.",
          "Connected.", "Logged in."}},
        {"a reply begun and never ended",
         [](rig& r) {
             r.s->Startup(true);
             auto id = r.logged_in(0);
             ASSERT_TRUE(id);
             r.s->Reply_limit_set(300ms);
             r.srv.set_answering(*id, false);
             auto [ping, cmd_id] = r.ping_sent(*id);
             ASSERT_TRUE(r.srv.send_raw(*id, "begin id=" + cmd_id + "\r\n"));
             EXPECT_FALSE(ping.get());
             ASSERT_TRUE(r.srv.send_raw(*id, "end id=" + cmd_id + "\r\n")); // late: dropped
             r.s->Reply_limit_set(30s);
             r.srv.set_answering(*id, true);
         },
         {"Logged in.", "Failed to ping server: No reply from the server within 300 milliseconds."}},
        {"an end with a foreign id",
         [](rig& r) {
             r.s->Startup(true);
             auto id = r.logged_in(0);
             ASSERT_TRUE(id);
             r.s->Debug_set(true);
             r.srv.set_answering(*id, false);
             auto [ping, cmd_id] = r.ping_sent(*id);
             // Had the foreign end completed the ping, it would have succeeded before the error.
             ASSERT_TRUE(r.srv.send_raw(*id, "begin id=" + cmd_id + "\r\nend id=9999\r\nerror number=1000 "
                                             "message=\"Boom\" id=" + cmd_id + "\r\nend id=" + cmd_id + "\r\n"));
             EXPECT_FALSE(ping.get());
             r.srv.set_answering(*id, true);
             r.s->Debug_set(false);
         },
         {"Logged in.", "Ignored the end of command 9999: command ", "Failed to ping server: Boom"}},
        {"one byte every 50 ms during the login",
         [](rig& r) {
             r.s->Tcpport_set(std::to_string(r.raw.port()));
             r.s->Liveness_limits_set(30s, 0ms);
             r.s->Startup(true);
             r.peer = r.raw.accept();
             ASSERT_TRUE(r.peer);
             // A keep-alive every 500 ms: silent for 1250 ms is dead, yet every line below takes longer.
             ASSERT_TRUE(r.peer->send("teamtalk userid=5 usertimeout=1\r\n"));
             auto login = r.peer->read_line(30s);
             ASSERT_TRUE(login && login->starts_with("login ")) << login.value_or("none");
             for (char c : login_reply) {
                 ASSERT_TRUE(r.peer->send(std::string(1, c)));
                 std::this_thread::sleep_for(50ms); // the slow server's pace
             }
         },
         {"Connected.", "Logged in."},
         {"Disconnected.", "Nothing received"}},
        {"the connection reset in the middle of the login reply",
         [](rig& r) {
             const std::string good_port = r.s->Tcpport_read();
             r.s->Tcpport_set(std::to_string(r.raw.port()));
             r.s->Startup(true);
             auto peer = r.raw.accept();
             ASSERT_TRUE(peer);
             ASSERT_TRUE(peer->send("teamtalk userid=5 usertimeout=60\r\n"));
             auto login = peer->read_line(30s);
             ASSERT_TRUE(login && login->starts_with("login ")) << login.value_or("none");
             r.s->Tcpport_set(good_port); // where the reconnection goes
             ASSERT_TRUE(peer->send("begin id=1\r\naccepted userid=5 user"));
             peer->reset_connection();
         },
         {"Connected.", "Login error: Connection lost while waiting for the server's reply.", "Logged in."}},
        {"2 MiB without a line end",
         [](rig& r) {
             r.s->Startup(true);
             auto id = r.logged_in(0);
             ASSERT_TRUE(id);
             ASSERT_TRUE(r.srv.send_raw(*id, std::string(2 << 20, 'x')));
         },
         {"Logged in.", "Disconnected.", "Connected.", "Logged in."}},
        {"many accounts, each logging in and out",
         [](rig& r) {
             r.s->LogEvents_set(true);
             r.s->LogEventsAccount_set(true);
             r.s->Log_account_files_max_set(100);
             r.s->Startup(true);
             auto id = r.logged_in(0);
             ASSERT_TRUE(id);
             {
                 // the events go to the logs only, not to the recorded console
                 std::lock_guard l(r.owner.m);
                 r.owner.active = nullptr;
             }
             const size_t before = resident_bytes();
             std::string burst;
             for (int i = 0; i < 20000; ++i) {
                 const std::string uid = std::to_string(1000 + i);
                 burst += "loggedin userid=" + uid + " nickname=\"n" + uid + "\" username=\"u" + uid +
                          "\" usertype=1\r\nloggedout userid=" + uid + "\r\n";
             }
             ASSERT_TRUE(r.srv.send_raw(*id, burst));
             ASSERT_TRUE(r.s->cmd_ping()); // answered after the burst
             const auto folder = std::filesystem::path(r.dir.path()) / "logs" / "Home" / "account_logs";
             const auto files = std::distance(std::filesystem::directory_iterator(folder),
                                              std::filesystem::directory_iterator());
             EXPECT_EQ(files, 100);
             EXPECT_LE(r.s->Log_account_known_count(), 100u);
             EXPECT_LT(resident_bytes(), before + resident_slack);
             const std::string log = read_file_all((folder.parent_path() / "server.log").string());
             EXPECT_NE(log.rfind("has disconnected"), std::string::npos);
             EXPECT_GT(log.rfind("has disconnected"), log.rfind("n20999")) << "the server log has them all";
         },
         {"Logged in.", "This server has reached the limit of 100 account logs. Entries of further accounts go "
                        "to the server log only."}},
        {"NUL bytes and invalid UTF-8 in names",
         [](rig& r) {
             r.s->Startup(true);
             auto id = r.logged_in(0);
             ASSERT_TRUE(id);
             ASSERT_TRUE(r.srv.send_raw(*id, "loggedin userid=77 nickname=\"a\0b\xff\" username=\"\xc3\" "
                                       "usertype=1\r\n"s));
         },
         {"Logged in.", "a\\x00b"}},
        {"an adduser for an unknown channel",
         [](rig& r) {
             r.s->Startup(true);
             auto id = r.logged_in(0);
             ASSERT_TRUE(id);
             ASSERT_TRUE(r.srv.send_raw(*id, "adduser userid=" + std::to_string(*id) + " chanid=999\r\n"));
         },
         {"Logged in.", "Error: failed to add Bot to channel 999"}},
        {"a loggedin for an id already present",
         [](rig& r) {
             r.s->Startup(true);
             auto id = r.logged_in(0);
             ASSERT_TRUE(id);
             ASSERT_TRUE(r.srv.send_raw(*id, "loggedin userid=" + std::to_string(*id) +
                                                 " nickname=\"Twin\" username=\"bot\" usertype=1\r\n"));
         },
         {"Logged in.", "Twin"}},
        {"the bot's own channel removed",
         [](rig& r) {
             ttsim::new_channel nc;
             nc.path = "/Room/";
             const int cid = r.srv.add_channel(nc);
             r.s->Startup(true);
             auto id = r.logged_in(0);
             ASSERT_TRUE(id);
             ASSERT_TRUE(r.s->cmd_join(cid, ""));
             ASSERT_TRUE(r.srv.send_raw(*id, "removechannel chanid=" + std::to_string(cid) + "\r\n"));
         },
         {"Logged in.", "Channel /Room/ removed."}},
        // A tree whose paths, had they no bound, would take a gigabyte, then a search that finds
        // nothing and the listing of every path, as "join" and Tab completion make them.
        {"a channel chain 200 deep with 50 KB names",
         [](rig& r) {
             ASSERT_TRUE(raw_logged_in(r));
             const std::string name(50'000, 'n');
             ASSERT_TRUE(r.peer->send("addchannel chanid=1 parentid=0\r\n"));
             ASSERT_TRUE(send_lines(*r.peer, 2, 202, [&](int id) {
                 return "addchannel chanid=" + std::to_string(id) + " parentid=" + std::to_string(id - 1) +
                        " name=\"" + name + "\"\r\n";
             }));
             ASSERT_TRUE(r.peer->send(sentinel_channel));
             ASSERT_TRUE(r.con.wait_for("Name: end of the burst", r.mark, 30s));
             EXPECT_TRUE(r.s->Channel_find_path("zzz").empty());
             EXPECT_EQ(r.s->Channels_read(), 9u) << "the root, the levels that fit and the last";
         },
         {"Logged in.", "Channel 9 left out: its path would be longer than 4096 bytes.", "Name: end of the burst"},
         {},
         64},
        {"a channel chain 10,000 deep",
         [](rig& r) {
             ASSERT_TRUE(raw_logged_in(r));
             ASSERT_TRUE(r.peer->send("addchannel chanid=1 parentid=0\r\n"));
             ASSERT_TRUE(send_lines(*r.peer, 2, 10'002, [](int id) {
                 return "addchannel chanid=" + std::to_string(id) + " parentid=" + std::to_string(id - 1) +
                        " name=\"c\"\r\n";
             }));
             ASSERT_TRUE(r.peer->send(sentinel_channel));
             ASSERT_TRUE(r.con.wait_for("Name: end of the burst", r.mark, 30s));
             EXPECT_TRUE(r.s->Channel_find_path("zzz").empty());
             std::size_t listed = 0;
             r.s->Roster().Paths_each([&](const std::shared_ptr<tt_channel>&, std::string_view) { return ++listed; });
             EXPECT_EQ(listed, kChannelDepthMax + 2);
         },
         {"Logged in.", "Channel 66 left out: it lies more than 64 levels deep.", "Name: end of the burst"},
         {},
         64},
        {"2,000 users with 200 KB nicknames",
         [](rig& r) {
             ASSERT_TRUE(raw_logged_in(r));
             const std::string nick(200'000, 'n');
             ASSERT_TRUE(send_lines(*r.peer, 100, 2'100, [&](int id) {
                 return "loggedin userid=" + std::to_string(id) + " nickname=\"" + nick + "\" username=\"" + nick +
                        "\"\r\n";
             }));
             ASSERT_TRUE(r.peer->send("loggedin userid=3000 nickname=\"the last\"\r\n"));
             ASSERT_TRUE(r.con.wait_for("the last has connected.", r.mark, 60s));
             EXPECT_EQ(r.s->User_find_id(100)->NickName_read().size(), kFieldCharsMax);
         },
         {"Logged in.", "the last has connected."},
         {},
         64},
        // Past the bound the connection is closed; the next one logs in as usual.
        {"a login reply of 1,000,000 users",
         [](rig& r) {
             r.s->Tcpport_set(std::to_string(r.raw.port()));
             r.s->Startup(true);
             r.peer = r.raw.accept();
             ASSERT_TRUE(r.peer && r.peer->send("teamtalk userid=5 usertimeout=60\r\n"));
             auto login = r.peer->read_line(30s);
             ASSERT_TRUE(login && login->starts_with("login "));
             ASSERT_TRUE(r.peer->send(login_reply.substr(0, login_reply.size() - 10)));
             r.peer->send_limit_set(2s);
             EXPECT_FALSE(send_lines(*r.peer, 10, 1'000'010, [](int id) {
                 return "loggedin userid=" + std::to_string(id) + " nickname=\"u\" username=\"a\"\r\n";
             })) << "the bot never closed";
             ASSERT_TRUE(raw_welcome_login(r));
         },
         {"The server lists more than 100000 users, more than this program keeps.", "Disconnected.", "Logged in."},
         {},
         150},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t mark = con.size();
        rig r(con);
        const std::size_t resident_before = resident_mib();
        row.act(r);
        if (HasFatalFailure())
            return;
        size_t at = mark;
        for (const auto& text : row.shown) {
            auto found = con.wait_for(text, at, 30s);
            ASSERT_TRUE(found) << text;
            at = *found;
        }
        // It goes on: logged in (again), it answers a ping.
        if (r.peer) {
            auto ping = std::async(std::launch::async, [&] { return r.s->cmd_ping(); });
            EXPECT_TRUE(answer_one_ping(*r.peer));
            EXPECT_TRUE(ping.get()) << "no ping after the row";
        } else {
            EXPECT_TRUE(r.s->cmd_ping()) << "no ping after the row";
        }
        if (row.growth_mib != 0) {
            const std::size_t grown = resident_mib() - std::min(resident_mib(), resident_before);
            EXPECT_LT(grown, row.growth_mib + sanitizer_mib) << "MiB resident more than before the row";
        }
        const auto shown = con.messages();
        for (const auto& text : row.never)
            for (size_t i = mark; i < shown.size(); ++i)
                EXPECT_EQ(shown[i].find(text), std::string::npos) << shown[i];
        const auto t0 = std::chrono::steady_clock::now();
        r.s->Shutdown();
        EXPECT_TRUE(wg.wait_for(30s)) << "a task did not end";
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "slow shutdown";
    }
}

TEST_F(live, QuitReachesAPeerThatReadsToTheEndEvenWithUnreadDataAtTheClose)
{
    raw_server raw;
    s->Tcpport_set(std::to_string(raw.port()));
    s->Startup(true);
    auto peer = raw.accept();
    ASSERT_TRUE(peer);
    // Much more than the reader takes before the shutdown: the bot closes with bytes unread.
    std::string flood;
    for (int i = 0; i < 50000; ++i)
        flood += "bogus n=" + std::to_string(i) + "\r\n";
    ASSERT_TRUE(peer->send("teamtalk userid=5 usertimeout=60\r\n"));
    auto login = peer->read_line(30s);
    ASSERT_TRUE(login && login->starts_with("login ")) << login.value_or("none");
    ASSERT_TRUE(peer->send(flood));
    s->Shutdown();
    auto rest = peer->read_to_end(30s);
    ASSERT_TRUE(rest) << "no end of the stream";
    EXPECT_FALSE(peer->reset) << "the close was a reset";
    EXPECT_TRUE(rest->ends_with("quit\r\n")) << *rest;
}
