// SPDX-License-Identifier: GPL-3.0-or-later
// The test server's costs: reading lines, and a whole login over loopback.
#include <benchmark/benchmark.h>

#include "line.h"
#include "support/line_client.h"
#include "ttsim.h"

namespace {

void BM_ParseAdduser(benchmark::State& state)
{
    // The statusmsg value contains backslash-escaped quotes, so the parser meets escapes as well
    // as plain quoted and numeric values.
    const std::string line = "adduser userid=2 nickname=\"Alice2\" username=\"alice\" ipaddr=\"127.0.0.1\" chanid=5 "
                             "statusmode=1 statusmsg=\"brb \\\"now\\\"\" version=\"1.0\" packetprotocol=0 usertype=1 "
                             "sublocal=383 subpeer=383 userdata=0 clientname=\"Probe\"";
    // One proto_line serves all iterations, which keeps its construction out of the timing.
    ttsim::proto_line l;
    for (auto _ : state)
        benchmark::DoNotOptimize(ttsim::parse_line(line, l));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseAdduser);

void BM_ParseMegabyteLine(benchmark::State& state)
{
    // A single value of 1,048,576 bytes without escapes, followed by one more parameter, so the
    // cost is almost wholly that of one long quoted string.
    const std::string line = "message type=1 destuserid=1 content=\"" + std::string(1 << 20, 'y') + "\" id=4";
    ttsim::proto_line l;
    for (auto _ : state)
        benchmark::DoNotOptimize(ttsim::parse_line(line, l));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ParseMegabyteLine);

// Connect, welcome, login as an administrator with 3 other users online, full reply, quit.
void BM_LoginOverLoopback(benchmark::State& state)
{
    ttsim::server srv;
    ttsim::account a;
    a.username = "admin";
    a.password = "pw";
    a.admin = true;
    srv.add_account(a);
    for (const char* p : {"/Lobby/", "/Lobby/Games/", "/Private/", "/away/"}) {
        ttsim::new_channel c;
        c.path = p;
        srv.add_channel(c);
    }
    // Logged in before start(), so the three users U0, U1 and U2 are already there when the first
    // client connects.
    for (int i = 0; i < 3; ++i)
        srv.join(srv.login_user("admin", "pw", "U" + std::to_string(i)), 2);
    if (!srv.start()) {
        state.SkipWithError("cannot listen");
        return;
    }
    for (auto _ : state) {
        // A new client for each iteration, so connecting is part of the measured time, as are the
        // quit and the wait for the close.
        line_client c(srv.port());
        // Takes the welcome line off the stream before the login is sent.
        c.read_line();
        c.send_line("login username=\"admin\" password=\"pw\" nickname=\"B\" id=1");
        // When no line comes back, value_or supplies the end marker itself, so a lost connection
        // ends this loop instead of spinning in it.
        while (c.read_line().value_or("end id=1") != "end id=1") {
        }
        c.send_line("quit");
        c.expect_closed();
    }
}
BENCHMARK(BM_LoginOverLoopback)->Unit(benchmark::kMicrosecond);

} // namespace
