// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary server lines (one input is many lines, split at LF) through a server record's event
// dispatcher, as its reader would, but with no connection: nothing may be sent, waited for or dialled.
// The console is a sink and the logs go to a temporary folder. After each input the tasks the events
// started must end, and the picture of users and channels must hang together.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "console/console.h"
#include "model/channel.h"
#include "model/roster.h"
#include "model/user.h"
#include "server/server_owner.h"
#include "server/tt_server.h"

namespace {

// What the fuzz target found wrong with the picture, empty when it is consistent: every member of a
// channel is a known user that names that channel, every user's channel is known and lists the user,
// and no channel is its own ancestor.
std::string roster_fault(tt_roster& r)
{
    const auto channels = r.Channels_sort();
    for (const auto& ch : channels) {
        const std::int64_t cid = ch->Id_read();
        for (const auto& usr : ch->Users_read()) {
            const std::string who = "user " + std::to_string(usr->Uid_read()) + " in channel " + std::to_string(cid);
            if (r.User_find_id(usr->Uid_read()) != usr)
                return who + " is not in the users map";
            if (usr->Channel_read() != ch)
                return who + " names another channel";
        }
        std::set<std::int64_t> seen{cid};
        for (std::int64_t up = ch->Idparent_read();;) {
            auto parent = r.Channel_find_id(up);
            if (!parent)
                break;
            if (parent->Id_read() == cid)
                return "channel " + std::to_string(cid) + " is its own ancestor";
            if (!seen.insert(up).second)
                break; // a loop above this channel; its own members report it
            up = parent->Idparent_read();
        }
    }
    for (const auto& usr : r.Users_sort(0)) {
        auto ch = usr->Channel_read();
        if (!ch)
            continue;
        const std::string who = "user " + std::to_string(usr->Uid_read());
        if (r.Channel_find_id(ch->Id_read()) != ch)
            return who + " names a channel that is not in the map";
        if (!ch->User_exists(usr->Uid_read()))
            return who + " names a channel that does not list it";
    }
    return {};
}

[[noreturn]] void fail(const std::string& why)
{
    std::fprintf(stderr, "dispatch_fuzz: %s\n", why.c_str());
    std::abort();
}

class sink_console : public console_io {
public:
    void write(std::string_view) override {}
    read_result read_line() override { return {"", kInputInterrupted}; }
};

// The configuration as the server sees it: this server active (so the console path runs too), the
// working directory a temporary folder.
class fuzz_owner : public server_owner {
public:
    explicit fuzz_owner(std::string wd) : wd_(std::move(wd)) {}
    std::shared_ptr<tt_server> Server_active_read() override { return active_.lock(); }
    bool Server_active_set(std::shared_ptr<tt_server> s) override
    {
        active_ = s;
        return true;
    }
    std::string NickName_read() override { return "fuzz"; }
    std::string Wd_read() override { return wd_; }
    std::string Log_timestamp_init() override { return "2024-01-01 00:00:00"; }
    bool DisplayTimestamp_read() override { return true; }
    std::string Timestamp_console_read() override { return ts_; }
    void Timestamp_console_set(std::string str) override { ts_ = std::move(str); }
    bool Shutdown_begun() override { return false; }

private:
    std::string wd_;
    std::weak_ptr<tt_server> active_;
    std::string ts_;
};

std::string make_wd()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "dispatch_fuzz.XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        fail("cannot make a temporary folder");
    return tmpl;
}

struct fixture {
    sink_console console;
    std::string wd = make_wd();
    fuzz_owner owner{wd};
    unsigned long inputs = 0;

    fixture() { console_set_io(&console); }
    ~fixture()
    {
        std::error_code ec;
        std::filesystem::remove_all(wd, ec);
    }
    static fixture& the();
};

fixture& fixture::the()
{
    static fixture f;
    return f;
}

server_settings fuzz_settings()
{
    server_settings s;
    s.DisplayName = "fuzz";
    // Never dialled (no reconnection is asked for), but a stray dial would find nothing here.
    s.Host = "127.0.0.1";
    s.Tcpport = "1";
    s.AccountName = "bot";
    s.DisplayExtendedConnInfo = s.DisplayStatusUpdates = s.DisplaySubscriptionUpdates = true;
    s.DisplayEvents = s.BeepOnCriticalEvents = s.LogEvents = s.LogEventsAccount = true;
    s.AutoSubscriptions = 0xffff;
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fixture& f = fixture::the();
    // The account logs are named by the input: keep the folder from growing without end.
    if (++f.inputs % 512 == 0) {
        std::error_code ec;
        std::filesystem::remove_all(f.wd + "/logs", ec);
    }

    auto s = std::make_shared<tt_server>(fuzz_settings());
    s->Config_set(&f.owner);
    f.owner.Server_active_set(s);

    std::string_view in(reinterpret_cast<const char*>(data), size);
    while (!in.empty()) {
        const std::size_t lf = in.find('\n');
        s->Dispatch(in.substr(0, lf));
        in = lf == std::string_view::npos ? std::string_view() : in.substr(lf + 1);
    }

    // Tasks the events started (the login, automatic subscribing and moving) must fail at once
    // without a connection; one that waits is a hang.
    if (!s->Tasks().wait_idle(std::chrono::seconds(10)))
        fail("a task started by an event did not end");
    if (s->connected())
        fail("the server connected");
    if (std::string fault = roster_fault(s->Roster()); !fault.empty())
        fail(fault);
    f.owner.Server_active_set(nullptr);
    return 0;
}
