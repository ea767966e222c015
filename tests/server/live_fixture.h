// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A server record connected to ttsim on 127.0.0.1, with a recorded console and logs in a
// temporary folder.

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>

#include <gtest/gtest.h>

#include "protocol/codec.h"
#include "server/recording_console.h"
#include "server/server_fixture.h"
#include "support/line_client.h"
#include "support/process.h"
#include "ttsim.h"
#include "util/tasks.h"

using namespace std::chrono_literals;

// When each line the bot sent arrived at the server.
struct arrivals {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> lines;

    void add(std::string_view line)
    {
        std::lock_guard l(m);
        lines.emplace_back(std::string(line), std::chrono::steady_clock::now());
        cv.notify_all();
    }
    // The arrival times of the first `n` lines `word` after index `from`; fewer at the deadline.
    std::vector<std::chrono::steady_clock::time_point> wait(const std::string& word, size_t n, size_t from = 0)
    {
        std::unique_lock l(m);
        std::vector<std::chrono::steady_clock::time_point> at;
        cv.wait_for(l, 30s, [&] {
            at.clear();
            for (size_t i = from; i < lines.size() && at.size() < n; ++i)
                if (lines[i].first == word)
                    at.push_back(lines[i].second);
            return at.size() >= n;
        });
        return at;
    }
    size_t size()
    {
        std::lock_guard l(m);
        return lines.size();
    }
};

// The account the bot logs in with.
inline ttsim::account bot_account()
{
    ttsim::account a;
    a.username = "bot";
    a.password = "secret";
    return a;
}

struct live : testing::Test {
    arrivals from_bot; // outlives the server that reports to it
    ttsim::server srv;
    temp_dir dir;
    fake_owner owner;
    recording_console con;
    std::shared_ptr<tt_server> s;

    void SetUp() override
    {
        srv.set_trace([this](int, char dir, std::string_view line) {
            if (dir == 'C')
                from_bot.add(line);
        });
        srv.add_account(bot_account());
        ASSERT_TRUE(srv.start());
        owner.wd = dir.path();
        server_settings st;
        st.DisplayName = "Home";
        st.Host = "127.0.0.1";
        st.Tcpport = std::to_string(srv.port());
        st.LogEvents = true;
        st.AccountName = "bot";
        st.AccountPassword = "secret";
        st.NickName = "Bot";
        s = make_server(st, &owner);
        owner.active = s;
    }
    void TearDown() override
    {
        s->Shutdown();
        EXPECT_TRUE(wg.wait_for(30s)) << "a reader did not end";
        if (HasFailure())
            for (const auto& m : con.messages())
                std::cerr << "console: " << m << "\n";
    }

    // How many connections the server has accepted so far: a probe is told its user id, and ids
    // are handed out per connection from 1.
    long long connections_so_far()
    {
        line_client probe(srv.port());
        auto welcome = probe.read_line();
        if (!welcome)
            return -1;
        return teamtalk_param_int(teamtalk_get_params(*welcome), "userid").first - 1;
    }
};

// The same, with the recorded server's world loaded: / 1, /Lobby/ 2, /Lobby/Games/ 3, /Private/ 4
// (password "secret"), /away/ 5, and the accounts admin, alice and bob.
struct live_world : live {
    void SetUp() override
    {
        live::SetUp();
        if (HasFatalFailure())
            return;
        std::string err;
        ASSERT_TRUE(srv.load_config_file(TTSIM_WORLD, &err)) << err;
    }
};
