// SPDX-License-Identifier: GPL-3.0-or-later
// Logging in to a large server (10,000 users, 1,000 channels, 10,000 files) over TLS, against the
// same login over plain TCP. The TLS front is socat with a self-signed certificate, relaying to
// the server; logging is off. Each iteration logs in once each way, alternating, so both see the
// same machine load.
//
// Counters:
//   plain_ingest_ms  "Logged in." (the reply's first line, handled) to the summary line, plain TCP
//   tls_ingest_ms    the same through TLS
//   x_plain          tls_ingest_ms / plain_ingest_ms
//   plain_login_ms, tls_login_ms   Startup to the summary line (dial, handshake, welcome and reply)
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "bench_support.h"
#include "console/console.h"
#include "server/server_fixture.h"
#include "support/tls_front.h"
#include "ttsim.h"
#include "util/tasks.h"

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

namespace {

using bench::ms_between;
using bench::timing_console;

constexpr int kUsers = 10000;
constexpr int kChannels = 1000;
constexpr int kFiles = 10000;

void build_world(ttsim::server& srv)
{
    bench::build_world(srv, kUsers, kChannels, kFiles, 0, [](int n) { return 1 + n % kChannels; });
}

// The server in a child process, so its threads and CPU stay out of our figures, with the TLS
// front before it.
class world {
public:
    static world& get()
    {
        static world w;
        return w;
    }
    uint16_t port() const { return port_; }
    const tls_front& front() const { return front_; }
    const std::string& error() const { return error_; }

    ~world()
    {
        if (hold_ >= 0)
            ::close(hold_);
        if (pid_ > 0)
            ::waitpid(pid_, nullptr, 0);
    }

private:
    world()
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
        if (error_.empty())
            front_.start(port_, error_);
    }

    pid_t pid_ = -1;
    int hold_ = -1;
    uint16_t port_ = 0;
    tls_front front_;
    std::string error_;
};

// Notes when the reply's first line and the summary were shown.

struct login_times {
    double login_ms = 0, ingest_ms = 0;
};

// One login and its shutdown; nothing when it did not complete.
std::optional<login_times> login_once(fake_owner& owner, timing_console& con, bool tls)
{
    world& w = world::get();
    server_settings st;
    st.DisplayName = "Big";
    st.Host = "127.0.0.1";
    st.Tcpport = tls ? w.front().port : std::to_string(w.port());
    st.Encrypted = tls;
    st.Fingerprint = tls ? w.front().cert.fingerprint : "";
    st.AccountName = "bot";
    st.AccountPassword = "secret";
    st.NickName = "Bot";
    auto s = make_server(st, &owner);
    owner.Server_active_set(s);
    con.reset();
    const auto start = steady::now();
    s->Startup(true);
    auto times = con.wait(120s);
    s->Shutdown();
    bool ended = wg.wait_for(30s);
    owner.Server_active_set(nullptr);
    if (!times || !ended)
        return std::nullopt;
    return login_times{ms_between(start, times->second), ms_between(times->first, times->second)};
}

} // namespace

static void BM_LoginOverTls(benchmark::State& state)
{
    world& w = world::get();
    if (!w.error().empty()) {
        state.SkipWithError(w.error().c_str());
        return;
    }
    temp_dir dir;
    fake_owner owner;
    owner.wd = dir.path();
    timing_console con;
    login_times plain, tls;
    if (!login_once(owner, con, false) || !login_once(owner, con, true)) { // warm both paths up
        state.SkipWithError("a warm-up login did not complete");
        return;
    }
    for (auto _ : state) {
        auto p = login_once(owner, con, false);
        auto t = login_once(owner, con, true);
        if (!p || !t) {
            state.SkipWithError("a login did not complete");
            return;
        }
        state.SetIterationTime(t->login_ms / 1000);
        plain.login_ms += p->login_ms;
        plain.ingest_ms += p->ingest_ms;
        tls.login_ms += t->login_ms;
        tls.ingest_ms += t->ingest_ms;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["plain_ingest_ms"] = plain.ingest_ms / n;
    state.counters["tls_ingest_ms"] = tls.ingest_ms / n;
    state.counters["x_plain"] = tls.ingest_ms / plain.ingest_ms;
    state.counters["plain_login_ms"] = plain.login_ms / n;
    state.counters["tls_login_ms"] = tls.login_ms / n;
}
BENCHMARK(BM_LoginOverTls)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
