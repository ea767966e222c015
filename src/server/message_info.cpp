// SPDX-License-Identifier: GPL-3.0-or-later
// Delivered text messages: who sees what on the console, and which log gets which text.
#include "server/message_info.h"

#include <string>

#include "model/channel.h"
#include "model/user.h"

namespace {

// An unknown kind gives an empty view, which Message_info takes as the sign to drop the message.
// The views point at string literals, so they stay valid after the return.
std::string_view kind_name(std::int64_t kind)
{
    switch (kind) {
    case kMsgPrivate:
        return "private";
    case kMsgChannel:
        return "channel";
    case kMsgBroadcast:
        return "broadcast";
    case kMsgCustomPrivate:
        return "custom private";
    default:
        return {};
    }
}

// Joins the parts with a single reservation: the sizes are added up first, so the appends never
// have to grow the string. The parts are only views, but a temporary string made in the argument
// list lives until the call has returned.
std::string cat(std::initializer_list<std::string_view> parts)
{
    std::size_t size = 0;
    for (std::string_view p : parts)
        size += p.size();
    std::string out;
    out.reserve(size);
    for (std::string_view p : parts)
        out += p;
    return out;
}

} // namespace

// Chooses the wording by who is looking: the sender's account reads "sent", the receiver's
// "received", and two other users' private message gets a text naming both. Each kind needs its
// own arguments: `usr_dest` for the private kinds, `ch` for a channel message. When one is
// missing, the message is dropped silently.
void tt_server::Message_info(std::int64_t msg_type, const std::shared_ptr<tt_user>& usr_src,
                             const std::shared_ptr<tt_user>& usr_dest, const std::shared_ptr<tt_channel>& ch,
                             std::string_view msg_content)
{
    const report_view& view = report_view_read();
    // Messages inside our own command's reply are echoes of what we sent.
    if (view.cmdid != 0)
        return;
    const std::int64_t self = view.uid;
    // Used only by the channel branch, to skip building a path and an account text that nobody
    // wants. The other branches call the account writes without looking at it.
    const bool log_accounts = view.log_events && view.log_events_account && view.owner;
    const std::string_view k = kind_name(msg_type);
    if (k.empty() || !usr_src)
        return;
    // Both private kinds take the same route and differ only in the word in `k`.
    const bool is_private = msg_type == kMsgPrivate || msg_type == kMsgCustomPrivate;
    if (is_private && !usr_dest)
        return;
    // Looked up for channel messages only. The channel branch below dereferences `bot` and `ch`
    // without another test, so it depends on this return.
    std::shared_ptr<tt_user> bot;
    if (msg_type == kMsgChannel) {
        bot = User_find_id(self);
        if (!ch || !bot)
            return;
    }

    const std::string s = usr_src->NickName_log();
    const std::string src_account = usr_src->UserName_read();
    const std::string_view c = msg_content;
    const bool from_bot = usr_src->Uid_read() == self;

    // The accounts are named per write: this also runs in the command task (for what the bot
    // sent), where the reader's account target of the event in hand must not be touched.
    if (is_private) {
        const std::string d = usr_dest->NickName_log();
        const std::string dest_account = usr_dest->UserName_read();
        const std::string sent = cat({k, " message sent to ", d, ":\r\n", c});
        const std::string received = cat({k, " message received from ", s, ":\r\n", c});
        const bool to_bot = usr_dest->Uid_read() == self;
        // The bot is one end of the conversation. If alice writes to it, her account's entry reads
        // "alice: private message sent to ...", while the other account's starts with the
        // receiver's name and says "received from alice".
        if (to_bot || from_bot) {
            Log_write_files_as(src_account, s + ": " + sent);
            // When both ends use the same account, the "sent" entry above already covers it; a
            // second one would record the message twice.
            if (dest_account != src_account)
                Log_write_account_as(dest_account, d + ": " + received);
            // The console speaks from the bot's side, so there is no leading nickname. If the bot
            // is both sender and receiver, the "received" text wins.
            Log_console(to_bot ? received : sent, true);
            return;
        }
        const std::string onlooker = cat({k, " message from ", s, " to ", d, ":\r\n", c});
        // Two other users on one account get one combined write from the sender's side. With
        // different accounts each gets its own view, and the main log gets the neutral text.
        if (dest_account == src_account) {
            Log_write_files_as(src_account, s + ": " + sent);
        } else {
            Log_write_account_as(src_account, s + ": " + sent);
            Log_write_account_as(dest_account, d + ": " + received);
            Log_write_main(onlooker);
        }
        Log_console(onlooker, false);
        return;
    }

    if (msg_type == kMsgChannel) {
        // Compares the channel objects themselves, not their ids or paths. A bot that is in no
        // channel gives false, because `ch` is known to be non-null here.
        const bool in_bot_channel = bot->Channel_read() == ch;
        if (from_bot) {
            const std::string text = in_bot_channel ? cat({k, " message sent.\r\n", c})
                                                    : cat({k, " message sent to ", ch->Path_read(), ":\r\n", c});
            Log_write_files_as(src_account, s + ": " + text);
            Log_console(text, false);
            return;
        }
        // The path is built only when a text uses it: most messages are in the bot's channel.
        const bool to_account = !src_account.empty() && log_accounts;
        const std::string p = !in_bot_channel || to_account ? ch->Path_read() : std::string();
        // The channel is named only when it isn't the bot's own. `p` is empty only if this text
        // and the account text both do without it.
        const std::string text = in_bot_channel ? cat({k, " message received from ", s, ":\r\n", c})
                                                : cat({k, " message received from ", s, " to ", p, ":\r\n", c});
        if (to_account)
            Log_write_account_as(src_account, cat({s, ": ", k, " message sent to ", p, ":\r\n", c}));
        Log_write_main(text);
        Log_console(text, false);
        return;
    }

    // Broadcast.
    const std::string sent = cat({s, ": ", k, " message sent.\r\n", c});
    // The bot's own broadcast keeps its nickname in the files but loses it on the console.
    if (from_bot) {
        Log_write_files_as(src_account, sent);
        Log_console(cat({k, " message sent.\r\n", c}), true);
        return;
    }
    Log_write_account_as(src_account, sent);
    const std::string received = cat({k, " message received from ", s, ":\r\n", c});
    Log_write_main(received);
    Log_console(received, true);
}
