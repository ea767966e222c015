// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing received lines against a floor: finding the line ends alone (memchr) in the same bytes.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "protocol/codec.h"

namespace {

// Every distinct line a real server sent in our captures, each ended with CR LF as on the wire.
const std::string& captured()
{
    // Filled on the first call and kept until the program ends, so both benchmarks that use it
    // scan the same bytes.
    static const std::string bytes = [] {
        // The two outer parent_path calls climb from this source file to the folder above bench.
        // If the file cannot be opened, getline fails at once and the text stays empty.
        std::ifstream in(std::filesystem::path(__FILE__).parent_path().parent_path() / "tests" / "protocol" / "data" /
                             "server_lines.txt",
                         std::ios::binary);
        std::string out;
        for (std::string line; std::getline(in, line);)
            out += line + "\r\n";
        return out;
    }();
    return bytes;
}

// The reply to an administrator's login on a server with 1,000 channels and 10,000 users, half of them in
// channels, in the forms of the captured lines.
const std::string& login_reply()
{
    static const std::string bytes = [] {
        const int channels = 1000, users = 10000;
        std::string out = "begin id=1\r\n";
        out += R"(accepted userid=1 nickname="Bot" ipaddr="127.0.0.1" username="bot" password="secret" usertype=2 )"
               R"(userrights=15990783 userdata=0 note="" audiocodeclimit=0 cmdflood=[0,0] modifiedtime=0 lastlogin=0)"
               "\r\n";
        // In these raw strings \" and \r\n stay as backslash sequences, so the motd value holds
        // escapes to decode and adds no line of its own. The real line end is the ordinary literal
        // at the end.
        out += R"(serverupdate servername="Big Server" maxusers=20000 maxiplogins=0 logindelay=0 usertimeout=60 )"
               R"(motd="Welcome to a \"big\" server\r\nSecond line" motdraw="Welcome" maxloginattempts=0 autosave=0 )"
               R"(tcpport=10333 udpport=10333 voicetxlimit=0 videotxlimit=0 mediafiletxlimit=0 desktoptxlimit=0 )"
               R"(totaltxlimit=0 logevents=134217727 version="5.23.0.5202")"
               "\r\n";
        for (int c = 1; c <= channels; ++c) {
            std::string id = std::to_string(c);
            // Channel 1 gets parentid 0 and every other channel parentid 1, so the tree is two
            // levels deep.
            out += "addchannel channel=\"/Room " + id + "/\" chanid=" + id + " parentid=" + (c == 1 ? "0" : "1") +
                   " name=\"Room " + id + "\" protected=0 topic=\"Topic of room " + id +
                   "\" diskquota=0 maxusers=1000 type=1 userdata=0 "
                   "audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] audiocfg=[0,8000] voicetot=0 mediafiletot=0\r\n";
        }
        auto user = [](const char* word, int u, const std::string& chan) {
            std::string id = std::to_string(u);
            return std::string(word) + " userid=" + id + " nickname=\"User ü " + id + "\" username=\"user" + id +
                   "\" ipaddr=\"10.0." + std::to_string(u / 256 % 256) + "." + std::to_string(u % 256) + "\"" + chan +
                   " statusmode=0 version=\"5.14.0\" packetprotocol=1 usertype=1 sublocal=383 subpeer=383 "
                   "userdata=0 clientname=\"TeamTalk\"\r\n";
        };
        for (int u = 1; u <= users; ++u)
            out += user("loggedin", u, "");
        // Even ids only, which makes 5,000 lines. Since u % 1000 + 1 is then odd, the users fall
        // ten each into the 500 odd-numbered channels: user 2 goes to channel 3, user 1000 to
        // channel 1.
        for (int u = 2; u <= users; u += 2)
            out += user("adduser", u, " chanid=" + std::to_string(u % channels + 1));
        out += "ok\r\nend id=1\r\n";
        return out;
    }();
    return bytes;
}

// Calls f for each line without its LF but with any CR before it: "ok\r\n" arrives as "ok\r". The
// views point into bytes, so they must not outlive it; empty bytes give no call.
template <typename F> void each_line(const std::string& bytes, F&& f)
{
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    while (p < end) {
        const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!nl)
            nl = end;
        f(std::string_view(p, static_cast<std::size_t>(nl - p)));
        p = nl + 1;
    }
}

void report(benchmark::State& state, const std::string& bytes)
{
    // Called after the timed loop, so this extra counting pass costs the figures nothing. kIsRate
    // divides the total by the elapsed time.
    std::size_t lines = 0;
    each_line(bytes, [&](std::string_view) { ++lines; });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * lines), benchmark::Counter::kIsRate);
}

void line_ends(benchmark::State& state, const std::string& bytes)
{
    for (auto _ : state)
        each_line(bytes, [](std::string_view line) { benchmark::DoNotOptimize(line.data()); });
    report(state, bytes);
}

void get_params(benchmark::State& state, const std::string& bytes)
{
    for (auto _ : state) {
        each_line(bytes, [](std::string_view line) {
            // each_line leaves the CR on, so it is cut here, inside the timing. The empty check
            // must come first, because back() on an empty view is undefined.
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            tt_params p = teamtalk_get_params(line);
            benchmark::DoNotOptimize(p);
        });
    }
    report(state, bytes);
}

// The text argument is evaluated when the benchmark function is entered, before its loop starts,
// so reading or building the text is not timed.
BENCHMARK_CAPTURE(line_ends, captured, captured());
BENCHMARK_CAPTURE(get_params, captured, captured());
BENCHMARK_CAPTURE(line_ends, login_10000_users_1000_channels, login_reply());
BENCHMARK_CAPTURE(get_params, login_10000_users_1000_channels, login_reply());

} // namespace
