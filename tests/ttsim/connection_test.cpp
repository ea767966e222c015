// SPDX-License-Identifier: GPL-3.0-or-later
// Connection handling: time-outs, line framing and limits, and the test's control of connections.
#include <gtest/gtest.h>

#include "support/line_client.h"
#include "ttsim.h"

namespace {

using namespace std::chrono_literals;
using clk = std::chrono::steady_clock;
constexpr auto kWait = 10s;

// Each test gets a fresh object and so its own server, started on port 0 for the system to choose
// a free one. A failed assertion in SetUp keeps the test body from running.
struct server_fixture : testing::Test {
    ttsim::server srv;

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(srv.load_config_file(TTSIM_WORLD, &error)) << error;
        ASSERT_TRUE(srv.start(0, &error)) << error;
    }

    // A failed assertion here returns from login only; the calling test carries on. `eol` ends
    // just the login line, so a test can log in with a bare LF.
    static void login(line_client& c, const std::string& user, const std::string& password, const char* eol = "\r\n")
    {
        ASSERT_TRUE(c.read_line()); // welcome
        c.send("login username=\"" + user + "\" password=\"" + password +
               "\" nickname=\"N\" clientname=\"Probe\" protocol=\"5.1\" version=\"1.0\" id=1" + eol);
        // A timed-out read also differs from the end line, so the assertion ends the loop.
        for (auto l = c.read_line(); l != "end id=1"; l = c.read_line())
            ASSERT_TRUE(l) << "login reply cut short";
    }

    // Sends a numbered line and reads up to its "end"; false when the connection ended first.
    static bool round_trip(line_client& c, const std::string& line, int id)
    {
        if (!c.send_line(line + " id=" + std::to_string(id)))
            return false;
        // Lines in between, such as events about other users, are skipped; the id ties the end
        // line to this command.
        for (auto l = c.read_line(); l; l = c.read_line())
            if (*l == "end id=" + std::to_string(id))
                return true;
        return false;
    }
};

using Connections = server_fixture;

// Ids follow the order of arrival: the observer is 1, the pinger 2, the talker 3 and the silent
// client 4. That is why the talker's end is looked for as userid 3.
TEST_F(Connections, SilentConnectionsTimeOutAndOnlyPingKeepsThemAlive)
{
    auto st = srv.settings();
    st.usertimeout = 1;
    srv.update_settings(st);
    int observer = srv.login_user("admin", "adminpass", "Boss"); // scripted users never time out
    line_client pinger(srv.port()), talker(srv.port()), silent(srv.port());
    login(pinger, "alice", "alicepass");
    login(talker, "bob", "bobpass");
    ASSERT_TRUE(silent.read_line());
    auto start = clk::now();

    // The talker keeps sending commands, but not ping: it is dropped all the same.
    int id = 2;
    bool talker_open = true;
    // Both clients send in each round, so the command is the only difference between them. kWait
    // ends the loop if the talker is never dropped.
    while (talker_open && clk::now() - start < kWait) {
        ASSERT_TRUE(round_trip(pinger, "ping", id));
        talker_open = round_trip(talker, "changestatus statusmode=0 statusmsg=\"tick\"", id);
        ++id;
    }
    auto dropped_after = clk::now() - start;
    EXPECT_FALSE(talker_open);
    // The time-out is one second, but the talker connected before `start` was taken, so slightly
    // less may be measured.
    EXPECT_GE(dropped_after, 900ms);
    // The welcome was read above; expect_closed fails if anything more arrives before the end.
    EXPECT_TRUE(silent.expect_closed());
    EXPECT_TRUE(srv.wait_line_to(observer, ttsim::line_has("loggedout", {{"userid", "3"}}), kWait));

    // The pinger outlives another full time-out.
    auto dropped_at = clk::now();
    while (clk::now() - dropped_at < 1500ms)
        ASSERT_TRUE(round_trip(pinger, "ping", id++));
    // User 1 is the observer, which has sent nothing for several time-outs' worth of looping.
    EXPECT_FALSE(srv.user(1)->closed);
}

TEST_F(Connections, AcceptsLfLinesAndLongLinesAndResetsPastTheLimit)
{
    int admin = srv.login_user("admin", "adminpass", "Boss");
    line_client c(srv.port());
    login(c, "alice", "alicepass", "\n");
    // A line that does not come is compared as "<nothing>".
    auto expect = [&](std::initializer_list<const char*> lines) {
        for (const char* want : lines)
            EXPECT_EQ(c.read_line().value_or("<nothing>"), want);
    };
    c.send("ping id=2\n");
    expect({"begin id=2", "pong", "end id=2"});

    // 4 bytes of "frob", 1048566 of x, 5 of " id=3" and the LF make 1048576. The reply repeats
    // id=3, which stands at the very end, so the whole line was read.
    std::string mib = "frob" + std::string(1048576 - 4 - 5 - 1, 'x') + " id=3\n"; // 1 MiB with its LF
    ASSERT_EQ(mib.size(), 1048576u);
    c.send(mib);
    expect({"begin id=3", "error number=1001 message=\"Command not recognized\"", "end id=3"});

    c.send("message type=1 destuserid=" + std::to_string(admin) + " content=\"" + std::string(102340, 'y') +
           "\" id=4\n");
    expect({"begin id=4", "ok", "end id=4"});
    // The sender gets "ok" for 102340 characters, but only the first 511 are delivered, with
    // more=0.
    std::string cut = "messagedeliver type=1 srcuserid=2 content=\"" + std::string(511, 'y') + "\" more=0 destuserid=1";
    EXPECT_TRUE(srv.wait_line_to(admin, [&](std::string_view l) { return l == cut; }, kWait));

    line_client huge(srv.port());
    ASSERT_TRUE(huge.read_line());
    // These 2 MiB hold no line end, so the server must act on the length alone.
    huge.send(std::string(2 * 1048576, 'w')); // may fail part way once the server resets
    EXPECT_TRUE(huge.expect_closed());
    // The administrator is 1 and Alice 2, so the oversized client is 3. The ping after it shows
    // that Alice's connection is untouched.
    EXPECT_TRUE(srv.wait_closed(3, kWait));
    c.send("ping id=5\n");
    expect({"begin id=5", "pong", "end id=5"});
}

TEST_F(Connections, TestControlsRawLinesSilenceDropsAndRestarts)
{
    int admin = srv.login_user("admin", "adminpass", "Boss");
    line_client c(srv.port());
    login(c, "alice", "alicepass");
    ASSERT_EQ(srv.wait_connection(kWait), 2);

    // The bytes go out as given: an unbalanced quote, one line ended by CR LF and one by LF alone.
    // read_line accepts both endings.
    EXPECT_TRUE(srv.send_raw(2, "hostile \"line=\r\nnext\n"));
    EXPECT_EQ(c.read_line(), "hostile \"line=");
    EXPECT_EQ(c.read_line(), "next");

    // While the server is not answering, lines are recorded but get no reply.
    ASSERT_TRUE(srv.set_answering(2, false));
    c.send_line("ping id=5");
    // Waiting for the record matters: if answering were switched on before the server had read
    // ping 5, it could be answered after all.
    EXPECT_TRUE(srv.wait_line_from(2, [](std::string_view l) { return l == "ping id=5"; }, kWait));
    ASSERT_TRUE(srv.set_answering(2, true));
    c.send_line("ping id=6");
    // This being the next line proves that ping 5 got no late reply.
    EXPECT_EQ(c.read_line(), "begin id=6");
    EXPECT_EQ(c.read_line(), "pong");
    EXPECT_EQ(c.read_line(), "end id=6");
    // A passing check waits out the full 50 ms, since it looks for something that must not happen.
    EXPECT_FALSE(srv.wait_line_to(2, ttsim::cmd_is("kicked"), 50ms));

    // Connections can be made to wait for a welcome that never comes.
    srv.set_answer_new_connections(false);
    line_client mute(srv.port());
    auto mute_id = srv.wait_connection(kWait, 1);
    ASSERT_TRUE(mute_id);
    mute.send_line("ping id=1");
    EXPECT_TRUE(srv.wait_line_from(*mute_id, ttsim::cmd_is("ping"), kWait));
    // Answering is switched on for this one connection while new ones still get no welcome.
    srv.set_answering(*mute_id, true);
    mute.send_line("ping id=2");
    // The first line the client ever reads is the reply to ping 2, so neither a welcome nor a
    // reply to ping 1 was sent.
    EXPECT_EQ(mute.read_line(), "begin id=2");
    EXPECT_EQ(mute.read_line(), "pong");
    EXPECT_EQ(mute.read_line(), "end id=2");

    EXPECT_TRUE(srv.drop(2));
    EXPECT_TRUE(c.expect_closed());
    EXPECT_TRUE(srv.wait_line_to(admin, ttsim::line_has("loggedout", {{"userid", "2"}}), kWait));
    // The connection is already gone, so a second drop reports false.
    EXPECT_FALSE(srv.drop(2));

    // A restart on the same port, as reconnection tests need.
    uint16_t port = srv.port();
    srv.stop();
    EXPECT_TRUE(mute.expect_closed());
    std::string error;
    ASSERT_TRUE(srv.start(port, &error)) << error;
    // This has to come before the next client connects, because its welcome is read below.
    srv.set_answer_new_connections(true);
    line_client again(port);
    // Ids go on across the restart: 1 to 3 were the administrator, Alice and the mute client. The
    // 18 characters include the space after the 4, so an id such as 40 would not match.
    EXPECT_EQ(again.read_line().value_or("").substr(0, 18), "teamtalk userid=4 ");
    EXPECT_TRUE(srv.wait_login("admin", kWait)); // scripted users stay
}

TEST(TtsimConfig, ReportsTheLineAndTheFault)
{
    struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"account password=\"x\"", "line 1: an account needs a username"},
        {"\n# comment\nfrobnicate", "line 3: unknown word \"frobnicate\""},
        {"server usertimeout=\"soon\"", "line 1: \"usertimeout\" must be a number"},
        {"account username=\"a\" colour=1", "line 1: unknown key \"colour\""},
        {"channel path=\"/No/Sub/\"", "line 1: cannot add channel \"/No/Sub/\""},
        {"file channel=\"/x/\" name=\"f\"", "line 1: no channel \"/x/\""},
        {"account username=\"a\" password=\"open", "line 1: syntax error"},
    };
    for (const auto& c : cases) {
        ttsim::server srv;
        std::string error;
        EXPECT_FALSE(srv.load_config(c.text, &error)) << c.text;
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << error;
    }
    ttsim::server srv;
    std::string error;
    EXPECT_FALSE(srv.load_config_file("/nonexistent/ttsim.conf", &error));
    // The wording is left open, but the message has to name the file.
    EXPECT_NE(error.find("/nonexistent/ttsim.conf"), std::string::npos);
}

} // namespace
