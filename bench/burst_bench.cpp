// SPDX-License-Identifier: GPL-3.0-or-later
// A burst of server events shown on a terminal.
//
// The bot logs in to a server of 1,000 users (a login reply written in one go by a raw socket
// writer here), with its console on a pseudo-terminal of this process and a read pending, so the
// prompt is on screen as when an operator waits at it. The server then writes 20,000 event lines
// at once: status changes ("updateuser"), channel moves ("removeuser" and "adduser") and channel
// messages ("messagedeliver"); the last is a message "burst done". The pty's master side is
// drained by a thread of its own, which notes when that message has arrived.
//
// The floor, in the same run: the terminal output the bot wrote for the burst, written into a
// fresh pty with the same settings as the bot's (output processing on: LF goes out as CR LF) in
// one write by a bare loop, and drained the same way. The bytes are those that came out of the
// bot's pty with the CR that output processing put before each LF taken out again, so the bare
// loop's terminal does exactly the work the bot's did. A second floor writes the bytes as they
// came out into a pty with output processing off: a pty's bare transfer, for comparison.
//
// BM_Burst/0 runs with logging to files off, /1 with the server log on. Counters:
//   in_bytes      event bytes the server wrote
//   out_bytes     terminal bytes of the burst
//   burst_ms      first event written to the last report on the pty (wall)
//   floor_ms      the bare replay of the same terminal output (wall, the best of five)
//   x_floor       burst_ms / floor_ms
//   floor_raw_ms  the bare transfer with output processing off (wall, the best of five)
//   x_floor_raw   burst_ms / floor_raw_ms
//   cpu_ms        CPU time of this process during the burst (reader, console thread, drain)
//   reader_cpu_ms, console_cpu_ms   of it, the bot's reader thread and its console thread
//   floor_cpu_ms  CPU time of the bare replay (writer and drain; the best of five)
//   x_floor_cpu   cpu_ms / floor_cpu_ms: the ratio a loaded machine hardly moves
//   lat_med_us    median over 200 single events: line written to its report on the pty
//   lat_max_us    the slowest of them
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "support/temp_dir.h"
#include "console/console.h"
#include "protocol/codec.h"
#include "server/server_fixture.h"
#include "util/tasks.h"

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

using bench::cpu_ms;
using bench::ms_between;

constexpr int kUsers = 1000;
constexpr int kChannels = 20; // ids 2 to 21 under the root
constexpr int kBotId = kUsers + 1;
constexpr int kEventLines = 20000;
constexpr int kLatencyEvents = 200;

std::string line(std::string_view cmd, const std::vector<std::string>& params)
{
    return teamtalk_format_cmd(cmd, params) + "\r\n";
}

std::string user_line(std::string_view cmd, int id, int chanid)
{
    std::vector<std::string> p = {"userid", std::to_string(id), "nickname", "User " + std::to_string(id),
                                  "username", "user" + std::to_string(id), "ipaddr", "127.0.0.1"};
    if (chanid)
        p.insert(p.end(), {"chanid", std::to_string(chanid)});
    p.insert(p.end(), {"statusmode", "0", "version", "5.8.1", "packetprotocol", "0", "usertype", "1", "sublocal",
                       "383", "subpeer", "383", "userdata", "0", "clientname", "TeamTalk"});
    return line(cmd, p);
}

int home_channel(int user) { return 2 + user % kChannels; }

std::string welcome()
{
    return line("teamtalk", {"userid", std::to_string(kBotId), "servername", "Burst", "maxusers", "2000",
                             "maxiplogins", "0", "usertimeout", "60", "protocol", "5.14"});
}

std::string login_reply(const std::string& id)
{
    std::string r = line("begin", {"id", id});
    r += line("accepted", {"userid", std::to_string(kBotId), "nickname", "Bot", "ipaddr", "127.0.0.1", "username",
                           "bot", "usertype", "2", "userrights", "15990783", "userdata", "0", "note", ""});
    r += line("serverupdate", {"servername", "Burst", "maxusers", "2000", "usertimeout", "60", "motd", "Hello"});
    r += line("addchannel", {"channel", "/", "chanid", "1", "parentid", "0", "protected", "0", "topic", "Root"});
    for (int c = 2; c < 2 + kChannels; ++c)
        r += line("addchannel", {"channel", "/Room " + std::to_string(c) + "/", "chanid", std::to_string(c),
                                 "parentid", "1", "name", "Room " + std::to_string(c), "protected", "0"});
    for (int u = 1; u <= kUsers; ++u)
        r += user_line("loggedin", u, 0);
    r += user_line("loggedin", kBotId, 0);
    for (int u = 1; u <= kUsers; ++u)
        r += user_line("adduser", u, home_channel(u));
    r += line("ok", {});
    r += line("end", {"id", id});
    return r;
}

// 20,000 lines: a status change, a move (two lines) and a channel message, user after user.
std::string burst_lines()
{
    std::vector<int> where(kUsers + 1);
    std::vector<int> mode(kUsers + 1);
    for (int u = 1; u <= kUsers; ++u)
        where[u] = home_channel(u);
    std::string out;
    int lines = 0;
    for (int g = 0; lines < kEventLines - 1; ++g) {
        const int u = 1 + g % kUsers;
        switch (g % 3) {
        case 0:
            mode[u] ^= 1;
            out += line("updateuser", {"userid", std::to_string(u), "nickname", "User " + std::to_string(u),
                                       "statusmode", std::to_string(mode[u]), "statusmsg",
                                       "Away for a while " + std::to_string(g), "sublocal", "383", "subpeer", "383"});
            ++lines;
            break;
        case 1: {
            const int to = 2 + (where[u] - 2 + 1) % kChannels;
            out += line("removeuser", {"userid", std::to_string(u), "chanid", std::to_string(where[u])});
            out += user_line("adduser", u, to);
            where[u] = to;
            lines += 2;
            break;
        }
        default:
            out += line("messagedeliver", {"type", "2", "srcuserid", std::to_string(u), "content",
                                           "Hello everybody in this room, message " + std::to_string(g), "more",
                                           "0", "chanid", std::to_string(where[u])});
            ++lines;
        }
    }
    out += line("messagedeliver",
                {"type", "2", "srcuserid", "1", "content", "burst done", "more", "0", "chanid", std::to_string(where[1])});
    return out;
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Drains a pty's master side; notes when an awaited text has come through and, on request, keeps
// the bytes.
class pty_drain {
public:
    explicit pty_drain(int master) : fd_(master), t_([this] { run(); }) {}
    ~pty_drain()
    {
        stop_ = true;
        t_.join();
    }

    // From now on, keeps the bytes (when `keep`) and looks for `text`.
    void arm(std::string text, bool keep = false)
    {
        std::lock_guard l(m_);
        want_ = std::move(text);
        window_.clear();
        kept_.clear();
        keep_ = keep;
        seen_.reset();
    }
    // When the text armed for came through, and the bytes kept till then.
    std::optional<steady::time_point> wait(std::chrono::seconds timeout)
    {
        std::unique_lock l(m_);
        cv_.wait_for(l, timeout, [&] { return seen_.has_value(); });
        return seen_;
    }
    // Waits until `total` bytes have come through since the start.
    std::optional<steady::time_point> wait_bytes(std::int64_t total, std::chrono::seconds timeout)
    {
        std::unique_lock l(m_);
        if (!cv_.wait_for(l, timeout, [&] { return bytes_ >= total; }))
            return std::nullopt;
        return at_bytes_;
    }
    std::int64_t bytes()
    {
        std::lock_guard l(m_);
        return bytes_;
    }
    std::string kept()
    {
        std::lock_guard l(m_);
        return kept_;
    }
    void byte_goal(std::int64_t total)
    {
        std::lock_guard l(m_);
        goal_ = total;
    }

private:
    void run()
    {
        std::vector<char> buf(1 << 16);
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            ssize_t n = ::read(fd_, buf.data(), buf.size());
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno == EIO) // no slave open right now
                    std::this_thread::sleep_for(1ms);
                continue;
            }
            const auto now = steady::now();
            std::lock_guard l(m_);
            bytes_ += n;
            if (goal_ && bytes_ >= goal_ && bytes_ - n < goal_) {
                at_bytes_ = now;
                cv_.notify_all();
            }
            if (want_.empty() || seen_)
                continue;
            if (keep_)
                kept_.append(buf.data(), static_cast<size_t>(n));
            const size_t from = window_.size() > want_.size() ? window_.size() - want_.size() : 0;
            window_.append(buf.data(), static_cast<size_t>(n));
            if (window_.find(want_, from) != std::string::npos) {
                seen_ = now;
                cv_.notify_all();
            } else if (window_.size() > (1 << 16)) {
                window_.erase(0, window_.size() - want_.size());
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::condition_variable cv_;
    std::string want_, window_, kept_;
    bool keep_ = false;
    std::optional<steady::time_point> seen_;
    std::int64_t bytes_ = 0, goal_ = 0;
    steady::time_point at_bytes_;
    std::thread t_;
};

int open_pty(int& slave)
{
    int master = -1;
    winsize ws{};
    ws.ws_row = 50;
    ws.ws_col = 120;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0)
        return -1;
    return master;
}

// What was written into a pty whose output processing turned each LF into CR LF and `shown` came
// out: the CR before each LF taken out.
std::string as_written(const std::string& shown)
{
    std::string out;
    out.reserve(shown.size());
    for (size_t i = 0; i < shown.size(); ++i)
        if (!(shown[i] == '\r' && i + 1 < shown.size() && shown[i + 1] == '\n'))
            out += shown[i];
    return out;
}

// The floor: `shown`, the bytes that came out of the bot's pty, written again into a fresh pty in
// one go until all came out of its master side. With `processing`, as the bot wrote them into a
// pty with its settings; without, as they came out into a pty with output processing off.
std::optional<double> bare_replay(const std::string& shown, bool processing)
{
    int slave = -1;
    const int master = open_pty(slave);
    if (master < 0)
        return std::nullopt;
    termios t{};
    ::tcgetattr(slave, &t);
    if (!processing)
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &t);
    const std::string bytes = processing ? as_written(shown) : shown;
    std::optional<double> ms;
    {
        pty_drain drain(master);
        drain.byte_goal(static_cast<std::int64_t>(shown.size()));
        const auto start = steady::now();
        std::thread writer([&] { write_all(slave, bytes); });
        auto done = drain.wait_bytes(static_cast<std::int64_t>(shown.size()), 60s);
        writer.join();
        if (done)
            ms = ms_between(start, *done);
    }
    ::close(slave);
    ::close(master);
    return ms;
}

// The process's standard input and output on a pty, with the console open on it and a read
// pending, as when the operator waits at the prompt.
class pty_console {
public:
    pty_console()
    {
        master_ = open_pty(slave_);
        if (master_ < 0)
            return;
        std::fflush(stdout);
        saved_in_ = ::dup(STDIN_FILENO);
        saved_out_ = ::dup(STDOUT_FILENO);
        ::dup2(slave_, STDIN_FILENO);
        ::dup2(slave_, STDOUT_FILENO);
        ::setenv("TERM", "xterm", 1);
        drain_.emplace(master_);
        console_open();
        reader_ = std::thread([] {
            while (console_read_line().ok()) {
            }
        });
    }
    ~pty_console()
    {
        if (master_ < 0)
            return;
        console_close();
        reader_.join();
        std::fflush(stdout);
        ::dup2(saved_out_, STDOUT_FILENO);
        ::dup2(saved_in_, STDIN_FILENO);
        ::close(saved_out_);
        ::close(saved_in_);
        ::close(slave_);
        drain_.reset();
        ::close(master_);
    }
    bool ok() const { return master_ >= 0; }
    pty_drain& drain() { return *drain_; }

private:
    int master_ = -1, slave_ = -1, saved_in_ = -1, saved_out_ = -1;
    std::optional<pty_drain> drain_;
    std::thread reader_;
};

// One listening socket; the peer gets the welcome and, after its login, the pre-rendered reply.
class raw_peer {
public:
    raw_peer()
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 1) == 0 &&
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~raw_peer()
    {
        if (fd_ >= 0)
            ::close(fd_);
        ::close(listen_);
    }
    int port() const { return port_; }

    // Accepts the bot, welcomes it and answers its login.
    bool serve_login()
    {
        pollfd p{listen_, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0)
            return false;
        fd_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd_ < 0)
            return false;
        // A single event must not wait for the ACK of the burst before it (Nagle): that would be
        // this writer's delay, not the bot's.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!write_all(fd_, welcome()))
            return false;
        std::string in;
        char buf[4096];
        size_t at;
        while ((at = in.find("login ")) == std::string::npos || in.find('\n', at) == std::string::npos) {
            pollfd q{fd_, POLLIN, 0};
            if (::poll(&q, 1, 30000) <= 0)
                return false;
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                return false;
            in.append(buf, static_cast<size_t>(n));
        }
        const size_t id_at = in.find(" id=", at);
        if (id_at == std::string::npos)
            return false;
        const std::string id = in.substr(id_at + 4, in.find_first_of("\r\n ", id_at + 4) - id_at - 4);
        return write_all(fd_, login_reply(id));
    }
    bool send(std::string_view bytes) { return write_all(fd_, bytes); }

private:
    int listen_ = -1, fd_ = -1, port_ = 0;
};


} // namespace

static void BM_Burst(benchmark::State& state)
{
    const bool logging = state.range(0) != 0;
    static const std::string events = burst_lines();
    double burst = 0, floor = 0, floor_raw = 0, floor_cpu = 0, cpu = 0, reader_cpu = 0, console_cpu = 0,
           lat_med = 0, lat_max = 0;
    std::int64_t out_bytes = 0;
    for (auto _ : state) {
        temp_dir dir;
        fake_owner owner;
        owner.wd = dir.path();
        raw_peer peer;
        std::string error;
        std::string captured;
        std::vector<double> lat;
        {
            pty_console con;
            if (!con.ok()) {
                state.SkipWithError("no pty");
                return;
            }
            server_settings st;
            st.DisplayName = "Burst";
            st.Host = "127.0.0.1";
            st.Tcpport = std::to_string(peer.port());
            st.AccountName = "bot";
            st.AccountPassword = "secret";
            st.NickName = "Bot";
            st.DisplayStatusUpdates = true;
            st.LogEvents = logging;
            auto s = make_server(st, &owner);
            owner.Server_active_set(s);
            con.drain().arm(" on this server.");
            std::thread login([&] { s->Startup(true); });
            const bool served = peer.serve_login();
            login.join();
            if (!served || !con.drain().wait(60s)) {
                error = "no login";
            } else {
                con.drain().arm("burst done", true);
                const double cpu_before = cpu_ms();
                const auto threads_before = bench::threads_cpu();
                const auto start = steady::now();
                peer.send(events);
                auto done = con.drain().wait(120s);
                cpu += cpu_ms() - cpu_before;
                const auto threads_after = bench::threads_cpu();
                reader_cpu += bench::threads_cpu_between(threads_before, threads_after, "tt-reader");
                console_cpu += bench::threads_cpu_between(threads_before, threads_after, "console");
                if (!done) {
                    error = "the burst did not arrive";
                } else {
                    burst += ms_between(start, *done);
                    state.SetIterationTime(ms_between(start, *done) / 1000);
                    captured = con.drain().kept();
                    for (int i = 0; i < kLatencyEvents; ++i) {
                        const std::string text = "single " + std::to_string(i) + " here";
                        const std::string ev = line("updateuser", {"userid", "7", "nickname", "User 7", "statusmode",
                                                                   "0", "statusmsg", text, "sublocal", "383",
                                                                   "subpeer", "383"});
                        con.drain().arm(text);
                        const auto t0 = steady::now();
                        peer.send(ev);
                        auto t1 = con.drain().wait(30s);
                        if (!t1) {
                            error = "a single event did not arrive";
                            break;
                        }
                        lat.push_back(std::chrono::duration<double, std::micro>(*t1 - t0).count());
                    }
                }
            }
            s->Shutdown();
            wg.wait_for(30s);
            owner.Server_active_set(nullptr);
        }
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        // The best of five replays: a loaded machine only ever makes the floor slower.
        std::optional<double> best, best_cpu, best_raw;
        for (int r = 0; r < 5; ++r) {
            const double cpu_before = cpu_ms();
            auto bare = bare_replay(captured, true);
            const double used = cpu_ms() - cpu_before;
            auto raw = bare_replay(captured, false);
            best_cpu = best_cpu ? std::min(*best_cpu, used) : used;
            if (!bare || !raw) {
                state.SkipWithError("the bare replay failed");
                return;
            }
            best = best ? std::min(*best, *bare) : *bare;
            best_raw = best_raw ? std::min(*best_raw, *raw) : *raw;
        }
        floor += *best;
        floor_raw += *best_raw;
        floor_cpu += *best_cpu;
        out_bytes = static_cast<std::int64_t>(captured.size());
        std::sort(lat.begin(), lat.end());
        lat_med += lat[lat.size() / 2];
        lat_max = std::max(lat_max, lat.back());
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["in_bytes"] = static_cast<double>(events.size());
    state.counters["out_bytes"] = static_cast<double>(out_bytes);
    state.counters["burst_ms"] = burst / n;
    state.counters["floor_ms"] = floor / n;
    state.counters["x_floor"] = burst / floor;
    state.counters["floor_raw_ms"] = floor_raw / n;
    state.counters["x_floor_raw"] = burst / floor_raw;
    state.counters["reader_cpu_ms"] = reader_cpu / n;
    state.counters["console_cpu_ms"] = console_cpu / n;
    state.counters["cpu_ms"] = cpu / n;
    state.counters["floor_cpu_ms"] = floor_cpu / n;
    state.counters["x_floor_cpu"] = cpu / floor_cpu;
    state.counters["lat_med_us"] = lat_med / n;
    state.counters["lat_max_us"] = lat_max;
}
BENCHMARK(BM_Burst)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
