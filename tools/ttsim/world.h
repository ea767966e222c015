// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The server's state and protocol behaviour, without sockets. Not thread-safe: the owner
// (server.cpp) holds its lock around every call.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "line.h"
#include "ttsim.h"

namespace ttsim {

using clock = std::chrono::steady_clock;

enum class close_mode { none, graceful, reset };

struct session {
    int id = 0;
    bool scripted = false; // no socket: driven by the test
    bool closed = false;
    close_mode closing = close_mode::none; // how the socket is to be closed
    bool answering = true;
    std::string ip = "127.0.0.1";
    clock::time_point last_ping;

    bool logged_in = false;
    std::string username, nickname, clientname, version, statusmsg, note;
    long long statusmode = 0, usertype = 0, rights = 0;
    int chanid = 0;
    std::map<int, long long> subs; // what this user receives from each user; missing means the default

    std::string inbuf;
    size_t scanned = 0;           // inbuf holds no LF before this offset
    std::deque<std::string> out; // lines with CR LF, not yet written
    size_t out_off = 0;
    size_t out_bytes = 0;
    std::vector<std::string> to_log, from_log;

    // The account's flood limit, and the milliseconds of the commands it let through lately:
    // commands of one millisecond count once, as on the real server.
    long long flood_count = 0, flood_msec = 0;
    std::deque<long long> flood_ms;
    long long unanswered = 0; // numbered commands whose "end" is not written yet
    bool stalled = false;
    // A file transfer connection (files.cpp).
    int transfer = 0;          // the transfer it serves
    long long raw_left = -1;   // bytes of an upload still to come; -1: lines, not bytes
    std::string raw_data;      // the upload so far
    long long lines_ahead = -1; // queued lines before the raw bytes of a download; -1: none queued
    bool close_when_sent = false; // a cut download: closed once its bytes have gone
    std::deque<std::string> paced; // a slow download's pieces still to be queued, one per `pace`
    std::chrono::milliseconds pace{0};
    clock::time_point next_paced;
};

struct file_entry {
    int id = 0;
    int chanid = 0;
    std::string name;
    long long size = 0;
    std::string owner;
    long long uploadtime = 0;
    std::optional<std::string> data; // the content, unless it lives in the files folder
};

// A transfer registered by "regsendfile" or "regrecvfile", served on a connection of its own.
struct transfer_entry {
    bool upload = false;
    int chanid = 0;
    std::string name;
    long long size = 0;
    std::string owner;
    int file_id = 0; // for a download
};

class world {
public:
    world();

    server_settings settings;
    trace_fn trace;
    bool answer_new = true;
    uint16_t port = 0;

    session& open_session(bool scripted, std::string ip);
    session* find(int id);
    const session* find(int id) const;
    const std::map<int, std::unique_ptr<session>>& sessions() const { return sessions_; }

    // One line the connection sent, without its LF.
    cmd_result handle_line(session& s, std::string_view line);
    // Ends a connection: the others learn that the user left; queued output is dropped.
    void disconnect(session& s, close_mode mode);
    // Bytes queued as they are, whatever the connection's state.
    void send_raw(session& s, std::string bytes);
    // Bytes the connection has been sent in full; a line end is not kept in the log.
    void written(session& s, std::string bytes);

    void update_settings(const server_settings& st);
    void add_account(const account& a);
    int add_channel(const new_channel& c);
    const channel_info* channel(int id) const;
    const channel_info* find_channel(std::string_view path) const;
    // Breadth first from the root, children by id.
    std::vector<const channel_info*> channels_in_order() const;
    bool update_channel(const channel_info& c);
    bool remove_channel(int id);
    int add_file(int chanid, std::string name, long long size, std::string owner, long long uploadtime);
    bool remove_file(int chanid, std::string_view name);
    // A scripted user logged in and placed without telling anyone; it is sent nothing. 0 when its
    // account or channel is missing.
    int add_present_user(const user_info& u);
    cmd_result server_kick(session& target, int chanid);

    // Administration (admin.cpp).
    const std::vector<account>& accounts() const { return accounts_; }
    traffic traffic_now;
    int config_saves = 0;
    // Channel files (files.cpp). Contents go to `files_dir` when it is set, else stay in memory.
    std::string files_dir;
    transfer_faults faults;
    int add_file_data(int chanid, std::string name, std::string data, std::string owner, long long uploadtime);
    std::optional<std::string> file_data(int chanid, std::string_view name) const;
    // A line of a transfer connection ("sendfile", "recvfile", "filedeliver"); false for others.
    bool transfer_line(session& s, const proto_line& l);
    // Bytes of an upload on its connection.
    void transfer_bytes(session& s, std::string_view bytes);
    // Queues the pieces of slow downloads that are due; the time the next one is.
    clock::time_point release_paced(clock::time_point now);

private:
    using handler = cmd_result (world::*)(session&, const proto_line&);
    struct command_entry {
        handler fn;
        bool needs_login;
    };
    static const std::map<std::string, command_entry, std::less<>>& commands();

    void send(session& s, std::string line);
    // Whether the account's flood limit refuses a command now; one it lets through is counted.
    bool flooded(session& s);
    void send_error(session& s, const cmd_result& r);
    std::vector<session*> logged_in_users();
    std::string path_of(int id) const;
    std::string motd_expanded();

    // Lines about a user or a channel as one observer sees them.
    long long subs_of(const session& observer, const session& subject) const;
    std::string user_line(const char* word, const session& u, const session& observer, int chanid) const;
    std::string updateuser_line(const session& u, const session& observer) const;
    std::string serverupdate_line(const session& observer);
    std::string addchannel_line(const channel_info& c, const session& observer) const;
    std::string updatechannel_line(const channel_info& c, const session& observer) const;
    static std::string addfile_line(const file_entry& f);

    // Channel moves shared by join, leave, moveuser, kick, logout and channel removal.
    void leave_channel(session& u, const std::string& first_line);
    void enter_channel(session& u, int chanid);
    void log_out(session& u, const std::string& first_line);
    void send_updateuser(session& u);

    cmd_result cmd_login(session& s, const proto_line& l);
    cmd_result cmd_logout(session& s, const proto_line& l);
    cmd_result cmd_ping(session& s, const proto_line& l);
    cmd_result cmd_join(session& s, const proto_line& l);
    cmd_result cmd_leave(session& s, const proto_line& l);
    cmd_result cmd_changenick(session& s, const proto_line& l);
    cmd_result cmd_changestatus(session& s, const proto_line& l);
    cmd_result cmd_message(session& s, const proto_line& l);
    cmd_result cmd_moveuser(session& s, const proto_line& l);
    cmd_result cmd_kick(session& s, const proto_line& l);
    cmd_result cmd_subscribe(session& s, const proto_line& l);
    cmd_result cmd_unsubscribe(session& s, const proto_line& l);
    cmd_result change_subs(session& s, const proto_line& l, bool add);
    cmd_result cmd_admin_only(session& s, const proto_line& l);
    cmd_result cmd_regsendfile(session& s, const proto_line& l);
    cmd_result cmd_regrecvfile(session& s, const proto_line& l);
    cmd_result cmd_deletefile(session& s, const proto_line& l);
    cmd_result file_access(session& s, int chanid, long long right);
    std::string load_data(const file_entry& f) const;
    std::map<int, transfer_entry> transfers_;

    // Bans and channel operators (moderation.cpp).
    struct ban_entry {
        long long type = 0; // 1 channel, 2 address, 4 account
        std::string ip, username, nickname, channel, owner;
        int chanid = 0; // for a channel ban
        long long bantime = 0;
    };
    static void add_moderation_commands(std::map<std::string, command_entry, std::less<>>& t);
    bool may_moderate(const session& s, long long right, int chanid) const;
    // Whether a server ban keeps this connection's login to `username` out.
    bool banned(const session& s, std::string_view username) const;
    cmd_result cmd_ban(session& s, const proto_line& l);
    cmd_result cmd_listbans(session& s, const proto_line& l);
    cmd_result cmd_unban(session& s, const proto_line& l);
    cmd_result cmd_op(session& s, const proto_line& l);
    std::vector<ban_entry> bans_;

    // Administration (admin.cpp): the commands replace the refusals above in the table.
    static void add_admin_commands(std::map<std::string, command_entry, std::less<>>& t);
    void note_login(); // counts the users served and the most at once
    // A channel without the permanent bit goes once its last user left.
    void remove_if_temporary(int chanid);
    std::string account_line(const char* word, const account& a) const;
    cmd_result cmd_listaccounts(session& s, const proto_line& l);
    cmd_result cmd_newaccount(session& s, const proto_line& l);
    cmd_result cmd_delaccount(session& s, const proto_line& l);
    cmd_result cmd_querystats(session& s, const proto_line& l);
    cmd_result cmd_updateserver(session& s, const proto_line& l);
    cmd_result cmd_saveconfig(session& s, const proto_line& l);
    cmd_result cmd_makechannel(session& s, const proto_line& l);
    cmd_result cmd_updatechannel(session& s, const proto_line& l);
    cmd_result cmd_removechannel(session& s, const proto_line& l);
    cmd_result join_new_channel(session& s, const proto_line& l);
    cmd_result channel_asked(const proto_line& l, new_channel& c) const;
    clock::time_point started_ = clock::now();
    long long users_served_ = 0, users_peak_ = 0;
    bool removing_ = false; // remove_channel is at work: no temporary channel goes on its own

    std::map<int, std::unique_ptr<session>> sessions_;
    std::vector<account> accounts_;
    std::map<std::string, long long> last_login_; // by account name, seconds since 1970
    std::map<int, channel_info> channels_;
    std::map<int, file_entry> files_;
    int next_user_ = 1, next_channel_ = 1, next_file_ = 1;
};

cmd_result error_result(long long number, std::string param = {});

} // namespace ttsim
