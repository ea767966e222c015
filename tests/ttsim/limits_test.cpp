// SPDX-License-Identifier: GPL-3.0-or-later
// The real server's limits on commands: an account's flood protection, and the stall of a
// connection with too many commands unanswered at once.
#include <thread>

#include <gtest/gtest.h>

#include "support/line_client.h"
#include "ttsim.h"

namespace {

using namespace std::chrono_literals;

struct limits : testing::Test {
    ttsim::server srv;
    line_client c;

    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(srv.load_config(R"(server stallafter=64
account username="flood" password="fp" cmdflood=[5,1000]
)", &error)) << error;
        ASSERT_TRUE(srv.start(0, &error)) << error;
        ASSERT_TRUE(c.connect(srv.port()));
    }
    // Logs in and returns the "accepted" line.
    std::string login()
    {
        EXPECT_TRUE(c.read_line()); // welcome
        c.send_line(R"(login username="flood" password="fp" nickname="F" clientname="t" protocol="5.1" id=1)");
        std::string accepted;
        for (auto l = c.read_line(); l && *l != "end id=1"; l = c.read_line())
            if (l->starts_with("accepted "))
                accepted = *l;
        return accepted;
    }
    // `line` with the ids from `first` to before `end`, in one write.
    void send_at_once(const std::string& line, int first, int end)
    {
        std::string burst;
        for (int id = first; id < end; ++id)
            burst += line + " id=" + std::to_string(id) + "\r\n";
        c.send(burst);
    }
    // The replies up to "end id=<id>", without it; empty when it never came.
    std::vector<std::string> reply(int id)
    {
        std::vector<std::string> lines;
        for (auto l = c.read_line(); l; l = c.read_line()) {
            if (*l == "end id=" + std::to_string(id))
                return lines;
            lines.push_back(*l);
        }
        return {};
    }
};

} // namespace

TEST_F(limits, FloodProtectionRefusesPastTheLimitButCountsOneMillisecondOnce)
{
    EXPECT_NE(login().find(" cmdflood=[5,1000] "), std::string::npos);
    // One at a time, each in a millisecond of its own: the sixth within the second is refused
    // and not carried out.
    for (int id = 2; id <= 7; ++id) {
        std::this_thread::sleep_for(2ms); // a millisecond of its own, not a wait for anything
        c.send_line("changestatus statusmode=0 statusmsg=\"s" + std::to_string(id) + "\" id=" + std::to_string(id));
        const std::vector<std::string> r = reply(id);
        ASSERT_FALSE(r.empty()) << id;
        if (id < 7) {
            EXPECT_EQ(r.back(), "ok") << id;
        } else {
            EXPECT_EQ(r, (std::vector<std::string>{
                             "begin id=7", "error number=2014 message=\"Commands are issued too fast. Flood protection.\""}));
        }
    }
    EXPECT_EQ(srv.online_users().at(0).statusmsg, "s6");
}

TEST_F(limits, CommandsWrittenAtOnceCountOnce)
{
    login();
    send_at_once("changestatus statusmode=0 statusmsg=\"p\"", 2, 10);
    for (int id = 2; id < 10; ++id)
        EXPECT_EQ(reply(id).back(), "ok") << id;
}

TEST_F(limits, TooManyCommandsUnansweredStallTheConnectionForGood)
{
    login();
    send_at_once("ping", 2, 102);
    ASSERT_TRUE(srv.wait_user(1, [](const ttsim::user_info& u) { return u.stalled; }, 10s));
    // Whatever was answered before the stall is all there is: no end of the burst, nor of later ones.
    int ends = 0;
    c.send_line("ping id=200");
    for (auto l = c.read_line(500ms); l; l = c.read_line(500ms))
        ends += l->starts_with("end id=");
    EXPECT_LT(ends, 100);
}
