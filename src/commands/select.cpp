// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/select.h"

#include "console/console.h"
#include "console/questions.h"
#include "util/text.h"

namespace {

// The texts and look-ups that tell the user selection from the channel selection.
template <class Record>
struct lookup {
    // Shown only when no text was handed in.
    const char* prompt;
    const char* id_question; // "Do you wish to use <text> as a ... ID?"
    const char* missing;     // "<missing><text> doesn't exist."
    // Pointers to members of tt_server let select_records serve both kinds of record; a null
    // result here means that no record has the id.
    std::shared_ptr<Record> (tt_server::*find_id)(std::int64_t);
    std::vector<std::shared_ptr<Record>> (tt_server::*find_all)(std::string_view);
};

// The spaces inside these texts matter, because the typed text is joined on directly: "12" gives
// "Do you wish to use 12 as a user ID?" and "User 12 doesn't exist."
const lookup<tt_user> kUsers{"Please enter a nickname, username, or user id. Press enter for all users.",
                             " as a user ID?", "User ", &tt_server::User_find_id, &tt_server::User_find_all};

const lookup<tt_channel> kChannels{"Please enter a channel name or channel id. Press enter for all channels.",
                                   " as a channel ID?", "channel ", &tt_server::Channel_find_id,
                                   &tt_server::Channel_find_path};

// An empty list alone means that nothing matched; `aborted` and `said` set apart the cases in
// which the caller should stop or need not report the miss again.
template <class Record>
struct found {
    std::vector<std::shared_ptr<Record>> list;
    bool aborted = false;
    std::string text{}; // what was searched for, typed or handed in
    bool said = false;  // an id that does not exist, said already
};

template <class Record>
found<Record> select_records(tt_server& server, std::string_view given, const lookup<Record>& how)
{
    std::string text(given);
    if (text.empty()) {
        // An empty answer is not an abort: it goes on as empty text to find_all, and pick_user
        // recognises it by that.
        read_result r = console_read_prompt(how.prompt);
        if (!r.ok())
            return {{}, true};
        text = r.line;
    }
    // "0" is never an id: it is searched for in names.
    long long id = 0;
    // A number may also be part of a name, so the operator decides. After "no", the same digits
    // are searched for as text; after "yes", an unknown id ends the search without trying names.
    if (str_to_int(text, id) && id != 0) {
        confirm_result q = console_read_confirm("Do you wish to use " + text + how.id_question);
        if (q.aborted)
            return {{}, true};
        if (q.answer) {
            auto rec = (server.*how.find_id)(id);
            if (!rec) {
                console_write(how.missing + text + " doesn't exist.");
                return {{}, false, std::move(text), true};
            }
            return {{rec}, false, std::move(text)};
        }
    }
    // Runs before the return below moves `text` away, since the search gets only a view of it.
    auto list = (server.*how.find_all)(text);
    return {std::move(list), false, std::move(text)};
}

// The channel whose whole path is `text` (the final "/" may be left out): the same letters first,
// else the only one that differs in letter case alone.
channel_ptr exact_path(const std::vector<channel_ptr>& channels, std::string_view text)
{
    if (text.empty())
        return nullptr;
    std::string want(text);
    // Paths are compared with their final "/", so "/lobby" has to become "/lobby/" to match.
    if (!want.ends_with('/'))
        want += '/';
    const std::string want_lower = str_lower(want);
    channel_ptr folded;
    int folded_count = 0;
    for (const auto& ch : channels) {
        const std::string path = ch->Path_read();
        // Returns at once, so an exact match wins even when channels differing only in case came
        // earlier in the list.
        if (path == want)
            return ch;
        if (str_lower(path) == want_lower) {
            folded = ch;
            ++folded_count;
        }
    }
    // With /Lobby/ and /LOBBY/ both present, "/lobby" counts two and gives null, which leaves the
    // choice to the operator.
    return folded_count == 1 ? folded : nullptr;
}

} // namespace

server_ptr server_active_check(std::string_view prompt)
{
    if (!c)
        return nullptr;
    if (server_ptr s = c->Server_active_read())
        return s;
    if (prompt.empty())
        console_write("No active server is currently selected. You must select a server for this command.");
    else
        console_write(prompt);
    return server_menu(c->Servers_read());
}

server_ptr server_menu(const std::vector<server_ptr>& servers)
{
    if (servers.empty()) {
        console_write("No servers available for selection. Please add a server before continuing.");
        return nullptr;
    }
    if (servers.size() == 1) {
        console_write("Only 1 server is available. Automatically selecting " + servers[0]->DisplayName_read());
        return servers[0];
    }
    std::vector<std::string> menu;
    menu.reserve(servers.size());
    // Keeps the order of `servers`, because the menu's index is used directly on that vector.
    for (const auto& s : servers)
        menu.push_back(s->DisplayName_read());
    menu_result m = console_read_menu("Please select a server.\r\n", menu);
    if (m.aborted)
        return nullptr;
    return servers[static_cast<size_t>(m.index)];
}

users_pick server_menu_select_users(const server_ptr& server, std::string_view usrval)
{
    // A missing server counts as an abort, so callers don't report it as a search without a match.
    if (!server)
        return {{}, true};
    auto f = select_records(*server, usrval, kUsers);
    return {std::move(f.list), f.aborted};
}

std::string server_menu_option_user(tt_user& usr)
{
    std::string out = usr.NickName_read();
    std::string account = usr.UserName_read();
    // Whichever part comes first stands without brackets: no nickname, account ann1 and id 12 give
    // "ann1 (12)", and the id alone gives "12".
    if (!account.empty())
        out += out.empty() ? account : " (" + account + ")";
    std::string id = std::to_string(usr.Uid_read());
    return out.empty() ? id : out + " (" + id + ")";
}

namespace {

user_pick pick_user(const server_ptr& server, std::string_view usrval, bool all_allowed)
{
    if (!server)
        return {nullptr, true};
    auto found = select_records(*server, usrval, kUsers);
    if (found.aborted)
        return {nullptr, true};
    // Has to come before the list is looked at: an empty search would otherwise end in the single
    // match, the menu or "unmatched". The list is dropped, and the caller sees only `all`.
    if (all_allowed && found.text.empty())
        return {nullptr, false, false, true};
    // `unmatched` stays false when select_records has already said that the id doesn't exist. The
    // text goes back with the result because it may have been typed at the prompt, where the
    // caller can't see it.
    if (found.list.empty())
        return {nullptr, false, !found.said, false, std::move(found.text)};
    if (found.list.size() == 1)
        return {found.list[0], false};
    confirm_result q = console_read_confirm(std::to_string(found.list.size()) +
                                            " users were found. Would you like to select one of the users?\r\n");
    if (q.aborted)
        return {nullptr, true};
    // Declining is not an abort: no user, no flag set, so server_menu_user_or_say still writes its
    // notice and server_menu_src goes on to channels.
    if (!q.answer)
        return {};
    std::vector<std::string> menu;
    menu.reserve(found.list.size());
    for (const auto& u : found.list)
        menu.push_back(server_menu_option_user(*u));
    menu_result m = console_read_menu("Please select a user.\r\n", menu);
    if (m.aborted)
        return {nullptr, true};
    return {found.list[static_cast<size_t>(m.index)], false};
}

} // namespace

user_pick server_menu_user(const server_ptr& server, std::string_view usrval)
{
    return pick_user(server, usrval, false);
}

user_pick server_menu_user_or_all(const server_ptr& server, std::string_view usrval)
{
    return pick_user(server, usrval, true);
}

channels_pick server_menu_select_channels(const server_ptr& server, std::string_view chval)
{
    if (!server)
        return {{}, true};
    auto f = select_records(*server, chval, kChannels);
    return {std::move(f.list), f.aborted};
}

channel_pick server_menu_channel(const server_ptr& server, std::string_view chval)
{
    if (!server)
        return {nullptr, true};
    auto found = select_records(*server, chval, kChannels);
    if (found.aborted)
        return {nullptr, true};
    if (found.list.empty())
        return {nullptr, false, !found.said};
    // A whole path names one channel, however many others contain it.
    if (found.list.size() > 1)
        if (channel_ptr exact = exact_path(found.list, found.text))
            return {exact, false};
    // Only a text handed in asks first: one typed at the channel prompt was meant as a search.
    if (!chval.empty() && found.list.size() > 1) {
        confirm_result q = console_read_confirm(
            std::to_string(found.list.size()) +
            " channels were found. Would you like to select one of the channels?\r\n");
        if (q.aborted)
            return {nullptr, true};
        // Declining leaves `unmatched` false, so server_menu_channel_or_say reports that no
        // channel was selected, not that it doesn't exist.
        if (!q.answer)
            return {};
    }
    if (found.list.size() == 1)
        return {found.list[0], false};
    std::vector<std::string> menu;
    menu.reserve(found.list.size());
    for (const auto& ch : found.list)
        menu.push_back(ch->Path_read());
    menu_result m = console_read_menu("Please select a channel.\r\n", menu);
    if (m.aborted)
        return {nullptr, true};
    return {found.list[static_cast<size_t>(m.index)], false};
}

src_pick server_menu_src(const server_ptr& server, std::string_view src)
{
    if (!server)
        return {nullptr, nullptr, true};
    std::string text(src);
    if (text.empty()) {
        read_result r = console_read_prompt(
            "Please enter a nickname, username, user ID, channel name, channel ID, or nothing to be guided through "
            "individual prompts for user or channel selection.");
        if (!r.ok())
            return {nullptr, nullptr, true};
        // Asked for once here, so that one answer serves both the user and the channel search.
        text = r.line;
    }
    if (text.find('/') != std::string::npos) {
        channel_pick ch = server_menu_channel(server, text);
        if (ch.aborted)
            return {nullptr, nullptr, true};
        // Without a channel, whether nothing matched or the operator declined the menu, the same
        // text is tried as a user.
        if (ch.channel)
            return {nullptr, ch.channel, false};
        user_pick u = server_menu_user(server, text);
        return {u.user, nullptr, u.aborted};
    }
    // Empty text is passed on as it is: server_menu_user then shows its own prompt, and
    // server_menu_channel does the same if no user results. With "12", the operator may be asked
    // about a user ID first and a channel ID afterwards.
    user_pick u = server_menu_user(server, text);
    // An abort ends the whole selection, so the channel search must not start after it.
    if (u.aborted)
        return {nullptr, nullptr, true};
    if (u.user)
        return {u.user, nullptr, false};
    channel_pick ch = server_menu_channel(server, text);
    return {nullptr, ch.channel, ch.aborted};
}

server_ptr server_connected_check(std::string_view not_connected)
{
    server_ptr s = server_active_check();
    // `not_connected` is not shown here, since no server was chosen that it could be about.
    if (!s)
        return nullptr;
    if (!s->connected()) {
        console_write(not_connected);
        return nullptr;
    }
    return s;
}

user_ptr server_menu_user_or_say(const server_ptr& server, std::string_view usrval)
{
    user_pick pick = server_menu_user(server, usrval);
    // An abort passes silently. An id that doesn't exist gives two messages, "User 12 doesn't
    // exist." and then this one.
    if (!pick.aborted && !pick.user)
        console_write("No user selected. Aborted.");
    return pick.user;
}

channel_ptr server_menu_channel_or_say(const server_ptr& server, std::string_view chval)
{
    channel_pick pick = server_menu_channel(server, chval);
    // The result doesn't carry the searched text, so the channel can be named only when it came in
    // as `chval`. After a miss on text typed at the prompt, or on an id already reported, the
    // general notice is used.
    if (!pick.aborted && !pick.channel)
        console_write(pick.unmatched && !chval.empty() ? "The channel " + std::string(chval) + " doesn't exist."
                                                       : std::string("No channel selected. Aborted."));
    return pick.channel;
}
