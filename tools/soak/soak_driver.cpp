// SPDX-License-Identifier: GPL-3.0-or-later
// Runs three ttsim servers for scripts/soak: each has a lively world (scripted users log in and out,
// join, leave, change nickname and status, chat and broadcast), an administrator moves them, and every
// few seconds one of the bot's connections is dropped. Usage: soak_driver DIR MINUTES.
// Writes DIR/config.xml, prints "ready", reads the bot's pid from standard input, and at the end
// prints "result ok" or "result failed" after its checks: every chat message sent while the bot was
// logged in is in the right server.log, threads and open descriptors are back to their level before
// the soak, and resident memory is within 10 % of what it was after the first minute.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lively.h"
#include "ttsim.h"

using namespace std::chrono_literals;
using clk = std::chrono::steady_clock;

namespace {

constexpr int kServers = 3;
const char* const kWorld = R"(server name="Soak" usertimeout=60
account username="bot" password="botpass" admin=1
account username="admin" password="adminpass" admin=1
channel path="/"
channel path="/Lobby/"
channel path="/Lobby/Games/"
channel path="/away/"
)";

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

long count_entries(const std::string& dir)
{
    std::error_code ec;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

long rss_kb(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Polls `f` until it holds or the deadline passes; this is a tool, not a test, so it may poll.
template <class F>
bool wait_until(F f, std::chrono::milliseconds limit)
{
    const auto end = clk::now() + limit;
    while (!f()) {
        if (clk::now() > end)
            return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

struct soak_server {
    ttsim::server srv;
    std::string name;
    std::string log;
    int admin = 0;
    // Stepped from the driver's one thread, so no event goes out between a check and a drop.
    std::unique_ptr<ttsim::lively> world;
    std::optional<int> bot;                                 // the bot's connection, once its login is through
    std::vector<std::string> sent;                          // chat tokens sent while the bot was logged in

    // The bot's connection when its login reply has gone out: what is sent after it reaches the bot
    // after the reply, when its messages are no longer dropped.
    std::optional<int> bot_ready()
    {
        if (bot && !srv.wait_closed(*bot, 0ms))
            return bot;
        bot.reset();
        auto id = srv.wait_login("bot", 0ms);
        if (id && srv.wait_line_to(*id, ttsim::line_has("end", {{"id", "1"}}), 0ms))
            bot = id;
        return bot;
    }
    bool logged_all() const
    {
        const std::string text = read_file(log);
        return std::all_of(sent.begin(), sent.end(), [&](const std::string& t) { return text.find(t) != std::string::npos; });
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: soak_driver DIR MINUTES\n";
        return 2;
    }
    const std::string dir = argv[1];
    const double minutes = std::stod(argv[2]);
    std::vector<std::unique_ptr<soak_server>> servers;
    std::string xml = "<config><ActiveServer>Soak0</ActiveServer><servers>";
    for (int i = 0; i < kServers; ++i) {
        auto s = std::make_unique<soak_server>();
        std::string err;
        if (!s->srv.load_config(kWorld, &err) || !s->srv.start(0, &err)) {
            std::cerr << "soak_driver: " << err << "\n";
            return 1;
        }
        s->name = "Soak" + std::to_string(i);
        s->log = dir + "/logs/" + s->name + "/server.log";
        s->admin = s->srv.login_user("admin", "adminpass", "Admin");
        // Numbered messages are unique, so each one can be looked for in the log.
        s->world = std::make_unique<ttsim::lively>(
            s->srv, ttsim::lively_options{.seed = 12345u + static_cast<uint32_t>(i), .users = 4, .broadcast = true,
                                          .numbered = true});
        xml += "<server><name>" + s->name + "</name><host>127.0.0.1</host><port>" + std::to_string(s->srv.port()) +
               "</port><username>bot</username><password>botpass</password><autoConnectOnStart>true</autoConnectOnStart>"
               "<autoConnectOnDisconnect>true</autoConnectOnDisconnect><logServerEvents>true</logServerEvents></server>";
        servers.push_back(std::move(s));
    }
    std::ofstream(dir + "/config.xml") << xml << "</servers></config>\n";
    std::cout << "ready" << std::endl;
    int pid = 0;
    if (!(std::cin >> pid)) {
        std::cerr << "soak_driver: no pid on standard input\n";
        return 2;
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    auto threads = [&] { return count_entries(proc + "/task"); };
    auto fds = [&] { return count_entries(proc + "/fd"); };
    auto all_ready = [&] {
        return std::all_of(servers.begin(), servers.end(), [](auto& s) { return s->bot_ready().has_value(); });
    };
    // Settled: the same counts over a second (login tasks end shortly after their reply).
    auto settled = [&](long& t, long& f) {
        return wait_until([&] {
            long t0 = threads(), f0 = fds();
            std::this_thread::sleep_for(1s);
            t = threads();
            f = fds();
            return t == t0 && f == f0 && t > 0;
        }, 60s);
    };

    bool ok = true;
    if (!wait_until(all_ready, 60s)) {
        std::cout << "FAIL: the bot did not log in to every server" << std::endl;
        std::cout << "result failed" << std::endl;
        return 1;
    }
    long base_threads = 0, base_fds = 0;
    settled(base_threads, base_fds);
    std::cout << "before: " << base_threads << " threads, " << base_fds << " descriptors, " << rss_kb(pid)
              << " kB resident" << std::endl;

    std::mt19937 rng(12345);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto start = clk::now();
    const auto end = start + std::chrono::milliseconds(static_cast<long long>(minutes * 60000));
    auto next_drop = start + 5s;
    int drop_turn = 0, drops = 0;
    long rss1 = -1;
    const int channels[] = {1, 2, 3, 4};
    while (clk::now() < end) {
        if (rss1 < 0 && clk::now() >= start + 60s)
            rss1 = rss_kb(pid);
        soak_server& s = *servers[pick(kServers)];
        if (auto bot = s.bot_ready()) {
            if (pick(8) == 0) {
                std::vector<int> lively_users;
                for (const ttsim::user_info& u : s.srv.online_users())
                    if (u.clientname == "Lively")
                        lively_users.push_back(u.id);
                if (!lively_users.empty())
                    s.srv.move_user(s.admin, lively_users[pick(static_cast<int>(lively_users.size()))],
                                    channels[pick(4)]);
            } else {
                // Several events a turn: about one in fifteen reaches the bot (a broadcast or a
                // private message to it), and those are what its log must show; eight a turn keep
                // as many checked messages as one chat message to the bot every other turn did.
                for (int n = 0; n < 8; ++n) {
                    const ttsim::lively_event ev = s.world->step();
                    const bool to_bot = ev.kind == ttsim::lively_kind::broadcast ||
                                        (ev.kind == ttsim::lively_kind::private_message && ev.target == *bot);
                    if (to_bot && ev.result.ok())
                        s.sent.push_back(ev.text);
                }
            }
        }
        if (clk::now() >= next_drop) {
            // Only a connection whose events have all been handled: data still unread when the
            // connection resets may be thrown away by the kernel, and that would not be the bot's fault.
            soak_server& d = *servers[drop_turn++ % kServers];
            if (auto bot = d.bot_ready(); bot && wait_until([&] { return d.logged_all(); }, 30s)) {
                d.srv.drop(*bot);
                d.bot.reset();
                ++drops;
            }
            next_drop = clk::now() + 5s;
        }
        std::this_thread::sleep_for(20ms);
    }
    if (rss1 < 0)
        rss1 = rss_kb(pid);

    // The bot pauses up to a minute before it reconnects.
    if (!wait_until(all_ready, 120s)) {
        std::cout << "FAIL: the bot did not log in to every server again" << std::endl;
        ok = false;
    }
    for (auto& s : servers) {
        if (!wait_until([&] { return s->logged_all(); }, 30s)) {
            const std::string text = read_file(s->log);
            long missing = std::count_if(s->sent.begin(), s->sent.end(),
                                         [&](const std::string& t) { return text.find(t) == std::string::npos; });
            std::cout << "FAIL: " << missing << " of " << s->sent.size() << " messages missing from " << s->log
                      << std::endl;
            ok = false;
        }
        std::cout << s->name << ": " << s->sent.size() << " messages logged" << std::endl;
    }
    long end_threads = 0, end_fds = 0;
    wait_until([&] {
        settled(end_threads, end_fds);
        return end_threads == base_threads && end_fds == base_fds;
    }, 30s);
    const long rss2 = rss_kb(pid);
    std::cout << "after: " << end_threads << " threads, " << end_fds << " descriptors, " << rss2 << " kB resident ("
              << rss1 << " kB after the first minute), " << drops << " connections dropped" << std::endl;
    if (end_threads != base_threads || end_fds != base_fds) {
        std::cout << "FAIL: threads or descriptors not back to their level" << std::endl;
        ok = false;
    }
    if (rss1 <= 0 || rss2 > rss1 + rss1 / 10) {
        std::cout << "FAIL: resident memory grew by more than 10 %" << std::endl;
        ok = false;
    }
    std::cout << (ok ? "result ok" : "result failed") << std::endl;
    // Kept up until told to stop, so the bot is not disconnected while it is ended.
    std::string rest;
    std::cin >> rest;
    return ok ? 0 : 1;
}
