// SPDX-License-Identifier: GPL-3.0-or-later
// Logging in to a large server over loopback: 10,000 users, 1,000 channels and 10,000 files.
//
// BM_BareRead reads the login reply with a plain socket loop that parses nothing: the floor.
// BM_Login runs the bot's own connection, reader and handlers on the same reply, with logging to
// files off (0), to the server log (1), and to the server and account logs (2).
//
// The server runs in a child process, so that its threads and memory stay out of our figures.
// Counters:
//   gen_ms        login sent to the first byte of the reply (the server building it)
//   read_ms       first byte to the reply's "end id=1" (bare read)
//   read_MBps     reply bytes per second of read_ms
//   login_ms      Startup to the summary line: dial, welcome, login and the whole reply
//   ingest_ms     "Logged in." (the reply's first line, handled) to the summary line
//   ingest_MBps   reply bytes per second of ingest_ms
//   x_bare        ingest_ms / read_ms of the bare read
//   threads_peak  most threads of this process seen during the login by a 10 ms sampler, the
//                 sampler itself not counted (main, reader, keep-alive and task workers)
//   pool_peak     the server's task pool's own peak
//   rss_B_user    resident memory after the process's first login minus before it, per user
//   heap_B_user   heap bytes in use (every thread's arena) after that login minus before, per user
//   cpu_ms        CPU time of this process (all its threads) during the read or the login: unlike
//                 the times above, it hardly moves with the machine's load
//   cpu_MBps      reply bytes per second of that CPU time: the ingestion rate of an idle machine
//
// BM_LoginAutomatic logs in with automatic subscriptions (one "subscribe" for each of the 10,000
// users) and automatic moving from a source channel (the users found in it are moved once the
// login has ended). Its threads_peak covers the whole run, login and every task, until the task
// pool is idle:
//   tasks_ms      summary line to the task pool being idle (the subscriptions and moves)
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "console/console.h"
#include "protocol/codec.h"
#include "server/server_fixture.h"
#include "ttsim.h"
#include "util/tasks.h"
#include "util/version.h"

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

constexpr int kUsers = 10000;
constexpr int kChannels = 1000;
constexpr int kFiles = 10000;
// Channel 2 holds every tenth user, 1,000 in all, for automatic moving to channel 3.
constexpr int kMoveSource = 2;
constexpr int kMoveDestination = 3;

double ms_between(steady::time_point a, steady::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// ---- The server, in a child process ------------------------------------------------------------

void build_world(ttsim::server& srv)
{
    ttsim::account bot;
    bot.username = "bot";
    bot.password = "secret";
    bot.admin = true; // only administrators are sent every file at login
    srv.add_account(bot);
    srv.add_account(ttsim::plain_account("user", "pw"));
    std::vector<std::string> path(kChannels + 1);
    path[1] = "/";
    for (int id = 2; id <= kChannels; ++id) {
        const int parent = id / 10 == 0 ? 1 : id / 10; // ten children to a parent
        ttsim::new_channel c;
        c.path = path[parent] + "Room " + std::to_string(id) + "/";
        c.topic = "Welcome";
        c.diskquota = 10000000;
        path[id] = c.path;
        srv.add_channel(c);
    }
    for (int id = 1; id <= kFiles; ++id)
        srv.add_file(1 + id % kChannels, "file" + std::to_string(id) + ".txt", 42, "admin", 1767323040);
    std::vector<ttsim::user_info> users(kUsers);
    for (int n = 0; n < kUsers; ++n) {
        users[n].username = "user";
        users[n].nickname = "User " + std::to_string(n + 1);
        users[n].clientname = "TeamTalk";
        users[n].chanid = n % 10 == 0 ? kMoveSource : 1 + n % kChannels;
    }
    srv.add_present_users(users);
}

class world_process {
public:
    // Started on first use, which comes before this process starts any thread of its own.
    static world_process& get()
    {
        static world_process w;
        return w;
    }
    uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }

    ~world_process()
    {
        if (hold_ >= 0)
            ::close(hold_); // the child reads end of input and stops
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }

private:
    world_process()
    {
        int up[2], down[2];
        if (::pipe2(up, O_CLOEXEC) != 0 || ::pipe2(down, O_CLOEXEC) != 0) {
            error_ = "pipe failed";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            int code = 1;
            {
                ttsim::server srv;
                build_world(srv);
                uint16_t port = srv.start() ? srv.port() : 0;
                if (::write(up[1], &port, sizeof port) == sizeof port && port != 0) {
                    char c;
                    while (::read(down[0], &c, 1) > 0) {
                    }
                    code = 0;
                }
                srv.stop();
            }
            ::_exit(code);
        }
        ::close(up[1]);
        ::close(down[0]);
        hold_ = down[1];
        if (pid_ < 0 || ::read(up[0], &port_, sizeof port_) != sizeof port_ || port_ == 0)
            error_ = "the server did not start";
        ::close(up[0]);
    }

    pid_t pid_ = -1;
    int hold_ = -1;
    uint16_t port_ = 0;
    std::string error_;
};

// ---- The bare read -------------------------------------------------------------------------------

struct bare_result {
    bool ok = false;
    std::int64_t bytes = 0;
    double gen_ms = 0, read_ms = 0;
};

std::string login_line()
{
    return teamtalk_format_cmd("login", {"username", "bot", "password", "secret", "nickname", "Bot", "clientname",
                                         "Corvanis DuzuRodi Roz", "protocol", "5.1", "version", Version, "id", "1"}) +
           "\r\n";
}

bare_result bare_read(uint16_t port)
{
    bare_result r;
    struct owned_fd {
        int fd;
        ~owned_fd()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    const int fd = sock.fd;
    if (fd < 0)
        return r;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static char buf[1 << 16];
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // The welcome: one line.
        bool welcomed = false;
        while (!welcomed) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            welcomed = std::memchr(buf, '\n', static_cast<size_t>(n)) != nullptr;
        }
        const std::string login = login_line();
        const std::string_view end = "\r\nend id=1\r\n";
        std::string tail; // the last bytes read, to see the end across reads
        if (welcomed && ::send(fd, login.data(), login.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(login.size())) {
            const auto sent = steady::now();
            steady::time_point first;
            for (;;) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                if (r.bytes == 0)
                    first = steady::now();
                r.bytes += n;
                tail.append(buf + (n > 16 ? n - 16 : 0), static_cast<size_t>(n > 16 ? 16 : n));
                if (tail.size() > 32)
                    tail.erase(0, tail.size() - 32);
                if (tail.ends_with(end)) {
                    const auto done = steady::now();
                    r.ok = true;
                    r.gen_ms = ms_between(sent, first);
                    r.read_ms = ms_between(first, done);
                    break;
                }
            }
        }
        ::send(fd, "quit\r\n", 6, MSG_NOSIGNAL);
    }
    return r;
}

// The reply's size and the bare read's mean time over a few warm reads, for the ratio in BM_Login.
const bare_result& bare_reference()
{
    static const bare_result mean = [] {
        const uint16_t port = world_process::get().port();
        bare_result sum = bare_read(port); // warms the server up
        if (!sum.ok)
            return sum;
        sum.gen_ms = sum.read_ms = 0;
        constexpr int kReads = 5;
        for (int i = 0; i < kReads; ++i) {
            bare_result r = bare_read(port);
            if (!r.ok)
                return r;
            sum.gen_ms += r.gen_ms / kReads;
            sum.read_ms += r.read_ms / kReads;
        }
        return sum;
    }();
    return mean;
}

// ---- Observing the bot ---------------------------------------------------------------------------

// Notes when the reply's first line and the summary were shown, and keeps nothing.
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

std::size_t thread_count()
{
    std::size_t n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

std::int64_t resident_bytes()
{
    std::ifstream in("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    in >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// CPU time of this whole process: the server's is in its own, so this is the client's alone.
double cpu_ms()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::int64_t heap_in_use() { return static_cast<std::int64_t>(::mallinfo2().uordblks); }

// Samples the thread count every 10 ms until stopped; its own thread is not counted. A look at
// /proc costs about 50 us, so sampling more often would slow the login it watches. Threads that
// pile up (one per event) would show at any rate.
class thread_sampler {
public:
    thread_sampler()
        : t_([this] {
              std::unique_lock l(m_);
              while (!stop_) {
                  l.unlock();
                  const std::size_t n = thread_count();
                  l.lock();
                  if (n > 0 && n - 1 > peak_)
                      peak_ = n - 1;
                  cv_.wait_for(l, 10ms, [&] { return stop_; });
              }
          })
    {
    }
    ~thread_sampler() { stop(); }
    std::size_t stop()
    {
        {
            std::lock_guard l(m_);
            stop_ = true;
            cv_.notify_all();
        }
        if (t_.joinable())
            t_.join();
        return peak_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::size_t peak_ = 0;
    std::thread t_;
};

struct temp_folder {
    std::string path;
    temp_folder()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "corvanis-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()))
            path = tmpl;
    }
    ~temp_folder()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

} // namespace

static void BM_BareRead(benchmark::State& state)
{
    world_process& w = world_process::get();
    if (!w.error().empty()) {
        state.SkipWithError(w.error().c_str());
        return;
    }
    double gen = 0, read = 0, cpu = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        const double cpu_before = cpu_ms();
        bare_result r = bare_read(w.port());
        cpu += cpu_ms() - cpu_before;
        if (!r.ok) {
            state.SkipWithError("the reply did not end");
            return;
        }
        state.SetIterationTime(r.read_ms / 1000);
        gen += r.gen_ms;
        read += r.read_ms;
        bytes = r.bytes;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["gen_ms"] = gen / n;
    state.counters["read_ms"] = read / n;
    state.counters["read_MBps"] = static_cast<double>(bytes) / 1e6 / (read / n / 1000);
    state.counters["cpu_ms"] = cpu / n;
}
BENCHMARK(BM_BareRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The bot's account on the world server.
static server_settings bot_settings(int port)
{
    server_settings st;
    st.DisplayName = "Big";
    st.Host = "127.0.0.1";
    st.Tcpport = std::to_string(port);
    st.AccountName = "bot";
    st.AccountPassword = "secret";
    st.NickName = "Bot";
    return st;
}

static void BM_Login(benchmark::State& state)
{
    world_process& w = world_process::get();
    if (!w.error().empty()) {
        state.SkipWithError(w.error().c_str());
        return;
    }
    const bare_result& bare = bare_reference();
    if (!bare.ok) {
        state.SkipWithError("the bare read failed");
        return;
    }
    const int logging = static_cast<int>(state.range(0));
    temp_folder dir;
    fake_owner owner;
    owner.wd = dir.path;
    timing_console con;
    // Memory is measured on the first login only: later ones reuse the freed memory of the one
    // before, whose last records its reader may still be releasing when the next one starts.
    static bool first_login = true;

    double login = 0, ingest = 0, cpu = 0;
    std::size_t threads_peak = 0, pool_peak = 0;
    std::optional<double> rss, heap;
    for (auto _ : state) {
        std::error_code ec;
        std::filesystem::remove_all(dir.path + "/logs", ec);
        server_settings st = bot_settings(w.port());
        st.LogEvents = logging >= 1;
        st.LogEventsAccount = logging >= 2;
        auto s = make_server(st, &owner);
        owner.Server_active_set(s);
        con.reset();
        const std::int64_t rss_before = resident_bytes();
        const std::int64_t heap_before = heap_in_use();

        const double cpu_before = cpu_ms();
        thread_sampler sampler;
        const auto start = steady::now();
        s->Startup(true);
        auto times = con.wait(120s);
        const std::size_t peak = sampler.stop();
        cpu += cpu_ms() - cpu_before;
        if (!times) {
            state.SkipWithError("no login summary");
            s->Shutdown();
            wg.wait_for(30s);
            return;
        }
        s->Tasks().wait_idle(30s);
        const double ingest_ms = ms_between(times->first, times->second);
        state.SetIterationTime(ms_between(start, times->second) / 1000);
        login += ms_between(start, times->second);
        ingest += ingest_ms;
        threads_peak = std::max(threads_peak, peak);
        pool_peak = std::max(pool_peak, s->Tasks().threads_peak());
        if (first_login) {
            rss = static_cast<double>(resident_bytes() - rss_before) / kUsers;
            heap = static_cast<double>(heap_in_use() - heap_before) / kUsers;
            first_login = false;
        }

        s->Shutdown();
        if (!wg.wait_for(30s)) {
            state.SkipWithError("the reader did not end");
            return;
        }
        owner.Server_active_set(nullptr);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["login_ms"] = login / n;
    state.counters["cpu_ms"] = cpu / n;
    state.counters["cpu_MBps"] = static_cast<double>(bare.bytes) / 1e3 / (cpu / n);
    state.counters["ingest_ms"] = ingest / n;
    state.counters["ingest_MBps"] = static_cast<double>(bare.bytes) / 1e6 / (ingest / n / 1000);
    state.counters["x_bare"] = ingest / n / bare.read_ms;
    state.counters["threads_peak"] = static_cast<double>(threads_peak);
    state.counters["pool_peak"] = static_cast<double>(pool_peak);
    if (rss) {
        state.counters["rss_B_user"] = *rss;
        state.counters["heap_B_user"] = *heap;
    }
}
BENCHMARK(BM_Login)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_LoginAutomatic(benchmark::State& state)
{
    world_process& w = world_process::get();
    if (!w.error().empty()) {
        state.SkipWithError(w.error().c_str());
        return;
    }
    temp_folder dir;
    fake_owner owner;
    owner.wd = dir.path;
    timing_console con;
    double login = 0, tasks = 0;
    std::size_t threads_peak = 0, pool_peak = 0;
    for (auto _ : state) {
        server_settings st = bot_settings(w.port());
        st.AutoSubscriptions = 511; // the default 383 and desktop input: one subscribe a user
        st.AutoMoveFrom = kMoveSource;
        st.AutoMoveTo = kMoveDestination;
        auto s = make_server(st, &owner);
        owner.Server_active_set(s);
        con.reset();
        thread_sampler sampler;
        const auto start = steady::now();
        s->Startup(true);
        auto times = con.wait(120s);
        const bool idle = times && s->Tasks().wait_idle(300s);
        const auto done = steady::now();
        const std::size_t peak = sampler.stop();
        if (!times || !idle) {
            state.SkipWithError(times ? "the tasks did not end" : "no login summary");
            s->Shutdown();
            wg.wait_for(30s);
            return;
        }
        state.SetIterationTime(ms_between(start, done) / 1000);
        login += ms_between(start, times->second);
        tasks += ms_between(times->second, done);
        threads_peak = std::max(threads_peak, peak);
        pool_peak = std::max(pool_peak, s->Tasks().threads_peak());
        s->Shutdown();
        if (!wg.wait_for(30s)) {
            state.SkipWithError("the reader did not end");
            return;
        }
        owner.Server_active_set(nullptr);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["login_ms"] = login / n;
    state.counters["tasks_ms"] = tasks / n;
    state.counters["threads_peak"] = static_cast<double>(threads_peak);
    state.counters["pool_peak"] = static_cast<double>(pool_peak);
}
// One run: the subscriptions it makes stay made, and the users it moves stay moved.
BENCHMARK(BM_LoginAutomatic)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
