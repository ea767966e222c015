// SPDX-License-Identifier: GPL-3.0-or-later
// Pieces the benchmark programs share.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "console/console.h"
#include "ttsim.h"

namespace bench {

// Sends all of `data` on a blocking socket; false when the peer went or took nothing for the
// socket's send time limit.
inline bool send_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// A listening socket on 127.0.0.1 with a port the kernel picked, which goes to `port`; -1 when none.
inline int listen_loopback(std::uint16_t& port)
{
    port = 0;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 8) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (port == 0 && fd >= 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

using steady = std::chrono::steady_clock;

inline double ms_between(steady::time_point a, steady::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// CPU time of this whole process: a server in a child process has its own, so this is the client's.
inline double cpu_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Minor page faults of this whole process so far: each is a page of memory touched for the first time.
inline long page_faults()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

// CPU time so far of each thread of this process, by thread id, with the thread's name (the
// program names its threads "tt-reader", "console" and so on). Threads that ended are not listed.
struct thread_cpu {
    std::string name;
    double ms = 0;
};
inline std::vector<std::pair<int, thread_cpu>> threads_cpu()
{
    std::vector<std::pair<int, thread_cpu>> out;
    DIR* d = ::opendir("/proc/self/task");
    if (!d)
        return out;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        thread_cpu t;
        std::ifstream(dir + "/comm") >> t.name;
        double ns = 0;
        std::ifstream(dir + "/schedstat") >> ns; // time on a CPU, in nanoseconds
        t.ms = ns / 1e6;
        out.emplace_back(std::atoi(e->d_name), t);
    }
    ::closedir(d);
    return out;
}

// The CPU time the threads named `name` used between two threads_cpu() snapshots.
inline double threads_cpu_between(const std::vector<std::pair<int, thread_cpu>>& before,
                                  const std::vector<std::pair<int, thread_cpu>>& after, std::string_view name)
{
    double sum = 0;
    for (const auto& [tid, t] : after) {
        if (t.name != name)
            continue;
        double was = 0;
        for (const auto& [tid0, t0] : before)
            if (tid0 == tid)
                was = t0.ms;
        sum += t.ms - was;
    }
    return sum;
}

// Stands in for the terminal and notes when "Logged in." and the login summary were shown.
class timing_console : public console_io {
public:
    timing_console() { prev_ = console_set_io(this); }
    ~timing_console() override { console_set_io(prev_); }

    void write(std::string_view text) override
    {
        const auto now = steady::now();
        std::lock_guard l(m_);
        if (text.find("Logged in.") != std::string_view::npos)
            logged_in_ = now;
        if (text.find(" on this server.") != std::string_view::npos) {
            summary_ = now;
            cv_.notify_all();
        }
    }
    read_result read_line() override { return {"", kInputInterrupted}; }

    void reset()
    {
        std::lock_guard l(m_);
        logged_in_.reset();
        summary_.reset();
    }
    // The two moments, once the summary is shown; nothing at the deadline.
    std::optional<std::pair<steady::time_point, steady::time_point>> wait(std::chrono::seconds timeout)
    {
        std::unique_lock l(m_);
        if (!cv_.wait_for(l, timeout, [&] { return summary_.has_value(); }) || !logged_in_)
            return std::nullopt;
        return std::pair(*logged_in_, *summary_);
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::optional<steady::time_point> logged_in_, summary_;
    console_io* prev_;
};

// A large ttsim world: the administrator "bot"/"secret" (administrators are sent every file at
// login), `channels` channels ten to a parent, `files` files and `users` present users, user n in
// channel chanid(n).
inline void build_world(ttsim::server& srv, int users, int channels, int files, long long diskquota,
                        const std::function<int(int)>& chanid)
{
    ttsim::account bot;
    bot.username = "bot";
    bot.password = "secret";
    bot.admin = true;
    srv.add_account(bot);
    srv.add_account(ttsim::plain_account("user", "pw"));
    std::vector<std::string> path(channels + 1);
    path[1] = "/";
    for (int id = 2; id <= channels; ++id) {
        const int parent = id / 10 == 0 ? 1 : id / 10;
        ttsim::new_channel c;
        c.path = path[parent] + "Room " + std::to_string(id) + "/";
        c.topic = "Welcome";
        c.diskquota = diskquota;
        path[id] = c.path;
        srv.add_channel(c);
    }
    for (int id = 1; id <= files; ++id)
        srv.add_file(1 + id % channels, "file" + std::to_string(id) + ".txt", 42, "admin", 1767323040);
    std::vector<ttsim::user_info> list(users);
    for (int n = 0; n < users; ++n) {
        list[n].username = "user";
        list[n].nickname = "User " + std::to_string(n + 1);
        list[n].clientname = "TeamTalk";
        list[n].chanid = chanid(n);
    }
    srv.add_present_users(list);
}

} // namespace bench
