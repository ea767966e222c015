// SPDX-License-Identifier: GPL-3.0-or-later
// The requests the bot sends: each checks what it can, sends one numbered command (two for a
// subscription change) and reports its own failure.
#include "server/tt_server.h"

#include <atomic>

#include "protocol/codec.h"
#include "server/message_info.h"
#include "server/message_split.h"

namespace {

// Turns operator and automatic requests into server commands. Each request first asks cmd_can_send
// and, where it can, checks its arguments against the locally known users and channels, then
// formats a line and hands it to the sending code. Most block until the reply has ended, through
// Send or Send_reported. Moves and subscription changes are built on queue forms that return at
// once and report through a done callback; their blocking forms wrap these with flag_wait. A queue
// form that returns true has called done or will call it, even for a refused request; one that
// returns false does not call it.
std::string num(std::int64_t v) { return std::to_string(v); }

// Sends a text message in pieces the server keeps whole ("more=1" on all but the last), each shown
// and logged as it goes; true only when every piece went. `head` comes before the content.
template <class Shown>
bool send_message(tt_server& s, std::vector<std::string> head, const std::string& message, Shown shown)
{
    const std::vector<std::string_view> pieces = message_split(message);
    // The length of the addressing part, so that each round can cut head back to it. With type and
    // destuserid that is 4 strings; a piece with "more" grows it to 8, and without the cut the old
    // content would go out again with the next piece.
    const std::size_t first_param = head.size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        head.resize(first_param);
        head.insert(head.end(), {"content", std::string(pieces[i])});
        // With 3 pieces, i = 0 and i = 1 carry the mark and i = 2 does not.
        if (i + 1 < pieces.size())
            head.insert(head.end(), {"more", "1"});
        // Send waits for the reply, so a piece goes out only after the one before it was accepted,
        // and a failure stops the rest.
        tt_server::send_result r = s.Send(teamtalk_format_cmd("message", head), true);
        if (!r.ok) {
            std::string text = "Failed to send message: " + r.error;
            // Here i equals the number of pieces already accepted: a failure at i = 2 of 3 reports
            // the first 2 as sent. At i = 0 nothing went, so the plain error is enough.
            if (i > 0)
                text += "\r\nOnly the first " + num(static_cast<std::int64_t>(i)) + " of " +
                        num(static_cast<std::int64_t>(pieces.size())) + " parts were sent.";
            s.Log_write(text, true);
            return false;
        }
        shown(pieces[i]);
    }
    return true;
}

} // namespace

bool tt_server::cmd_changenick(const std::string& nickname)
{
    // cmd_can_send logs the reason itself, with this text in front, so the early return adds no
    // message.
    if (!cmd_can_send("Unable to change nickname."))
        return false;
    // The user is looked up again and may be gone by now; the comparison is then skipped and the
    // server decides.
    if (auto me = User_find_id(Uid_read()); me && me->NickName_read() == nickname) {
        Log_write("Failed to change nickname: nicknames identical.", true);
        return false;
    }
    return Send_reported(teamtalk_format_cmd("changenick", {"nickname", nickname}), "Failed to change nickname");
}

bool tt_server::cmd_changestatus(std::int64_t mode, const std::string& msg)
{
    if (!cmd_can_send("Unable to change status."))
        return false;
    // Both parts must match to count as identical: the same mode with a new message is still sent.
    if (auto me = User_find_id(Uid_read()); me && me->StatusMode_read() == mode && me->StatusMsg_read() == msg) {
        Log_write("Failed to change status: status identical.", true);
        return false;
    }
    return Send_reported(teamtalk_format_cmd("changestatus", {"statusmode", num(mode), "statusmsg", msg}),
                         "Failed to change status");
}

bool tt_server::cmd_message_user(std::int64_t uid, const std::string& message)
{
    if (!cmd_can_send("Unable to send message."))
        return false;
    if (uid == Uid_read()) {
        Log_write("Failed to send message: user ID is the bot.", true);
        return false;
    }
    if (message.empty()) {
        Log_write("Failed to send message: message empty.", true);
        return false;
    }
    // The callback runs after each accepted piece and looks the users up afresh, since they can
    // change while a long message waits for its replies.
    return send_message(*this, {"type", "1", "destuserid", num(uid)}, message, [&](std::string_view piece) {
        Message_info(kMsgPrivate, User_find_id(Uid_read()), User_find_id(uid), nullptr, piece);
    });
}

bool tt_server::cmd_message_channel(std::int64_t cid, const std::string& message)
{
    if (!cmd_can_send("Unable to send message."))
        return false;
    if (!Channel_find_id(cid)) {
        Log_write("Failed to send message: invalid channel.", true);
        return false;
    }
    if (message.empty()) {
        Log_write("Failed to send message: message empty.", true);
        return false;
    }
    return send_message(*this, {"type", "2", "chanid", num(cid)}, message, [&](std::string_view piece) {
        Message_info(kMsgChannel, User_find_id(Uid_read()), nullptr, Channel_find_id(cid), piece);
    });
}

bool tt_server::cmd_message_broadcast(const std::string& message)
{
    if (!cmd_can_send("Unable to send message."))
        return false;
    if (message.empty()) {
        Log_write("Failed to send message: message empty.", true);
        return false;
    }
    return send_message(*this, {"type", "3"}, message, [&](std::string_view piece) {
        Message_info(kMsgBroadcast, User_find_id(Uid_read()), nullptr, nullptr, piece);
    });
}

bool tt_server::cmd_join(std::int64_t cid, const std::string& password)
{
    if (!cmd_can_send("Unable to join channel."))
        return false;
    if (!Channel_find_id(cid)) {
        Log_write("Failed to join channel: invalid channel id.", true);
        return false;
    }
    if (auto me = User_find_id(Uid_read())) {
        // The bot may be in no channel at all, hence the test of ch before its id is read.
        if (auto ch = me->Channel_read(); ch && ch->Id_read() == cid) {
            Log_write("Failed to join channel: already in channel " + num(cid) + ".", true);
            return false;
        }
    }
    // Set before the command leaves, because the reply is handled while Send_reported is still
    // waiting.
    Join_pending_set(cid, password);
    const bool ok = Send_reported(teamtalk_format_cmd("join", {"chanid", num(cid), "password", password}),
                                  "Failed to join channel");
    // Cleared after success and failure alike, so neither the channel nor the password outlasts
    // this request.
    Join_pending_set(0, "");
    return ok;
}

bool tt_server::cmd_leave()
{
    if (!cmd_can_send("Unable to leave channel."))
        return false;
    auto me = User_find_id(Uid_read());
    if (!me || !me->Channel_read()) {
        Log_write("Failed to leave channel: not in a channel.", true);
        return false;
    }
    if (!Send_reported("leave", "Failed to leave channel"))
        return false;
    // Reached only once the server has accepted the leave; a refusal or a lost connection returns
    // above and leaves the rejoin state alone.
    Rejoin_forget();
    return true;
}

namespace {

// Queues through `queue` and waits for its flag: the operator's own request.
template <class Queue>
bool flag_wait(tt_server& s, Queue queue)
{
    struct waiter {
        cmd_latch latch;
        bool ok = false;
    };
    // Shared with the callback, so the flag and latch live as long as either side holds them.
    auto w = std::make_shared<waiter>();
    // Counted before queuing, since the callback may run inside queue itself. A done() on a latch
    // at zero is ignored, and the wait below would then never end.
    w->latch.add();
    if (!queue([w](bool ok) {
            // Written before the latch is released; the latch's lock makes the value visible to
            // the waiting thread.
            w->ok = ok;
            w->latch.done();
        }))
        return false;
    // The wait also expires overdue commands, so it ends even when no reply comes.
    w->latch.wait(s);
    return w->ok;
}

} // namespace

bool tt_server::cmd_move_user(std::int64_t uid, std::int64_t cid)
{
    return flag_wait(*this, [&](std::function<void(bool)> done) {
        return cmd_move_user_queue(uid, cid, false, std::move(done));
    });
}

bool tt_server::cmd_move_user_queue(std::int64_t uid, std::int64_t cid, bool automatic, std::function<void(bool)> done)
{
    // Returns true although the move failed: done has already been told, and false would mean that
    // it was not called. A null text is for cmd_can_send, which has logged already.
    auto refused = [&](const char* text) {
        if (text)
            Log_write(text, true);
        done(false);
        return true;
    };
    if (!cmd_can_send("Unable to move user."))
        return refused(nullptr);
    if (!User_find_id(uid))
        return refused("Failed to move user: invalid user ID.");
    if (!Channel_find_id(cid))
        return refused("Failed to move user: invalid channel ID.");
    return Send_async(teamtalk_format_cmd("moveuser", {"userid", num(uid), "chanid", num(cid)}), true, automatic,
                      [this, done = std::move(done)](const send_result& r) {
                          if (!r.ok)
                              Log_write("Failed to move user: " + r.error, true);
                          done(r.ok);
                      });
}

bool tt_server::cmd_ping()
{
    if (!cmd_can_send("Unable to ping server."))
        return false;
    return Send_reported("ping", "Failed to ping server");
}

bool tt_server::cmd_changesubscriptions(std::int64_t uid, std::int64_t subs)
{
    return flag_wait(*this, [&](std::function<void(bool)> done) {
        return cmd_changesubscriptions_queue(uid, subs, false, std::move(done));
    });
}

bool tt_server::cmd_changesubscriptions_queue(std::int64_t uid, std::int64_t subs, bool automatic,
                                              std::function<void(bool)> done)
{
    if (!cmd_can_send("Unable to change subscriptions.")) {
        done(false);
        return true;
    }
    auto usr = User_find_id(uid);
    if (!usr) {
        Log_write("Failed to change user subscriptions: invalid user ID.", true);
        done(false);
        return true;
    }
    const std::int64_t local = usr->Subscriptions_local_read();
    if (subs == local) {
        Log_write("Failed to change user subscriptions: local subscriptions already match given subscriptions.",
                  true);
        done(false);
        return true;
    }
    // Only the bits that differ are sent. With local = 5 (101) and subs = 6 (110), add is 2 and
    // remove is 1; the shared bit 4 appears in neither command.
    const std::int64_t add = subs & ~local;
    const std::int64_t remove = local & ~subs;
    auto line = [uid](const char* word, std::int64_t bits) {
        return teamtalk_format_cmd(word, {"userid", num(uid), "sublocal", num(bits)});
    };
    // One command, the usual case, needs nothing shared: thousands may wait at once.
    if (add == 0 || remove == 0) {
        const char* failed = add != 0 ? "Subscription error: " : "Unsubscription error: ";
        return Send_async(line(add != 0 ? "subscribe" : "unsubscribe", add != 0 ? add : remove), true, automatic,
                          [this, failed, done = std::move(done)](const send_result& r) {
                              if (!r.ok)
                                  Log_write(failed + r.error, true);
                              done(r.ok);
                          });
    }
    // Both commands are queued back to back, so the subscribe goes out first; the flag comes once
    // both are answered.
    struct both {
        std::atomic<int> pending{1}; // one for the queuing below
        std::atomic<bool> any_ok{false};
        std::function<void(bool)> done;
    };
    auto st = std::make_shared<both>();
    st->done = std::move(done);
    // Whoever drops the count to zero calls done, so it runs once. With both commands queued the
    // count climbs from 1 to 3, and two answers plus the final finish() bring it back to 0. The
    // flag is true if at least one command succeeded.
    auto finish = [st] {
        if (st->pending.fetch_sub(1) == 1)
            st->done(st->any_ok.load());
    };
    auto queue = [&](const char* word, std::int64_t bits, const char* failed) {
        // Counted before the send, as the answer may come before Send_async returns.
        st->pending.fetch_add(1);
        auto answered = [this, finish, failed, st](const send_result& r) {
            if (r.ok)
                st->any_ok = true;
            else
                Log_write(failed + r.error, true);
            finish();
        };
        const bool queued = Send_async(line(word, bits), true, automatic, std::move(answered));
        // A command turned away never has its callback called, so its count is taken back here.
        // The queuing's own count is still held, so this cannot be the last one.
        if (!queued)
            st->pending.fetch_sub(1);
        return queued;
    };
    // If the subscribe is turned away, the unsubscribe is not tried.
    bool queued = queue("subscribe", add, "Subscription error: ");
    if (queued)
        queued = queue("unsubscribe", remove, "Unsubscription error: ");
    if (!queued && st->pending.load() == 1) {
        st->done = nullptr; // nothing went: the caller hears of it from the result
        return false;
    }
    // Gives up the queuing's own count. If the answers are already in, this call is the one that
    // runs done; otherwise the last answer does.
    finish();
    return true;
}
