// SPDX-License-Identifier: GPL-3.0-or-later
// Logging in to a large server over loopback: 10,000 users, 1,000 channels and 10,000 files.
//
// The login reply is rendered once, in the lines a real server sends, and a child process serves
// it: it answers "login" by writing the whole reply in one loop, so that the figures measure the
// bot and not the speed of a test server building its reply.
//
// BM_BareRead reads that reply with a plain socket loop that parses nothing: the floor.
// BM_BareKeep reads it the same way and copies every byte into memory new to the process, as any
// client that holds what it was sent must at least do: what fresh memory costs on this machine.
// BM_LeanKeep reads it, parses every line as the reader does, and keeps only what the bot's
// records hold, packed in one arena of fresh memory without locks or shared pointers: what a model
// built for nothing but the login could reach.
// BM_ParseOnly splits the same reply into lines in memory and parses each line's parameters, as
// the reader does, with nothing stored: how much of the login's time the parsing alone takes.
// BM_Login runs the bot's own connection, reader and handlers on the same reply, with logging to
// files off (0), to the server log (1), and to the server and account logs (2). Before each of
// its logins it makes one bare read too, so that its ratios compare figures taken under the same
// load.
//
// Counters:
//   bytes, lines  the login reply
//   gen_ms        login sent to the first byte of the reply
//   read_ms       first byte to the reply's "end id=1" (bare read)
//   read_MBps     reply bytes per second of read_ms
//   read_cpu_ms   CPU time of the bare read
//   login_ms      Startup to the summary line: dial, welcome, login and the whole reply
//   ingest_ms     "Logged in." (the reply's second line, handled) to the summary line
//   ingest_MBps   reply bytes per second of ingest_ms
//   x_bare        ingest_ms / read_ms of the bare reads of the same run
//   cpu_ms        CPU time of this process (all its threads) during the login: unlike the times
//                 above, it hardly moves with the machine's load
//   parse_ms      BM_ParseOnly: every line of the reply split and parsed, in memory (wall)
//   keep_ms       BM_BareKeep: the bare read that keeps a copy of the reply in fresh memory (wall)
//   x_bare_keep   keep_ms / read_ms of the bare reads of the same run
//   keep_faults   page faults of one such read
//   lean_ms, x_bare_lean, lean_faults   the same for BM_LeanKeep; lean_kB the arena it filled
//   x_bare_parse  parse_ms / read_ms of the bare reads of the same run
//   cpu_MBps      reply bytes per second of that CPU time: the ingestion rate of an idle machine
//   x_bare_cpu    cpu_ms / read_cpu_ms
//   threads_peak  most threads of this process seen during the login by a 10 ms sampler, the
//                 sampler itself not counted (main, reader, keep-alive and task workers)
//   pool_peak     the server's task pool's own peak
//   rss_B_user    resident memory after the process's first login minus before it, per user
//   heap_B_user   heap bytes in use (every thread's arena) after that login minus before, per user
//
// BM_LoginAutomatic logs in to ttsim, in a child process of its own, since automatic
// subscriptions (one "subscribe" for each of the 10,000 users) and automatic moving from a source
// channel (the users found there are moved once the login has ended) need a server that answers
// and moves. Its threads_peak covers the whole run, login and every task, until the task pool is
// idle:
//   tasks_ms      summary line to the task pool being idle and every command answered (the
//                 subscriptions and moves)
//   heap_peak_B_user  the most heap bytes in use during the run (a 10 ms sampler) minus before,
//                 per user: the model and every queued task and command at their peak
//
// BM_AutomaticRelay/RTT runs the bot on the pre-rendered reply through a relay (a child process)
// that holds every byte for half the round trip RTT in each direction, with AutoSubscriptions 511:
// one subscribe for each of the 10,000 users and the bot, each answered by the reply server:
//   bot_ms        summary line to the last command answered
//   floor_ms      a bare client through the same relay: all its commands written at once right
//                 after its login reply, to the last answer
//   ideal_ms      the commands divided by the window of 64 in flight, times RTT
//   x_floor, x_ideal  bot_ms against each
//   ping_ms, ping_rtts  the slowest of the operator's pings sent at the summary, with the backlog
//                 waiting, in milliseconds and in round trips
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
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
#include "ttsim.h"
#include "util/tasks.h"
#include "util/version.h"

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

using bench::cpu_ms;
using bench::send_all;
using bench::ms_between;
using bench::page_faults;
using bench::timing_console;

constexpr int kUsers = 10000;
constexpr int kChannels = 1000;
constexpr int kFiles = 10000;
// Users 1 to 6,020 sit in channels, the others in none: 27,026 lines, as in the report that asked
// for this benchmark.
constexpr int kSeated = 6020;
// For BM_LoginAutomatic, channel 2 holds every tenth user, 1,000 in all, moved to channel 3.
constexpr int kMoveSource = 2;
constexpr int kMoveDestination = 3;

// ---- The login reply, rendered once ------------------------------------------------------------

struct rendered_login {
    std::string welcome; // the first line, with its line end
    std::string reply;   // "begin id=1" to "end id=1", every line with CR LF
    std::int64_t lines = 0;
};

std::string quote_text(std::string_view text)
{
    return '"' + teamtalk_format_to_param(text) + '"';
}

// The bot (an administrator: it is sent every file) has the last user id.
const rendered_login& login_reply()
{
    static const rendered_login r = [] {
        rendered_login out;
        const int bot = kUsers + 1;
        out.welcome = "teamtalk userid=" + std::to_string(bot) +
                      " servername=\"Big Server\" maxusers=20000 maxiplogins=0 usertimeout=60 protocol=\"5.14\"\r\n";
        std::string& s = out.reply;
        auto line = [&](const std::string& l) {
            s += l;
            s += "\r\n";
            ++out.lines;
        };
        line("begin id=1");
        line("accepted userid=" + std::to_string(bot) +
             " nickname=\"Bot\" ipaddr=\"127.0.0.1\" username=\"bot\" password=\"secret\" usertype=2 "
             "userrights=15990783 userdata=0 note=\"\" audiocodeclimit=0 cmdflood=[0,0] modifiedtime=0 lastlogin=0");
        line("serverupdate servername=\"Big Server\" maxusers=20000 maxiplogins=0 logindelay=0 usertimeout=60 "
             "motd=\"Welcome\" motdraw=\"Welcome\" maxloginattempts=0 autosave=0 tcpport=10333 udpport=10333 "
             "voicetxlimit=0 videotxlimit=0 mediafiletxlimit=0 desktoptxlimit=0 totaltxlimit=0 "
             "logevents=134217727 version=\"5.23.0.5202\"");
        const std::string codec = " audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] audiocfg=[0,8000] voicetot=0 "
                                  "mediafiletot=0";
        std::vector<std::string> path(kChannels + 1);
        path[1] = "/";
        line("addchannel channel=\"/\" chanid=1 parentid=0 protected=0 topic=\"Root channel\" diskquota=51200000 "
             "maxusers=1000 type=1 userdata=0" +
             codec);
        for (int id = 2; id <= kChannels; ++id) {
            const int parent = id / 10 == 0 ? 1 : id / 10; // ten children to a parent
            const std::string name = "Room " + std::to_string(id);
            path[id] = path[parent] + name + "/";
            line("addchannel channel=" + quote_text(path[id]) + " chanid=" + std::to_string(id) +
                 " parentid=" + std::to_string(parent) + " name=" + quote_text(name) +
                 " protected=0 topic=\"Welcome\" diskquota=10000000 maxusers=1000 type=1 userdata=0" + codec);
        }
        for (int id = 1; id <= kFiles; ++id)
            line("addfile filename=\"file" + std::to_string(id) + ".txt\" filesize=42 fileid=" + std::to_string(id) +
                 " owner=\"admin\" chanid=" + std::to_string(1 + id % kChannels) + " uploadtime=1767323040");
        auto user = [&](std::string_view word, int id, int chanid) {
            const bool self = id == bot;
            std::string l(word);
            l += " userid=" + std::to_string(id);
            l += self ? " nickname=\"Bot\" username=\"bot\"" : " nickname=\"User " + std::to_string(id) + "\" username=\"user\"";
            l += " ipaddr=\"127.0.0.1\"";
            if (chanid != 0)
                l += " chanid=" + std::to_string(chanid);
            l += " statusmode=0 version=\"5.23.0.5202\" packetprotocol=0";
            l += self ? " usertype=2 sublocal=271 subpeer=271" : " usertype=1 sublocal=383 subpeer=383";
            l += self ? " userdata=0 clientname=\"Corvanis DuzuRodi Roz\"" : " userdata=0 clientname=\"TeamTalk\"";
            line(l);
        };
        for (int id = 1; id <= bot; ++id)
            user("loggedin", id, 0);
        for (int id = 1; id <= kSeated; ++id)
            user("adduser", id, 1 + id % kChannels);
        line("ok");
        line("end id=1");
        return out;
    }();
    return r;
}

// ---- The servers, in child processes -----------------------------------------------------------

// The reply server's loop: greets each connection with the welcome, answers "login" with the whole
// reply, "ping" with "pong" and any other line with an id with an empty success; ends when
// `stop_fd` reads end of input.
void serve_reply(int listen_fd, int stop_fd, const rendered_login& r)
{
    struct client {
        int fd;
        std::string in;
    };
    std::vector<client> clients;
    for (;;) {
        std::vector<pollfd> fds{{stop_fd, POLLIN, 0}, {listen_fd, POLLIN, 0}};
        for (const client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[0].revents)
            return;
        for (size_t i = clients.size(); i-- > 0;) {
            if (!fds[i + 2].revents)
                continue;
            client& c = clients[i];
            char chunk[4096];
            ssize_t n = ::recv(c.fd, chunk, sizeof chunk, 0);
            bool keep = n > 0;
            if (keep)
                c.in.append(chunk, static_cast<size_t>(n));
            for (size_t lf; keep && (lf = c.in.find('\n')) != std::string::npos;) {
                std::string l = c.in.substr(0, lf);
                c.in.erase(0, lf + 1);
                while (!l.empty() && (l.back() == '\r' || l.back() == ' '))
                    l.pop_back();
                const size_t id = l.find(" id=");
                if (l.starts_with("login "))
                    keep = send_all(c.fd, r.reply);
                else if (l == "quit" || l.starts_with("quit "))
                    keep = false;
                else if (l == "ping")
                    keep = send_all(c.fd, "pong\r\n");
                else if (id != std::string::npos) {
                    const std::string n_id = l.substr(id + 4);
                    keep = send_all(c.fd, "begin id=" + n_id + "\r\nok\r\nend id=" + n_id + "\r\n");
                }
            }
            if (!keep) {
                ::close(c.fd);
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        if (fds[1].revents & POLLIN) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                timeval tv{10, 0}; // a client that stops reading never holds the others up for long
                ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
                int one = 1; // each answer goes out as it is written, not after the last one's acknowledgement
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                if (send_all(fd, r.welcome))
                    clients.push_back({fd, {}});
                else
                    ::close(fd);
            }
        }
    }
}

// A server in a child process, so that its threads, memory and CPU time stay out of our figures.
// `run` starts listening, writes its port to `port_fd` and serves until `stop_fd` reads end of
// input. The child is started before this process starts a thread of its own.
class child_server {
public:
    using body = std::function<int(int port_fd, int stop_fd)>;
    explicit child_server(const body& run)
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
            ::_exit(run(up[1], down[0]));
        }
        ::close(up[1]);
        ::close(down[0]);
        hold_ = down[1];
        if (pid_ < 0 || ::read(up[0], &port_, sizeof port_) != sizeof port_ || port_ == 0)
            error_ = "the server did not start";
        ::close(up[0]);
    }
    ~child_server()
    {
        if (hold_ >= 0)
            ::close(hold_); // the child reads end of input and stops
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }
    child_server(const child_server&) = delete;
    child_server& operator=(const child_server&) = delete;

    uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    int hold_ = -1;
    uint16_t port_ = 0;
    std::string error_;
};

// A listening socket on 127.0.0.1 with a port the kernel picked, told on `port_fd`; -1 when none.
int listen_loopback(int port_fd)
{
    uint16_t port = 0;
    const int fd = bench::listen_loopback(port);
    if (::write(port_fd, &port, sizeof port) != sizeof port || fd < 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// The server of the pre-rendered reply.
child_server& reply_server()
{
    static child_server s([](int port_fd, int stop_fd) {
        const rendered_login& r = login_reply();
        const int fd = listen_loopback(port_fd);
        if (fd < 0)
            return 1;
        serve_reply(fd, stop_fd, r);
        return 0;
    });
    return s;
}

// The reply server, or null once the benchmark is marked skipped because it did not start.
child_server* reply_server_or_skip(benchmark::State& state)
{
    child_server& srv = reply_server();
    if (srv.error().empty())
        return &srv;
    state.SkipWithError(srv.error().c_str());
    return nullptr;
}

// ttsim with the same numbers of users, channels and files, for BM_LoginAutomatic.
void build_world(ttsim::server& srv)
{
    bench::build_world(srv, kUsers, kChannels, kFiles, 10000000,
                       [](int n) { return n % 10 == 0 ? kMoveSource : 1 + n % kChannels; });
}

child_server& ttsim_server()
{
    static child_server s([](int port_fd, int stop_fd) {
        int code = 1;
        ttsim::server srv;
        build_world(srv);
        uint16_t port = srv.start() ? srv.port() : 0;
        if (::write(port_fd, &port, sizeof port) == sizeof port && port != 0) {
            char c;
            while (::read(stop_fd, &c, 1) > 0) {
            }
            code = 0;
        }
        srv.stop();
        return code;
    });
    return s;
}

// ---- The bare read -------------------------------------------------------------------------------

struct bare_result {
    bool ok = false;
    std::int64_t bytes = 0;
    double gen_ms = 0, read_ms = 0, cpu_ms = 0;
};

std::string login_line()
{
    return teamtalk_format_cmd("login", {"username", "bot", "password", "secret", "nickname", "Bot", "clientname",
                                         "Corvanis DuzuRodi Roz", "protocol", "5.1", "version", Version, "id", "1"}) +
           "\r\n";
}

// One login on a plain blocking socket, reading the reply in 64 KiB pieces until its last line;
// each piece also goes to `sink`, if one is given.
// With `after`, that runs on the socket once the reply has ended, before the bare read says "quit".
bare_result bare_read(uint16_t port, const std::function<void(std::string_view)>& sink = {},
                      const std::function<void(int fd)>& after = {})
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
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return r;
    bool welcomed = false;
    while (!welcomed) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return r;
        welcomed = std::memchr(buf, '\n', static_cast<size_t>(n)) != nullptr;
    }
    const std::string login = login_line();
    const std::string_view end = "\r\nend id=1\r\n";
    std::string tail; // the last bytes read, to see the end across reads
    if (::send(fd, login.data(), login.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(login.size())) {
        const auto sent = steady::now();
        const double cpu_before = cpu_ms();
        steady::time_point first;
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            if (r.bytes == 0)
                first = steady::now();
            if (sink)
                sink(std::string_view(buf, static_cast<size_t>(n)));
            r.bytes += n;
            tail.append(buf + (n > 16 ? n - 16 : 0), static_cast<size_t>(n > 16 ? 16 : n));
            if (tail.size() > 32)
                tail.erase(0, tail.size() - 32);
            if (tail.ends_with(end)) {
                const auto done = steady::now();
                r.cpu_ms = cpu_ms() - cpu_before;
                r.ok = true;
                r.gen_ms = ms_between(sent, first);
                r.read_ms = ms_between(first, done);
                if (after)
                    after(fd);
                break;
            }
        }
    }
    ::send(fd, "quit\r\n", 6, MSG_NOSIGNAL);
    return r;
}

// ---- Observing the bot ---------------------------------------------------------------------------

// Notes when "Logged in." and the summary were shown, and keeps nothing.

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

std::int64_t heap_in_use() { return static_cast<std::int64_t>(::mallinfo2().uordblks); }

// Samples the thread count every 10 ms until stopped; its own thread is not counted. A look at
// /proc costs about 50 us, so sampling more often would slow the login it watches. Threads that
// pile up (one per event) would show at any rate.
// With `heap`, it also keeps the most heap bytes in use it saw.
class thread_sampler {
public:
    explicit thread_sampler(bool heap = false)
        : t_([this, heap] {
              std::unique_lock l(m_);
              while (!stop_) {
                  l.unlock();
                  const std::size_t n = thread_count();
                  const std::int64_t h = heap ? heap_in_use() : 0;
                  l.lock();
                  heap_peak_ = std::max(heap_peak_, h);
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
    std::int64_t heap_peak() const { return heap_peak_; } // after stop

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::size_t peak_ = 0;
    std::int64_t heap_peak_ = 0;
    std::thread t_;
};


} // namespace

static void BM_BareRead(benchmark::State& state)
{
    child_server* srv = reply_server_or_skip(state);
    if (!srv)
        return;
    double gen = 0, read = 0, cpu = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        bare_result r = bare_read(srv->port());
        if (!r.ok) {
            state.SkipWithError("the reply did not end");
            return;
        }
        state.SetIterationTime(r.read_ms / 1000);
        gen += r.gen_ms;
        read += r.read_ms;
        cpu += r.cpu_ms;
        bytes = r.bytes;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["lines"] = static_cast<double>(login_reply().lines);
    state.counters["gen_ms"] = gen / n;
    state.counters["read_ms"] = read / n;
    state.counters["read_MBps"] = static_cast<double>(bytes) / 1e6 / (read / n / 1000);
    state.counters["read_cpu_ms"] = cpu / n;
}
BENCHMARK(BM_BareRead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

namespace {

// The fields of a login that the bot keeps, each record followed by its texts, in one arena.
class lean_store {
public:
    lean_store()
    {
        void* m = ::mmap(nullptr, kCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<char*>(m);
        index_ = reinterpret_cast<std::uint32_t*>(base_);
        used_ = kIndexSlots * sizeof(std::uint32_t);
    }
    ~lean_store()
    {
        if (base_)
            ::munmap(base_, kCapacity);
    }
    lean_store(const lean_store&) = delete;
    lean_store& operator=(const lean_store&) = delete;
    bool ok() const { return base_ && used_ <= kCapacity; }
    void count(benchmark::State& state) const { state.counters["lean_kB"] = static_cast<double>(used_) / 1000; }

    // Takes the next piece of the reply: whole lines are handled, a partial one waits for the rest.
    void feed(std::string_view piece)
    {
        if (!carry_.empty()) {
            const size_t lf = piece.find('\n');
            carry_.append(piece.substr(0, lf == std::string_view::npos ? piece.size() : lf + 1));
            if (lf == std::string_view::npos)
                return;
            line(carry_);
            carry_.clear();
            piece.remove_prefix(lf + 1);
        }
        for (size_t lf; (lf = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(lf + 1))
            line(piece.substr(0, lf));
        carry_.append(piece);
    }

private:
    static constexpr size_t kCapacity = 64u << 20;
    static constexpr size_t kIndexSlots = 1u << 15; // user id to record, open addressing

    struct user {
        std::int64_t id, chanid, usertype, sublocal, subpeer, statusmode;
        std::uint16_t len[6];
    };
    struct channel {
        std::int64_t id, parent, maxusers, type;
        std::uint16_t len[3];
    };
    struct file {
        std::int64_t id, chanid, size, uploadtime;
        std::uint16_t len[2];
    };

    std::int64_t num(std::string_view key) const { return teamtalk_param_int(params_, key).first; }

    // A record of type T followed by the texts of `keys`, or null when the arena is full.
    template <class T, size_t N>
    T* add(const std::array<std::string_view, N>& keys)
    {
        used_ = (used_ + alignof(T) - 1) & ~(alignof(T) - 1);
        std::array<std::string_view, N> texts;
        size_t need = sizeof(T);
        for (size_t i = 0; i < N; ++i) {
            texts[i] = params_.text(keys[i]).substr(0, 0xffff);
            need += texts[i].size();
        }
        if (used_ + need > kCapacity) {
            used_ = kCapacity + 1;
            return nullptr;
        }
        T* r = new (base_ + used_) T{};
        char* at = base_ + used_ + sizeof(T);
        for (size_t i = 0; i < N; ++i) {
            r->len[i] = static_cast<std::uint16_t>(texts[i].size());
            std::memcpy(at, texts[i].data(), texts[i].size());
            at += texts[i].size();
        }
        used_ += need;
        return r;
    }

    std::uint32_t* slot_of(std::int64_t id)
    {
        size_t i = static_cast<size_t>(id) & (kIndexSlots - 1);
        for (size_t probes = 0; probes < kIndexSlots; ++probes, i = (i + 1) & (kIndexSlots - 1)) {
            if (index_[i] == 0 || reinterpret_cast<user*>(base_ + index_[i])->id == id)
                return &index_[i];
        }
        return nullptr;
    }

    void line(std::string_view l)
    {
        l = teamtalk_trim_line(l);
        const std::string_view cmd = l.substr(0, l.find(' '));
        if (cmd != "loggedin" && cmd != "adduser" && cmd != "addchannel" && cmd != "addfile")
            return;
        teamtalk_get_params(l, params_);
        if (cmd == "addchannel") {
            if (channel* c = add<channel>(std::array<std::string_view, 3>{"channel", "name", "topic"}))
                *c = {num("chanid"), num("parentid"), num("maxusers"), num("type"), {c->len[0], c->len[1], c->len[2]}};
            return;
        }
        if (cmd == "addfile") {
            if (file* f = add<file>(std::array<std::string_view, 2>{"filename", "owner"}))
                *f = {num("fileid"), num("chanid"), num("filesize"), num("uploadtime"), {f->len[0], f->len[1]}};
            return;
        }
        const std::int64_t id = num("userid");
        std::uint32_t* slot = slot_of(id);
        if (!slot)
            return;
        if (*slot == 0) {
            user* u = add<user>(std::array<std::string_view, 6>{"nickname", "username", "ipaddr", "version",
                                                                 "clientname", "statusmsg"});
            if (!u)
                return;
            *slot = static_cast<std::uint32_t>(reinterpret_cast<char*>(u) - base_);
            u->id = id;
            u->usertype = num("usertype");
            u->sublocal = num("sublocal");
            u->subpeer = num("subpeer");
            u->statusmode = num("statusmode");
        }
        reinterpret_cast<user*>(base_ + *slot)->chanid = num("chanid");
    }

    char* base_ = nullptr;
    std::uint32_t* index_ = nullptr;
    size_t used_ = 0;
    std::string carry_;
    tt_params params_;
};

} // namespace

// Runs `state`'s iterations of a read whose pieces go to a fresh Keeper (`feed`; `ok` when it
// kept everything; `count` adds counters of its own), each beside a bare read of the same moment,
// and sets the counters `<name>_ms`, `x_bare_<name>` and `<name>_faults` (page faults of one such
// read).
template <class Keeper>
void keeping_reads(benchmark::State& state, const std::string& name)
{
    child_server* srv = reply_server_or_skip(state);
    if (!srv)
        return;
    double kept_ms = 0, read = 0, faults = 0;
    for (auto _ : state) {
        const bare_result bare = bare_read(srv->port());
        Keeper keeper;
        const long faults_before = page_faults();
        const bare_result kept = bare_read(srv->port(), [&](std::string_view piece) { keeper.feed(piece); });
        faults += static_cast<double>(page_faults() - faults_before);
        if (!bare.ok || !kept.ok || !keeper.ok()) {
            state.SkipWithError("the read failed");
            return;
        }
        state.SetIterationTime(kept.read_ms / 1000);
        kept_ms += kept.read_ms;
        read += bare.read_ms;
        keeper.count(state);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters[name + "_ms"] = kept_ms / n;
    state.counters["read_ms"] = read / n;
    state.counters["x_bare_" + name] = kept_ms / read;
    state.counters[name + "_faults"] = faults / n;
}

// Every byte of the reply, copied into a fresh mapping of its size.
class reply_copy {
public:
    reply_copy()
    {
        void* m = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<char*>(m);
    }
    ~reply_copy()
    {
        if (base_)
            ::munmap(base_, size_);
    }
    reply_copy(const reply_copy&) = delete;
    reply_copy& operator=(const reply_copy&) = delete;
    void feed(std::string_view piece)
    {
        if (!base_)
            return;
        const size_t n = std::min(piece.size(), size_ - at_);
        std::memcpy(base_ + at_, piece.data(), n);
        at_ += n;
    }
    bool ok() const { return base_ && at_ == size_; }
    void count(benchmark::State&) const {}

private:
    const size_t size_ = login_reply().reply.size();
    char* base_ = nullptr;
    size_t at_ = 0;
};

static void BM_LeanKeep(benchmark::State& state) { keeping_reads<lean_store>(state, "lean"); }
BENCHMARK(BM_LeanKeep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_BareKeep(benchmark::State& state) { keeping_reads<reply_copy>(state, "keep"); }
BENCHMARK(BM_BareKeep)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_ParseOnly(benchmark::State& state)
{
    child_server* srv = reply_server_or_skip(state);
    if (!srv)
        return;
    const std::string& reply = login_reply().reply;
    tt_params params;
    double parse = 0, read = 0;
    std::size_t entries = 0;
    for (auto _ : state) {
        const bare_result bare = bare_read(srv->port()); // the floor, under the load of this moment
        if (!bare.ok) {
            state.SkipWithError("the bare read failed");
            return;
        }
        const auto start = steady::now();
        entries = 0;
        for (std::size_t pos = 0; pos < reply.size();) {
            std::size_t end = reply.find('\n', pos);
            if (end == std::string::npos)
                end = reply.size();
            teamtalk_get_params(teamtalk_trim_line(std::string_view(reply).substr(pos, end - pos)), params);
            entries += params.size();
            pos = end + 1;
        }
        const double ms = ms_between(start, steady::now());
        state.SetIterationTime(ms / 1000);
        parse += ms;
        read += bare.read_ms;
    }
    benchmark::DoNotOptimize(entries);
    const double n = static_cast<double>(state.iterations());
    state.counters["parse_ms"] = parse / n;
    state.counters["read_ms"] = read / n;
    state.counters["x_bare_parse"] = parse / read;
}
BENCHMARK(BM_ParseOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// The bot's account on either server.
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
    child_server* srv = reply_server_or_skip(state);
    if (!srv)
        return;
    const int logging = static_cast<int>(state.range(0));
    temp_dir dir;
    fake_owner owner;
    owner.wd = dir.path();
    timing_console con;
    // Memory is measured on the first login only: later ones reuse the freed memory of the one
    // before, whose last records its reader may still be releasing when the next one starts.
    static bool first_login = true;

    double login = 0, ingest = 0, cpu = 0, read = 0, read_cpu = 0, faults = 0;
    std::optional<double> first_ingest, first_read, first_faults;
    std::size_t threads_peak = 0, pool_peak = 0;
    std::optional<double> rss, heap;
    for (auto _ : state) {
        const bare_result bare = bare_read(srv->port()); // the floor, under the load of this moment
        if (!bare.ok) {
            state.SkipWithError("the bare read failed");
            return;
        }
        read += bare.read_ms;
        read_cpu += bare.cpu_ms;

        std::error_code ec;
        std::filesystem::remove_all(dir.path() + "/logs", ec);
        server_settings st = bot_settings(srv->port());
        st.LogEvents = logging >= 1;
        st.LogEventsAccount = logging >= 2;
        auto s = make_server(st, &owner);
        owner.Server_active_set(s);
        con.reset();
        const std::int64_t rss_before = resident_bytes();
        const std::int64_t heap_before = heap_in_use();

        const double cpu_before = cpu_ms();
        const long faults_before = page_faults();
        thread_sampler sampler;
        const auto start = steady::now();
        s->Startup(true);
        auto times = con.wait(120s);
        const std::size_t peak = sampler.stop();
        cpu += cpu_ms() - cpu_before;
        const double login_faults = static_cast<double>(page_faults() - faults_before);
        faults += login_faults;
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
        if (!first_ingest) { // this benchmark's first login: the process has no freed memory to reuse yet
            first_ingest = ingest_ms;
            first_read = bare.read_ms;
            first_faults = login_faults;
        }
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
    const double bytes = static_cast<double>(login_reply().reply.size());
    state.counters["bytes"] = bytes;
    state.counters["login_ms"] = login / n;
    state.counters["ingest_ms"] = ingest / n;
    state.counters["ingest_MBps"] = bytes / 1e6 / (ingest / n / 1000);
    state.counters["read_ms"] = read / n;
    state.counters["x_bare"] = ingest / read;
    state.counters["cpu_ms"] = cpu / n;
    state.counters["cpu_MBps"] = bytes / 1e3 / (cpu / n);
    state.counters["read_cpu_ms"] = read_cpu / n;
    state.counters["x_bare_cpu"] = cpu / read_cpu;
    state.counters["faults"] = faults / n;
    if (first_ingest && n > 1) {
        state.counters["first_ingest_ms"] = *first_ingest;
        state.counters["first_x_bare"] = *first_ingest / *first_read;
        state.counters["first_faults"] = *first_faults;
        state.counters["later_x_bare"] = (ingest - *first_ingest) / (read - *first_read);
    }
    state.counters["threads_peak"] = static_cast<double>(threads_peak);
    state.counters["pool_peak"] = static_cast<double>(pool_peak);
    if (rss) {
        state.counters["rss_B_user"] = *rss;
        state.counters["heap_B_user"] = *heap;
    }
}
BENCHMARK(BM_Login)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// One login with automatic work, until every task has ended and every command is answered; the
// server is shut down again. None (the benchmark marked skipped) when something did not end.
struct automatic_run {
    steady::time_point start, summary, end;
    std::size_t threads_peak = 0, pool_peak = 0;
    std::int64_t heap_peak = 0; // the most heap bytes in use, before the login subtracted
    double ping_ms = 0;         // with `ping`: one ping of the operator's, sent at the summary
};
std::optional<automatic_run> automatic_login(benchmark::State& state, const server_settings& st, fake_owner& owner,
                                             timing_console& con, bool ping = false)
{
    auto s = make_server(st, &owner);
    owner.Server_active_set(s);
    con.reset();
    const std::int64_t heap_before = heap_in_use();
    thread_sampler sampler(true);
    automatic_run r;
    r.start = steady::now();
    s->Startup(true);
    auto times = con.wait(120s);
    if (times && ping) {
        const auto sent = steady::now();
        s->cmd_ping();
        r.ping_ms = ms_between(sent, steady::now());
    }
    const bool done = times && s->Tasks().wait_idle(600s) && commands_done(*s, 600s);
    r.end = steady::now();
    r.threads_peak = sampler.stop();
    r.heap_peak = sampler.heap_peak() - heap_before;
    r.pool_peak = s->Tasks().threads_peak();
    s->Shutdown();
    const bool ended = wg.wait_for(30s);
    owner.Server_active_set(nullptr);
    if (!done || !ended) {
        state.SkipWithError(!times ? "no login summary" : !done ? "the automatic work did not end" : "the reader did not end");
        return std::nullopt;
    }
    r.summary = times->second;
    return r;
}

static void BM_LoginAutomatic(benchmark::State& state)
{
    child_server& srv = ttsim_server();
    if (!srv.error().empty()) {
        state.SkipWithError(srv.error().c_str());
        return;
    }
    temp_dir dir;
    fake_owner owner;
    owner.wd = dir.path();
    timing_console con;
    double login = 0, tasks = 0, heap_peak = 0;
    std::size_t threads_peak = 0, pool_peak = 0;
    for (auto _ : state) {
        server_settings st = bot_settings(srv.port());
        st.AutoSubscriptions = 511; // the default 383 and desktop input: one subscribe a user
        st.AutoMoveFrom = kMoveSource;
        st.AutoMoveTo = kMoveDestination;
        const std::optional<automatic_run> r = automatic_login(state, st, owner, con);
        if (!r)
            return;
        state.SetIterationTime(ms_between(r->start, r->end) / 1000);
        login += ms_between(r->start, r->summary);
        tasks += ms_between(r->summary, r->end);
        threads_peak = std::max(threads_peak, r->threads_peak);
        pool_peak = std::max(pool_peak, r->pool_peak);
        heap_peak = std::max(heap_peak, static_cast<double>(r->heap_peak) / kUsers);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["login_ms"] = login / n;
    state.counters["tasks_ms"] = tasks / n;
    state.counters["threads_peak"] = static_cast<double>(threads_peak);
    state.counters["pool_peak"] = static_cast<double>(pool_peak);
    state.counters["heap_peak_B_user"] = heap_peak;
}
// One run: the subscriptions it makes stay made, and the users it moves stay moved.
BENCHMARK(BM_LoginAutomatic)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- Automatic commands over a link with a round trip ------------------------------------------

// A relay in a child process that holds every byte for half of `rtt` in each direction, as an
// internet link does, between each connection to it and the reply server.
child_server& delay_relay(std::chrono::milliseconds rtt)
{
    static std::map<long long, std::unique_ptr<child_server>> relays;
    auto& slot = relays[rtt.count()];
    if (slot)
        return *slot;
    const uint16_t target = reply_server().port();
    slot = std::make_unique<child_server>([target, one_way = rtt / 2](int port_fd, int stop_fd) {
        const int lfd = listen_loopback(port_fd);
        if (lfd < 0)
            return 1;
        // One direction of one connection: bytes read, each piece due at its time of reading
        // plus the delay.
        struct leg {
            int from = -1, to = -1;
            std::deque<std::pair<steady::time_point, std::string>> held;
            size_t off = 0; // of the first piece, already written
        };
        std::vector<leg> legs; // pairs: client to server, server to client
        auto close_pair = [&](size_t i) {
            const size_t first = i - i % 2;
            ::close(legs[first].from);
            ::close(legs[first].to);
            legs.erase(legs.begin() + static_cast<std::ptrdiff_t>(first),
                       legs.begin() + static_cast<std::ptrdiff_t>(first + 2));
        };
        for (;;) {
            const auto now = steady::now();
            int timeout = -1;
            std::vector<pollfd> fds{{stop_fd, POLLIN, 0}, {lfd, POLLIN, 0}};
            for (const leg& l : legs) {
                short ev = POLLIN;
                if (!l.held.empty()) {
                    if (l.held.front().first <= now)
                        ev |= POLLOUT;
                    else {
                        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(l.held.front().first - now);
                        timeout = timeout < 0 ? static_cast<int>(wait.count())
                                              : std::min(timeout, static_cast<int>(wait.count()));
                    }
                }
                fds.push_back({l.from, POLLIN, 0});
                fds.push_back({l.to, static_cast<short>(ev & POLLOUT), 0});
            }
            if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                return 1;
            if (fds[0].revents)
                return 0;
            bool gone = false;
            for (size_t i = 0; i < legs.size() && !gone; ++i) {
                leg& l = legs[i];
                if (fds[2 + 2 * i].revents) {
                    char buf[1 << 16];
                    ssize_t n = ::recv(l.from, buf, sizeof buf, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                        close_pair(i);
                        gone = true;
                        break;
                    }
                    if (n > 0)
                        l.held.emplace_back(steady::now() + one_way, std::string(buf, static_cast<size_t>(n)));
                }
                const auto t = steady::now();
                while (!l.held.empty() && l.held.front().first <= t) {
                    const std::string& piece = l.held.front().second;
                    ssize_t n = ::send(l.to, piece.data() + l.off, piece.size() - l.off, MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n < 0)
                        break;
                    l.off += static_cast<size_t>(n);
                    if (l.off < piece.size())
                        break;
                    l.held.pop_front();
                    l.off = 0;
                }
            }
            if (fds[1].revents & POLLIN) {
                int c = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
                int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in t{};
                t.sin_family = AF_INET;
                t.sin_port = htons(target);
                t.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (c >= 0 && up >= 0 && ::connect(up, reinterpret_cast<sockaddr*>(&t), sizeof t) == 0) {
                    int one = 1;
                    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    ::setsockopt(up, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    legs.push_back({c, up, {}, 0});
                    legs.push_back({up, c, {}, 0});
                } else {
                    if (c >= 0)
                        ::close(c);
                    if (up >= 0)
                        ::close(up);
                }
            }
        }
    });
    return *slot;
}

// The automatic commands of the login: a subscribe for each of the 10,000 users and the bot itself.
constexpr int kAutomaticCommands = kUsers + 1;

// BM_AutomaticRelay/RTT: the bot logs in through the relay with `AutoSubscriptions` 511 and every
// subscribe is answered; `bot_ms` runs from the login summary to the last answer handled. Beside
// it, in the same run: `floor_ms`, a bare client through the same relay that writes every command
// at once right after its login reply and reads to the last answer; and `ideal_ms`, the commands
// divided by the window of 64 in flight, times the round trip. `x_floor` and `x_ideal` are the
// ratios. `threads_peak`, `pool_peak` and `heap_peak_B_user` as for BM_LoginAutomatic, over the whole run.
static void BM_AutomaticRelay(benchmark::State& state)
{
    const std::chrono::milliseconds rtt(state.range(0));
    if (!reply_server_or_skip(state))
        return;
    child_server& relay = delay_relay(rtt);
    if (!relay.error().empty()) {
        state.SkipWithError(relay.error().c_str());
        return;
    }
    temp_dir dir;
    fake_owner owner;
    owner.wd = dir.path();
    timing_console con;
    double bot = 0, floor = 0, heap = 0, ping_ms = 0;
    std::size_t threads_peak = 0, pool_peak = 0;
    for (auto _ : state) {
        double floor_ms = -1;
        bare_read(relay.port(), {}, [&](int fd) {
            std::string lines;
            for (int i = 0; i < kAutomaticCommands; ++i)
                lines += "subscribe userid=" + std::to_string(i + 1) + " sublocal=128 id=" + std::to_string(i + 3) +
                         "\r\n";
            const std::string last = "end id=" + std::to_string(kAutomaticCommands + 2) + "\r\n";
            const auto start = steady::now();
            if (!send_all(fd, lines))
                return;
            std::string tail;
            char buf[1 << 16];
            for (;;) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    return;
                tail.append(buf, static_cast<size_t>(n));
                if (tail.ends_with(last))
                    break;
                if (tail.size() > 64)
                    tail.erase(0, tail.size() - 64);
            }
            floor_ms = ms_between(start, steady::now());
        });
        if (floor_ms < 0) {
            state.SkipWithError("the bare client's commands were not all answered");
            return;
        }
        server_settings st = bot_settings(relay.port());
        st.AutoSubscriptions = 511;
        const std::optional<automatic_run> r = automatic_login(state, st, owner, con, true);
        if (!r)
            return;
        heap = std::max(heap, static_cast<double>(r->heap_peak) / kUsers);
        ping_ms = std::max(ping_ms, r->ping_ms);
        state.SetIterationTime(ms_between(r->summary, r->end) / 1000);
        bot += ms_between(r->summary, r->end);
        floor += floor_ms;
        threads_peak = std::max(threads_peak, r->threads_peak);
        pool_peak = std::max(pool_peak, r->pool_peak);
    }
    const double n = static_cast<double>(state.iterations());
    const double ideal = std::ceil(kAutomaticCommands / 64.0) * static_cast<double>(rtt.count());
    state.counters["bot_ms"] = bot / n;
    state.counters["floor_ms"] = floor / n;
    state.counters["ideal_ms"] = ideal;
    state.counters["x_floor"] = bot / floor;
    if (ideal > 0)
        state.counters["x_ideal"] = bot / n / ideal;
    state.counters["threads_peak"] = static_cast<double>(threads_peak);
    state.counters["pool_peak"] = static_cast<double>(pool_peak);
    state.counters["heap_peak_B_user"] = heap;
    state.counters["ping_ms"] = ping_ms;
    if (rtt.count() > 0)
        state.counters["ping_rtts"] = ping_ms / static_cast<double>(rtt.count());
}
BENCHMARK(BM_AutomaticRelay)->Arg(0)->Arg(10)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
