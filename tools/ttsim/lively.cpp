// SPDX-License-Identifier: GPL-3.0-or-later
#include "lively.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace ttsim {

namespace {

// Simulates a small group of users who log in, move between channels, talk and leave on a server
// object. The constructor creates their accounts; each step then compares the members with the
// server's state, weighs the kinds of event possible at that moment, draws one and carries it out.
// start() repeats this on a thread of its own with random gaps, and step() does it once for the
// caller. Both take the same lock, so steps do not overlap. Choices come from one seeded
// generator, so adding or removing a draw changes all that follow.
constexpr std::array kNames = {"Anna", "Boris", "Chen", "Dana", "Emil", "Farah", "Gus", "Hana"};
// Used as format strings in look_of, so each must contain exactly one %s and no other conversion.
constexpr std::array kLooks = {"%s", "%s (away)", "%s_", "The real %s", "%s on mobile"};
constexpr std::array kChannelTexts = {
    "Good morning, everyone.", "Has anyone seen the new channel?", "brb, coffee", "Anyone up for a game?",
    "The sound is much better today.", "Who is hosting tonight?", "lol", "I'll be back in five minutes.",
    "Can you hear me?", "Welcome back!"};
constexpr std::array kPrivateTexts = {"Hi there!", "Are you a bot?", "Can you move me to the Games channel?",
                                      "Thanks for the help earlier.", "Ping?", "What does the bot do?"};
constexpr std::array kBroadcastTexts = {"Server restart at midnight.", "Meeting in the Lobby in ten minutes."};
constexpr std::array kStatusTexts = {"", "Having lunch", "In a meeting", "Back soon", "Listening", "Gaming"};

std::string look_of(const std::string& name, int look)
{
    char buf[64];
    // snprintf cuts a longer result to fit the buffer and still ends it with a null.
    std::snprintf(buf, sizeof buf, kLooks[static_cast<size_t>(look) % kLooks.size()], name.c_str());
    return buf;
}

} // namespace

// The names are in the order of lively_kind, whose value is the index.
const char* lively_kind_name(lively_kind k)
{
    static const char* const names[kLivelyKinds] = {"login", "logout", "join", "leave", "nick",
                                                    "status", "channel message", "private message", "broadcast"};
    return names[static_cast<int>(k)];
}

lively::lively(server& srv, lively_options opts)
    : srv_(srv), opts_(opts), rng_(opts.seed)
{
    // The accounts are this world's own; nobody else needs their password, so none is built in.
    std::random_device rd;
    // Room for two 32-bit values of eight hex digits each and the closing null.
    char pw[17];
    std::snprintf(pw, sizeof pw, "%08x%08x", rd(), rd());
    password_ = pw;
    // At least one user and no more than there are names, which keeps the index into kNames in
    // range.
    const int n = std::clamp(opts_.users, 1, static_cast<int>(kNames.size()));
    for (int i = 0; i < n; ++i) {
        member mb;
        mb.nickname = kNames[static_cast<size_t>(i)];
        mb.username = "lively-" + mb.nickname;
        std::transform(mb.username.begin(), mb.username.end(), mb.username.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        account a = plain_account(mb.username, password_);
        a.may_broadcast = opts_.broadcast;
        a.note = "lively world";
        srv_.add_account(a);
        members_.push_back(std::move(mb));
    }
}

// The thread uses the other fields, so it must have ended before they are destroyed.
lively::~lively() { stop(); }

// Gives 0 to n - 1. For n of 1 or less it returns 0 without drawing, so such calls do not advance
// the generator.
int lively::pick(int n) { return n <= 1 ? 0 : static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

bool lively::chance(int one_in) { return pick(one_in) == 0; }

// Counts every text, even when numbering is off.
std::string lively::numbered(std::string text)
{
    ++count_;
    if (opts_.numbered)
        text += " (" + std::to_string(count_) + ")";
    return text;
}

lively_event lively::step()
{
    std::lock_guard lock(m_);
    return do_step();
}

// The caller must hold m_. The server is looked at afresh on each step, and all choices below are
// made from that picture.
lively_event lively::do_step()
{
    // The server's view is the truth: another client may have moved or kicked our users.
    std::vector<member*> in, out;
    std::vector<user_info> present;
    std::vector<user_info> others; // logged in, but not by us
    for (auto& mb : members_) {
        auto u = mb.id ? srv_.user(mb.id) : std::nullopt;
        if (u && u->logged_in && !u->closed) {
            in.push_back(&mb);
            present.push_back(*u);
        } else {
            // Forgets an id that is no longer logged in, so that the member can be picked for a
            // new login.
            mb.id = 0;
            out.push_back(&mb);
        }
    }
    for (const user_info& u : srv_.online_users())
        if (std::none_of(members_.begin(), members_.end(), [&](const member& mb) { return mb.id == u.id; }))
            others.push_back(u);
    // Channels with a password are left out, as the join below does not give one.
    std::vector<channel_info> open_channels;
    for (const channel_info& c : srv_.channels())
        if (c.password.empty())
            open_channels.push_back(c);
    auto chan_of = [&](const member* mb) {
        for (const user_info& u : present)
            if (u.id == mb->id)
                return u.chanid;
        return 0;
    };
    auto has_other = [&](int chanid) {
        return chanid && std::any_of(others.begin(), others.end(), [&](const user_info& o) { return o.chanid == chanid; });
    };
    std::vector<member*> seated;
    for (member* mb : in)
        if (chan_of(mb))
            seated.push_back(mb);

    const int nin = static_cast<int>(in.size());
    // Rounded up: 4 for 8 members, 1 for a single one. Below it logins are favoured, which fills
    // the world quickly at first.
    const int half = (static_cast<int>(members_.size()) + 1) / 2;
    // One weight for each lively_kind, in its order. A weight of 0 rules out an event whose case
    // would have nobody to pick from, so the cases rely on these conditions. The sum is never 0:
    // either someone is out and can log in, or all are in and can change nick.
    int weight[kLivelyKinds] = {
        out.empty() ? 0 : (nin < half ? 4 : 1),                      // login
        nin > 1 ? 1 : 0,                                              // logout
        nin > 0 && !open_channels.empty() ? 3 : 0,                    // join
        seated.empty() ? 0 : 1,                                       // leave
        nin > 0 ? 1 : 0,                                              // nick
        nin > 0 ? 2 : 0,                                              // status
        seated.empty() ? 0 : 3,                                       // channel message
        nin > 0 && (!others.empty() || nin > 1) ? 2 : 0,              // private message
        opts_.broadcast && nin > 0 ? 1 : 0,                           // broadcast
    };
    int total = 0;
    for (int w : weight)
        total += w;
    // Walks the table until r falls inside a weight. With weights 4, 0, 3 and r = 5, login leaves
    // 1, logout takes nothing, and 1 is below 3, so join is chosen. As r starts below the total, k
    // stays within the table.
    int r = pick(total);
    int k = 0;
    while (r >= weight[k])
        r -= weight[k++];

    lively_event ev;
    ev.kind = static_cast<lively_kind>(k);
    switch (ev.kind) {
    case lively_kind::login: {
        member* mb = out[static_cast<size_t>(pick(static_cast<int>(out.size())))];
        // The look is kept across logins, so a member returns under the name it last had.
        ev.text = look_of(mb->nickname, mb->look);
        ev.user = srv_.login_user(mb->username, password_, ev.text, "Lively");
        ev.result = ev.user ? cmd_result{} : cmd_result{1, "login failed", {}};
        mb->id = ev.user;
        break;
    }
    case lively_kind::logout: {
        member* mb = in[static_cast<size_t>(pick(nin))];
        ev.user = mb->id;
        ev.result = srv_.logout(mb->id);
        srv_.drop(mb->id); // a scripted connection that has logged out is of no further use
        mb->id = 0;
        break;
    }
    case lively_kind::join: {
        member* mb = in[static_cast<size_t>(pick(nin))];
        ev.user = mb->id;
        std::vector<int> choice;
        for (const channel_info& c : open_channels)
            if (c.id != chan_of(mb))
                choice.push_back(c.id);
        // Now and then where a client is, so its operator sees users come and go.
        std::vector<int> near;
        for (int id : choice)
            if (has_other(id))
                near.push_back(id);
        // The chance is drawn only if there is such a channel, and then succeeds one time in
        // three.
        const auto& from = !near.empty() && chance(3) ? near : choice;
        if (from.empty()) { // the only open channel is the one it is in: step out instead
            // The event is relabelled so that the caller is told what really happened.
            ev.kind = lively_kind::leave;
            ev.result = srv_.leave(mb->id);
            break;
        }
        ev.target = from[static_cast<size_t>(pick(static_cast<int>(from.size())))];
        ev.result = srv_.join(mb->id, ev.target);
        break;
    }
    case lively_kind::leave: {
        member* mb = seated[static_cast<size_t>(pick(static_cast<int>(seated.size())))];
        ev.user = mb->id;
        ev.target = chan_of(mb);
        ev.result = srv_.leave(mb->id);
        break;
    }
    case lively_kind::nick: {
        member* mb = in[static_cast<size_t>(pick(nin))];
        ev.user = mb->id;
        // Moves on by 1 to 4 places out of 5, so the new look differs from the old: from 2 it goes
        // to 3, 4, 0 or 1.
        mb->look = (mb->look + 1 + pick(static_cast<int>(kLooks.size()) - 1)) % static_cast<int>(kLooks.size());
        ev.text = look_of(mb->nickname, mb->look);
        ev.result = srv_.change_nick(mb->id, ev.text);
        break;
    }
    case lively_kind::status: {
        member* mb = in[static_cast<size_t>(pick(nin))];
        ev.user = mb->id;
        const long long mode = pick(3) == 0 ? 1 : 0; // away now and then, online mostly
        ev.text = kStatusTexts[static_cast<size_t>(pick(static_cast<int>(kStatusTexts.size())))];
        ev.result = srv_.change_status(mb->id, mode, ev.text);
        break;
    }
    case lively_kind::channel_message: {
        std::vector<member*> near;
        for (member* mb : seated)
            if (has_other(chan_of(mb)))
                near.push_back(mb);
        // Half the time it prefers a member whose channel holds a client from outside, if there is
        // one.
        const auto& from = !near.empty() && chance(2) ? near : seated;
        member* mb = from[static_cast<size_t>(pick(static_cast<int>(from.size())))];
        ev.user = mb->id;
        ev.target = chan_of(mb);
        ev.text = numbered(kChannelTexts[static_cast<size_t>(pick(static_cast<int>(kChannelTexts.size())))]);
        ev.result = srv_.message_channel(mb->id, ev.target, ev.text);
        break;
    }
    case lively_kind::private_message: {
        member* mb = in[static_cast<size_t>(pick(nin))];
        ev.user = mb->id;
        std::vector<int> peers;
        for (member* p : in)
            if (p != mb)
                peers.push_back(p->id);
        // With both groups present, outsiders get two messages in three. The weight made sure that
        // there is an outsider or a second member, so peers is not empty when the other branch is
        // taken.
        if (!others.empty() && (peers.empty() || !chance(3)))
            ev.target = others[static_cast<size_t>(pick(static_cast<int>(others.size())))].id;
        else
            ev.target = peers[static_cast<size_t>(pick(static_cast<int>(peers.size())))];
        ev.text = numbered(kPrivateTexts[static_cast<size_t>(pick(static_cast<int>(kPrivateTexts.size())))]);
        ev.result = srv_.message_user(mb->id, ev.target, ev.text);
        break;
    }
    case lively_kind::broadcast: {
        member* mb = in[static_cast<size_t>(pick(nin))];
        ev.user = mb->id;
        ev.text = numbered(kBroadcastTexts[static_cast<size_t>(pick(static_cast<int>(kBroadcastTexts.size())))]);
        ev.result = srv_.broadcast(mb->id, ev.text);
        break;
    }
    }
    return ev;
}

// Ends an earlier run first. The callback runs on the new thread with no lock held, so it may call
// step(), but not stop(), which would make the thread join itself.
void lively::start(std::function<void(const lively_event&)> on_event)
{
    stop();
    runner_ = std::jthread([this, on_event = std::move(on_event)](std::stop_token st) {
        // Gaps have their own generator, so the events are the same whether stepped or run.
        std::mt19937 gaps(opts_.seed ^ 0x9e3779b9u);
        // A pace of 3000 ms gives gaps of 1000 to 3000 ms. The minimum of 1 keeps the range valid
        // for a pace of 0 or less.
        const long long longest = std::max<long long>(opts_.pace.count(), 1);
        const long long shortest = longest / 3;
        std::unique_lock lock(run_m_);
        while (!st.stop_requested()) {
            const auto gap = std::chrono::milliseconds(shortest + static_cast<long long>(gaps() % static_cast<uint32_t>(longest - shortest + 1)));
            // The predicate is never true, so only the end of the gap or a stop request ends the
            // wait; a stray wakeup does not cut it short.
            run_cv_.wait_for(lock, st, gap, [] { return false; });
            // A stop during the gap must not lead to one more event.
            if (st.stop_requested())
                break;
            // The lock serves the wait alone and is not held during the event or the callback.
            lock.unlock();
            lively_event ev = step();
            if (on_event)
                on_event(ev);
            lock.lock();
        }
    });
}

// Returns once the thread has ended, which includes any event and callback in progress. Calling it
// again, or without a start, does nothing.
void lively::stop()
{
    if (runner_.joinable()) {
        runner_.request_stop();
        runner_.join();
    }
}

} // namespace ttsim
