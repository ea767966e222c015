// SPDX-License-Identifier: GPL-3.0-or-later
// The reader task changes the picture while commands and automatic tasks read it.
#include <atomic>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "model/roster.h"

namespace {

constexpr int channel_count = 8;
constexpr int user_count = 40;

void build(tt_roster& r)
{
    r.Channel_add(1, 0);
    for (int id = 2; id <= channel_count; ++id) {
        auto ch = r.Channel_add(id, id / 2);
        ch->Name_set("ch" + std::to_string(id));
        ch->Operators_set({1, id});
    }
}

} // namespace

TEST(RosterConcurrency, ReadersSeeConsistentRecordsWhileUsersComeAndGo)
{
    tt_roster r;
    build(r);
    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    std::latch start(3);

    // What the reader task does: users log in, join, move, change nickname, leave, log out;
    // now and then a channel goes away and the whole picture is reset. It goes on until the
    // readers have made some passes, so that the two surely overlap.
    std::thread writer([&] {
        start.arrive_and_wait();
        for (int step = 0; step < 3000 || passes < 20; ++step) {
            std::int64_t uid = 1 + step % user_count;
            auto usr = r.User_find_id(uid);
            if (!usr) {
                usr = r.User_add(uid);
                usr->NickName_set("user" + std::to_string(uid));
                usr->Conntime_set();
            }
            auto dest = r.Channel_find_id(1 + (step * 7) % channel_count);
            if (auto from = usr->Channel_read())
                from->User_remove(usr);
            if (dest)
                dest->User_add(usr);
            usr->NickName_set(step % 3 ? "Anna" + std::to_string(step) : "");
            usr->Subscriptions_local_set(step);
            if (step % 5 == 0)
                r.User_remove(1 + (step / 5) % user_count);
            if (step % 97 == 0)
                r.Channel_remove(2 + step % (channel_count - 1));
            if (step % 500 == 250) {
                r.Reset();
                build(r);
            }
        }
        done = true;
    });

    // Commands and automatic tasks: searches, paths, member lists and report names.
    auto reader = [&](int which) {
        std::size_t seen = 0;
        start.arrive_and_wait();
        while (!done) {
            ++passes;
            for (const auto& ch : r.Channel_find_path(which ? "ch" : "")) {
                seen += ch->Path_read().size() + ch->Operators_read_str().size();
                for (const auto& usr : ch->Users_read())
                    seen += usr->NickName_log().size();
            }
            for (const auto& usr : r.User_find_all(which ? "ANNA" : "", 3)) {
                if (auto ch = usr->Channel_read())
                    seen += ch->Path_read().size() + ch->User_exists(usr->Uid_read());
                seen += usr->Subscriptions_local_added_str(1).size() + usr->Conntime_read_str().size();
            }
        }
        return seen;
    };
    std::size_t seen0 = 0, seen1 = 0;
    std::thread r0([&] { seen0 = reader(0); });
    std::thread r1([&] { seen1 = reader(1); });
    writer.join();
    r0.join();
    r1.join();
    EXPECT_GT(seen0 + seen1, 0u);

    // Afterwards both sides of every membership agree.
    for (const auto& usr : r.Users_sort(0)) {
        if (auto ch = usr->Channel_read()) {
            EXPECT_TRUE(ch->User_exists(usr->Uid_read())) << usr->Uid_read();
            EXPECT_EQ(r.Channel_find_id(ch->Id_read()), ch);
        }
    }
    for (const auto& ch : r.Channels_sort()) {
        for (const auto& usr : ch->Users_read()) {
            EXPECT_EQ(usr->Channel_read(), ch) << usr->Uid_read();
            EXPECT_EQ(r.User_find_id(usr->Uid_read()), usr);
        }
    }
}
