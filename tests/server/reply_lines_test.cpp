// SPDX-License-Identifier: GPL-3.0-or-later
#include <future>

#include "commands/live_commands_fixture.h"
#include "protocol/codec.h"

using namespace std::chrono_literals;

namespace {

struct ReplyLines : cmdtest::live_commands {};

} // namespace

// Only the lines inside the reply to the very command are kept, and no more than it asked for.
TEST_F(ReplyLines, KeepsTheReplysOwnLinesUpToTheLimit)
{
    ASSERT_NO_FATAL_FAILURE(login("boss"));
    // With the server's own answers off, the test writes the whole reply itself and can put lines
    // before, inside and after it.
    ASSERT_TRUE(srv.set_answering(bot, false));
    const size_t from = srv.lines_from(bot).size();
    // Send_collect waits for its reply, so it runs on another thread while this one plays the
    // server.
    auto result = std::async(std::launch::async, [&] { return home->Send_collect("listbans", "userbanned", 2); });
    auto at = srv.wait_line_from(bot, ttsim::cmd_is("listbans"), 30s, from);
    ASSERT_TRUE(at);
    // The reply's begin and end carry the id the bot put on its command, so it is read back from
    // the line that arrived.
    const std::string id(teamtalk_get_params(srv.lines_from(bot)[*at]).text("id"));
    ASSERT_TRUE(srv.send_raw(bot, "userbanned ipaddr=\"0.0.0.0\"\r\n"
                                  "begin id=" + id + "\r\n"
                                  "userbanned ipaddr=\"1.1.1.1\"\r\nuseraccount username=\"x\"\r\n"
                                  "userbanned ipaddr=\"2.2.2.2\"\r\nuserbanned ipaddr=\"3.3.3.3\"\r\n"
                                  "ok\r\nend id=" + id + "\r\nuserbanned ipaddr=\"4.4.4.4\"\r\n"));
    ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
    const tt_server::collect_result r = result.get();
    EXPECT_TRUE(r.sent.ok);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0].text("ipaddr"), "1.1.1.1");
    EXPECT_EQ(r.lines[1].text("ipaddr"), "2.2.2.2");
    EXPECT_TRUE(r.over);
}
