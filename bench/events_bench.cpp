// SPDX-License-Identifier: GPL-3.0-or-later
// Applying a large login reply's channel, user and file events, and a stream of user changes after
// it, straight through the dispatcher (no socket, no log files, nothing shown).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/tt_server.h"

namespace {

constexpr int channels = 1000;
constexpr int users = 10000;
constexpr int files = 10000;

// Lines shaped like a real server's, with a root, ten children to a parent, users spread over the
// channels and files spread likewise.
const std::vector<std::string>& login_reply()
{
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> v;
        const std::string tail = " protected=0 topic=\"Welcome\" diskquota=10000000 maxusers=1000 type=1 userdata=0 "
                                 "audiocodec=[3,48000,1,2048,10,1,0,32000,1,0,1920,1] audiocfg=[0,8000] voicetot=0 "
                                 "mediafiletot=0";
        v.push_back("addchannel channel=\"/\" chanid=1 parentid=0" + tail);
        for (int id = 2; id <= channels; ++id)
            v.push_back("addchannel channel=\"/x/\" chanid=" + std::to_string(id) +
                        " parentid=" + std::to_string(id / 10 == 0 ? 1 : id / 10) + " name=\"Room " +
                        std::to_string(id) + "\"" + tail);
        for (int id = 1; id <= files; ++id)
            v.push_back("addfile filename=\"file" + std::to_string(id) + ".txt\" filesize=42 fileid=" +
                        std::to_string(id) + " owner=\"admin\" chanid=" + std::to_string(1 + id % channels) +
                        " uploadtime=1767323040");
        for (int id = 1; id <= users; ++id)
            v.push_back("adduser userid=" + std::to_string(id) + " nickname=\"User " + std::to_string(id) +
                        "\" username=\"account" + std::to_string(id) + "\" chanid=" +
                        std::to_string(1 + id % channels) +
                        " statusmode=0 version=\"5.8\" packetprotocol=0 usertype=1 sublocal=383 subpeer=383 "
                        "userdata=0 clientname=\"TeamTalk\"");
        return v;
    }();
    return lines;
}

std::int64_t bytes_of(const std::vector<std::string>& lines)
{
    std::int64_t n = 0;
    for (const auto& l : lines)
        n += static_cast<std::int64_t>(l.size()) + 2;
    return n;
}

} // namespace

static void BM_LoginReplyEvents(benchmark::State& state)
{
    const auto& lines = login_reply();
    for (auto _ : state) {
        auto s = std::make_shared<tt_server>();
        s->Cmdid_set(1);
        for (const auto& l : lines)
            s->Dispatch(l);
        benchmark::DoNotOptimize(s->Users_read());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
    state.SetBytesProcessed(state.iterations() * bytes_of(lines));
}
BENCHMARK(BM_LoginReplyEvents)->Unit(benchmark::kMillisecond);

// Users changing status after the login: every line changes something and builds its report.
static void BM_UserUpdates(benchmark::State& state)
{
    auto s = std::make_shared<tt_server>();
    s->Cmdid_set(1);
    for (const auto& l : login_reply())
        s->Dispatch(l);
    s->Cmdid_set(0);
    std::vector<std::string> lines;
    for (int id = 1; id <= users; ++id)
        for (int mode : {1, 0})
            lines.push_back("updateuser userid=" + std::to_string(id) + " nickname=\"User " + std::to_string(id) +
                            "\" statusmode=" + std::to_string(mode) + " statusmsg=\"\" sublocal=383 subpeer=383");
    for (auto _ : state)
        for (const auto& l : lines)
            s->Dispatch(l);
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
    state.SetBytesProcessed(state.iterations() * bytes_of(lines));
}
BENCHMARK(BM_UserUpdates)->Unit(benchmark::kMillisecond);
