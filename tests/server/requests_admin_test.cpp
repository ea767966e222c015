// SPDX-License-Identifier: GPL-3.0-or-later
// Account lists from a server that answers them badly: paging that never ends, and account
// lines nobody asked for.
#include <future>

#include "server/live_fixture.h"

TEST_F(live, AccountPagesStopWhenTheServerIgnoresTheIndexAndStrayAccountsStayUnshown)
{
    s->Startup(true);
    ASSERT_TRUE(con.wait_for("Logged in."));
    ASSERT_TRUE(s->Tasks().wait_idle(30s));
    auto conn = srv.wait_connection(30s, 0);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(srv.set_answering(*conn, false)); // the test answers from here on
    s->Reply_limit_set(5s);                       // a third page asked for fails soon
    const size_t mark = con.messages().size();
    ASSERT_TRUE(srv.send_raw(*conn, "useraccount username=\"x\" password=\"stray-secret\"\r\n"));

    auto listing = std::async(std::launch::async, [this] {
        std::vector<tt_account> out;
        const bool ok = s->cmd_list_accounts(out);
        return std::make_pair(ok, out.size());
    });
    std::string page;
    for (int i = 0; i < 100; ++i)
        page += "useraccount username=\"a" + std::to_string(i) + "\" password=\"page-secret\"\r\n";
    size_t from = 0;
    for (int n = 0; n < 2; ++n) {
        auto at = srv.wait_line_from(*conn, ttsim::cmd_is("listaccounts"), 30s, from);
        ASSERT_TRUE(at);
        from = *at + 1;
        const std::string id = std::to_string(
            teamtalk_param_int(teamtalk_get_params(srv.lines_from(*conn)[*at]), "id").first);
        // The same full page every time, whatever the index.
        ASSERT_TRUE(srv.send_raw(*conn, "begin id=" + id + "\r\n" + page + "ok\r\nend id=" + id + "\r\n"));
    }
    ASSERT_EQ(listing.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(listing.get(), std::make_pair(true, size_t{100}));
    size_t asked = 0;
    for (const auto& l : srv.lines_from(*conn))
        asked += ttsim::cmd_is("listaccounts")(l) ? 1 : 0;
    EXPECT_EQ(asked, 2u);
    const auto shown = con.messages();
    for (size_t i = mark; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].find("secret"), std::string::npos) << shown[i];
        EXPECT_EQ(shown[i].find("unrecognized"), std::string::npos) << shown[i];
    }
}
