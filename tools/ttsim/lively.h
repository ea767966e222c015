// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A lively world: scripted users who log in and out, join and leave channels, change nickname and
// status and write channel and private messages, so a client has something to watch without people.
// Every choice comes from one seed, so a run can be replayed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ttsim.h"

namespace ttsim {

enum class lively_kind { login, logout, join, leave, nick, status, channel_message, private_message, broadcast };
inline constexpr int kLivelyKinds = 9;
const char* lively_kind_name(lively_kind k);

struct lively_event {
    lively_kind kind = lively_kind::login;
    int user = 0;     // the acting user
    int target = 0;   // the channel joined or written to, or the user written to
    std::string text; // the nickname, status message or message
    cmd_result result;
};

struct lively_options {
    uint32_t seed = 1;
    int users = 6; // at most 8
    // The longest gap between two events of the running world; the shortest is a third of it.
    std::chrono::milliseconds pace{3000};
    bool broadcast = false; // the users may broadcast, and do now and then
    bool numbered = false;  // every message ends with " (N)", N counting from 1, so each is unique
};

class lively {
public:
    // Adds the users' accounts to `srv`, which must outlive this.
    explicit lively(server& srv, lively_options opts = {});
    ~lively(); // stops the running world; its users stay as they are
    lively(const lively&) = delete;
    lively& operator=(const lively&) = delete;

    // One event at once, the next the seed gives for the server as it is now. Users who are
    // logged in but not by this world (a client, say) get private messages and company in their
    // channel now and then.
    lively_event step();

    // Runs step() on a thread of its own, one event after each gap; `on_event` hears each one.
    void start(std::function<void(const lively_event&)> on_event = {});
    void stop();

private:
    struct member {
        std::string username, nickname;
        int id = 0; // 0 while logged out
        int look = 0; // which of the nicknames it wears
    };

    int pick(int n);
    bool chance(int one_in);
    std::string numbered(std::string text);
    lively_event do_step();

    server& srv_;
    const lively_options opts_;
    std::string password_;
    std::mutex m_; // the members, the counter and the choice generator
    std::mt19937 rng_;
    std::vector<member> members_;
    long long count_ = 0;

    std::mutex run_m_;
    std::condition_variable_any run_cv_;
    std::jthread runner_;
};

} // namespace ttsim
