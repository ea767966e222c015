// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Commands run against ttsim: a configuration with one active server, the bot logged in to it,
// and scripted users on the server.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "commands/select_fixture.h"
#include "support/scripted_console.h"
#include "ttsim.h"
#include "util/tasks.h"

namespace livecmd {

using namespace std::chrono_literals;

struct with_bot : seltest::with_config {
    scripted_console background; // server reports between the commands
    ttsim::server srv;
    server_ptr s;
    int bot = 0; // the bot's connection on the server
    int source = 0, target = 0;

    void SetUp() override
    {
        with_config::SetUp();
        ttsim::account mover = ttsim::plain_account("bot", "pw");
        mover.may_move = true;
        srv.add_account(mover);
        srv.add_account(ttsim::plain_account("weak", "pw"));
        srv.add_account(ttsim::plain_account("alice", "pw"));
        srv.add_account(ttsim::plain_account("bob", "pw"));
        ttsim::new_channel ch;
        ch.path = "/Source/";
        source = srv.add_channel(ch);
        ch.path = "/Target/";
        target = srv.add_channel(ch);
        ASSERT_TRUE(srv.start());
    }
    void TearDown() override
    {
        for (const auto& sv : c->Servers_read())
            sv->Shutdown();
        EXPECT_TRUE(wg.wait_for(30s)) << "a task did not end";
        with_config::TearDown();
    }

    // Logs the bot in with `account` and waits until the login and its tasks are over.
    void login(const std::string& account = "bot")
    {
        s = add_server("Home");
        s->Tcpport_set(std::to_string(srv.port()));
        s->AccountName_set(account);
        s->AccountPassword_set("pw");
        c->Server_active_set(s);
        scripted_console con;
        s->Startup(true);
        // The reader shows the summary after it released the login task: wait for both.
        ASSERT_TRUE(con.wait_for("Server version: ")) << con.screen();
        ASSERT_TRUE(s->Tasks().wait_idle(30s));
        auto id = srv.wait_login(account, 30s);
        ASSERT_TRUE(id);
        bot = *id;
    }
    // A scripted user, in `chanid` unless 0, known to the bot once this returns.
    int user(const std::string& account, const std::string& nick, int chanid = 0)
    {
        int id = srv.login_user(account, "pw", nick);
        EXPECT_NE(id, 0);
        if (chanid) {
            EXPECT_TRUE(srv.join(id, chanid).ok());
        }
        sync();
        return id;
    }
    // The reader handles lines in order, so once a ping's reply has ended every event sent
    // before it is in the bot's records.
    void sync() { ASSERT_TRUE(s->cmd_ping()); }
    // How many lines `word` the bot has sent.
    size_t sent(const std::string& word)
    {
        size_t n = 0;
        auto is = ttsim::cmd_is(word);
        for (const auto& l : srv.lines_from(bot))
            n += is(l) ? 1 : 0;
        return n;
    }
};

} // namespace livecmd
