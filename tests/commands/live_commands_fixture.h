// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Commands run against ttsim's recorded world (/ 1, /Lobby/ 2, /Lobby/Games/ 3, /Private/ 4 with
// password "secret", /away/ 5), with the bot logged in as the active server "Home".

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "commands/select_fixture.h"
#include "commands/table.h"
#include "console/registry.h"
#include "support/scripted_console.h"
#include "ttsim.h"
#include "util/tasks.h"

namespace cmdtest {

using namespace std::chrono_literals;

struct live_commands : seltest::with_config {
    ttsim::server srv;
    server_ptr home;
    int bot = 0; // the bot's user id, also its connection's id
    // Takes the reports of events that arrive between commands; each command gets its own console.
    std::optional<scripted_console> events;

    void SetUp() override
    {
        with_config::SetUp();
        std::string err;
        ASSERT_TRUE(srv.load_config_file(TTSIM_WORLD, &err)) << err;
        srv.add_account(ttsim::plain_account("bot", "pw"));
        ttsim::account mover = ttsim::plain_account("mover", "pw");
        mover.may_move = true;
        srv.add_account(mover);
        ttsim::account boss = ttsim::plain_account("boss", "pw");
        boss.admin = true;
        srv.add_account(boss);
        ASSERT_TRUE(srv.start());
        if (!commands.Has("message"))
            commands_register(commands);
        events.emplace();
    }
    void TearDown() override
    {
        for (const auto& s : c->Servers_read())
            s->Shutdown();
        EXPECT_TRUE(wg.wait_for(30s)) << "a task did not end";
        if (HasFailure())
            std::cerr << "events:\n" << events->screen();
        events.reset();
        with_config::TearDown();
    }

    // Adds "Home" as the active server and logs the bot in to `account` (password "pw").
    void login(const std::string& account)
    {
        home = add_server("Home");
        home->Tcpport_set(std::to_string(srv.port()));
        home->AccountName_set(account);
        home->AccountPassword_set("pw");
        home->NickName_set("Bot");
        c->Server_active_set(home);
        home->Startup(true);
        ASSERT_TRUE(events->wait_for(" on this server.")); // the end of the login summary
        ASSERT_TRUE(home->Tasks().wait_idle(30s));
        auto id = srv.wait_login(account, 30s);
        ASSERT_TRUE(id);
        bot = *id;
    }

    // A scripted user, once the bot knows it.
    int user(const std::string& account, const std::string& nickname)
    {
        int id = srv.login_user(account, account + "pass", nickname);
        EXPECT_NE(id, 0);
        EXPECT_TRUE(eventually([&] { return home->User_find_id(id) != nullptr; }));
        return id;
    }
    // A scripted user's join, once the bot has seen it.
    void join(int id, int chanid)
    {
        EXPECT_TRUE(srv.join(id, chanid).ok());
        EXPECT_TRUE(in_channel(id, chanid));
    }
    bool in_channel(int id, int chanid)
    {
        return eventually([&] {
            auto u = home->User_find_id(id);
            auto ch = u ? u->Channel_read() : nullptr;
            return ch && ch->Id_read() == chanid;
        });
    }

    // Waits for the bot's picture of the server to catch up with what ttsim did.
    static bool eventually(const std::function<bool()>& pred)
    {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // The lines the bot has sent that begin with `word`, in order.
    std::vector<std::string> sent(const std::string& word)
    {
        std::vector<std::string> out;
        for (const auto& line : srv.lines_from(bot))
            if (line.starts_with(word + " ") || line == word)
                out.push_back(line);
        return out;
    }
    std::string last_sent(const std::string& word)
    {
        auto all = sent(word);
        return all.empty() ? "" : all.back();
    }
};

using command_fn = void (*)(const std::string&);

// What one command line must show last, and the line it must send (none when `word` is empty).
struct step {
    command_fn run;
    std::string param;
    std::vector<std::string> answers;
    std::string last_shown;
    std::string word; // the protocol command expected, empty for none
    std::vector<std::pair<std::string, std::string>> params = {};
};

// Each command, run with no connected server, shows its own notice and asks nothing.
struct not_connected {
    command_fn run;
    const char* shown;
};
inline void expect_not_connected(std::initializer_list<not_connected> cases)
{
    for (const auto& k : cases) {
        scripted_console con;
        k.run("x");
        EXPECT_EQ(con.out.back(), k.shown);
        EXPECT_EQ(con.reads, 0);
    }
}

inline void run_steps(live_commands& t, const std::vector<step>& steps)
{
    for (const auto& st : steps) {
        SCOPED_TRACE(st.param);
        const std::string before = st.word.empty() ? "" : t.last_sent(st.word);
        const size_t lines_before = t.srv.lines_from(t.bot).size();
        scripted_console con(st.answers);
        st.run(st.param);
        ASSERT_FALSE(con.out.empty());
        EXPECT_EQ(con.out.back(), st.last_shown) << con.screen();
        EXPECT_EQ(con.reads, static_cast<int>(st.answers.size())) << con.screen();
        if (st.word.empty()) {
            EXPECT_EQ(t.srv.lines_from(t.bot).size(), lines_before) << "nothing is sent";
            continue;
        }
        const std::string line = t.last_sent(st.word);
        EXPECT_NE(line, before) << "no " << st.word << " was sent";
        EXPECT_TRUE(ttsim::line_has(st.word, st.params)(line)) << line;
    }
}

} // namespace cmdtest
