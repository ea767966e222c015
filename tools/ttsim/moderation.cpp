// SPDX-License-Identifier: GPL-3.0-or-later
// Bans and channel operators, as the real server answers them.
#include <algorithm>
#include <chrono>

#include "world.h"

namespace ttsim {

namespace {

// Answers the ban, listbans, unban and op commands and tells whether a user is banned from the
// server. Bans live in bans_ in the order they were made; the type bits say whether an entry
// counts by address, by account or both, and the channel bit ties it to one channel. The command
// handlers check the caller with may_moderate before they touch bans or operators, and return an
// error result at the first failed check. Operators are kept in the channel itself and changed
// through update_channel.
constexpr long long kBanChannel = 0x1, kBanAddress = 0x2, kBanAccount = 0x4;

bool is_operator(const channel_info* c, int uid)
{
    return c && std::find(c->operators.begin(), c->operators.end(), uid) != c->operators.end();
}

long long now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

void world::add_moderation_commands(std::map<std::string, command_entry, std::less<>>& t)
{
    t.insert_or_assign("ban", command_entry{&world::cmd_ban, true});
    t.insert_or_assign("listbans", command_entry{&world::cmd_listbans, true});
    t.insert_or_assign("unban", command_entry{&world::cmd_unban, true});
    t.insert_or_assign("op", command_entry{&world::cmd_op, true});
}

// Any one of three grounds is enough: user type 2, the given right, or being an operator of the
// channel. chanid 0 means the whole server, where operator status does not count. A missing
// channel has no operators, so a caller without the right gets 2006 and not 3005.
bool world::may_moderate(const session& s, long long right, int chanid) const
{
    return s.usertype == 2 || (s.rights & right) || (chanid && is_operator(channel(chanid), s.id));
}

bool world::banned(const session& s, std::string_view username) const
{
    for (const ban_entry& b : bans_)
        if (!(b.type & kBanChannel) &&
            (((b.type & kBanAddress) && b.ip == s.ip) || ((b.type & kBanAccount) && b.username == username)))
            return true;
    return false;
}

cmd_result world::cmd_ban(session& s, const proto_line& l)
{
    const int cid = static_cast<int>(l.get_int("chanid").value_or(0));
    if (!may_moderate(s, kRightBan, cid))
        return error_result(2006);
    if (cid && !channel(cid))
        return error_result(3005);
    ban_entry b;
    b.type = l.get_int("type").value_or(kBanAddress);
    // The target is taken from the first of userid, ipaddr and username that is present. With
    // userid, address and name are both recorded, whatever the type, and the type decides later
    // which of them counts.
    if (auto uid = l.get_int("userid")) {
        const session* u = find(static_cast<int>(*uid));
        if (!u || !u->logged_in || u->closed)
            return error_result(3006);
        b.ip = u->ip;
        b.username = u->username;
        b.nickname = u->nickname;
        if (u->chanid)
            b.channel = path_of(u->chanid);
    } else if (auto ip = l.get_text("ipaddr")) {
        b.ip = *ip;
    } else if (auto name = l.get_text("username")) {
        b.username = *name;
    } else {
        return error_result(1002, "userid");
    }
    if (cid) {
        // Replaces the channel noted from the user's position, so the entry names the channel the
        // ban is for.
        b.type |= kBanChannel;
        b.chanid = cid;
        b.channel = path_of(cid);
    }
    b.owner = s.username;
    b.bantime = now_seconds();
    bans_.push_back(std::move(b));
    return {};
}

cmd_result world::cmd_listbans(session& s, const proto_line& l)
{
    const int cid = static_cast<int>(l.get_int("chanid").value_or(0));
    if (!may_moderate(s, kRightBan, cid))
        return error_result(2006);
    if (cid && !channel(cid))
        return error_result(3005);
    long long index = std::max(0LL, l.get_int("index").value_or(0));
    long long count = l.get_int("count").value_or(1000000);
    for (const ban_entry& b : bans_) {
        const bool listed = cid ? (b.type & kBanChannel) && b.chanid == cid : !(b.type & kBanChannel);
        if (!listed)
            continue;
        // index and count apply to listed entries, not to positions in bans_: with three listed
        // entries, index 1 and count 1 skip the first, send the second and stop at the third.
        if (index > 0) {
            --index;
            continue;
        }
        if (count-- <= 0)
            break;
        line_builder out("userbanned");
        out.num("type", b.type).text("ipaddr", b.ip).text("channel", b.channel).text("nickname", b.nickname);
        out.text("username", b.username).num("bantime", b.bantime).text("owner", b.owner);
        send(s, out.str());
    }
    return {};
}

cmd_result world::cmd_unban(session& s, const proto_line& l)
{
    const int cid = static_cast<int>(l.get_int("chanid").value_or(0));
    if (!may_moderate(s, kRightBan, cid))
        return error_result(2006);
    const auto ip = l.get_text("ipaddr");
    const auto name = l.get_text("username");
    const auto type = l.get_int("type");
    auto match = [&](const ban_entry& b) {
        if (cid ? b.chanid != cid : (b.type & kBanChannel) != 0)
            return false;
        // The channel bit is masked out on both sides because the line above has already settled
        // the scope. A request for type 2 thus matches a channel ban stored as 3.
        if (type && (*type & ~kBanChannel) != (b.type & ~kBanChannel))
            return false;
        // Without an address or a name nothing matches, and the command answers 3007 instead of
        // clearing the list.
        return (ip && (b.type & kBanAddress) && b.ip == *ip) || (name && (b.type & kBanAccount) && b.username == *name);
    };
    const auto before = bans_.size();
    bans_.erase(std::remove_if(bans_.begin(), bans_.end(), match), bans_.end());
    return bans_.size() == before ? error_result(3007) : cmd_result{};
}

cmd_result world::cmd_op(session& s, const proto_line& l)
{
    auto uid = l.get_int("userid");
    if (!uid)
        return error_result(1002, "userid");
    auto cid = l.get_int("chanid");
    if (!cid)
        return error_result(1002, "chanid");
    if (!may_moderate(s, kRightOperatorEnable, static_cast<int>(*cid)))
        return error_result(2006);
    const session* u = find(static_cast<int>(*uid));
    if (!u || !u->logged_in || u->closed)
        return error_result(3006);
    const channel_info* c = channel(static_cast<int>(*cid));
    if (!c)
        return error_result(3005);
    // The change is made on a copy and handed to update_channel, so the stored channel is not
    // edited behind its back.
    channel_info changed = *c;
    auto& ops = changed.operators;
    // Removing first keeps the id from being listed twice when op is repeated. A missing or zero
    // opstatus stops here and so takes the status away.
    ops.erase(std::remove(ops.begin(), ops.end(), u->id), ops.end());
    if (l.get_int("opstatus").value_or(0))
        ops.push_back(u->id);
    update_channel(changed);
    return {};
}

} // namespace ttsim
