// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// ttsim: a TeamTalk 5 test server on 127.0.0.1 that behaves like the real one in the recorded
// exchanges. Tests start it in-process (class server) or run the ttsim program.
// Every member function may be called from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ttsim {

// User rights bits that the server checks.
inline constexpr long long kRightMultiLogin = 0x1;
inline constexpr long long kRightViewAllUsers = 0x2;
inline constexpr long long kRightBroadcast = 0x10;
inline constexpr long long kRightKick = 0x20;
inline constexpr long long kRightMoveUsers = 0x80;
inline constexpr long long kRightBan = 0x40;
inline constexpr long long kRightOperatorEnable = 0x100;
// What the real server reports for a default user and for an administrator.
inline constexpr long long kDefaultUserRights = 12842503;
inline constexpr long long kAdminRights = 15990783;

struct account {
    std::string username;
    std::string password;
    bool admin = false;
    bool may_broadcast = false;
    bool may_move = false;
    bool may_kick = false;
    std::optional<long long> rights; // replaces every rights bit when set
    std::string note;
    std::string initchannel;
    // Flood protection as the real server keeps it: past `flood_count` commands within
    // `flood_msec` milliseconds a command is refused with error 2014; 0 for either means none.
    long long flood_count = 0;
    long long flood_msec = 0;

    long long effective_rights() const;
};

// An ordinary user account.
inline account plain_account(std::string username, std::string password)
{
    account a;
    a.username = std::move(username);
    a.password = std::move(password);
    return a;
}

inline constexpr long long kRightUploadFiles = 0x200;
inline constexpr long long kRightDownloadFiles = 0x400;

// Faults of downloads, for tests: stop after `cut_after` bytes (negative: never), then reset the
// connection or, with `hold`, keep it open and silent; or send `extra` bytes more than announced;
// or send slowly.
struct transfer_faults {
    long long cut_after = -1;
    bool hold = false;
    long long extra = 0;
    // Above 0: a download's bytes go out in twenty pieces, one each `pace` (a slow server).
    std::chrono::milliseconds pace{0};
};

struct server_settings {
    std::string name = "TT Test Server"; // left out of the welcome when empty
    std::string motd;                    // "%users%" becomes the number of users logged in
    long long usertimeout = 60;          // seconds; 0 turns the timeout off
    long long maxusers = 1000;
    std::string version = "5.23.0.5202";
    long long logindelay = 0;       // milliseconds
    long long maxloginattempts = 0; // 0 is no limit
    long long maxiplogins = 0;      // 0 is no limit
    bool autosave = false;
    // The real server's own limit: a connection with more than this many numbered commands
    // unanswered at once is sent nothing more, for good. 0 turns it off.
    long long stall_after = 0;
};

// What "querystats" reports of the traffic; ttsim counts uptime and users itself.
struct traffic {
    long long totaltx = 0, totalrx = 0, filestx = 0, filesrx = 0;
};

struct new_channel {
    std::string path; // "/Lobby/Games/"; the parent must exist
    std::string topic;
    std::string password;
    std::string oppassword;
    long long maxusers = 1000;
    long long diskquota = 0;
    long long type = 1; // channel option bits; 1 is permanent
    std::vector<long long> operators;
    // The real server says [0,8000] for its configured channels and [0,0] for one made without it.
    std::vector<long long> audiocfg = {0, 8000};
};

struct channel_info {
    int id = 0;
    int parent = 0;
    std::string name; // empty for the root
    std::string path;
    std::string topic;
    std::string password;
    std::string oppassword;
    long long maxusers = 1000;
    long long diskquota = 0;
    long long type = 1;
    std::vector<long long> operators;
    std::vector<long long> audiocfg = {0, 8000};
};

struct user_info {
    int id = 0;
    bool tcp = false; // a real connection, not a scripted user
    bool closed = false;
    bool logged_in = false;
    std::string username;
    std::string nickname;
    std::string clientname;
    long long statusmode = 0;
    std::string statusmsg;
    int chanid = 0;
    bool stalled = false; // had too many commands unanswered at once (server_settings::stall_after)
};

// The outcome of one command: error 0 means "ok".
struct cmd_result {
    long long error = 0;
    std::string message;
    std::string param;
    bool ok() const { return error == 0; }
};

using line_pred = std::function<bool(std::string_view line)>;

// Predicates for the waits below.
line_pred cmd_is(std::string word);
// The command word and each listed parameter (numbers compared as written, texts unescaped).
line_pred line_has(std::string word, std::vector<std::pair<std::string, std::string>> params);

// Traffic trace: id of the connection, 'C' for a line the client sent, 'S' for one it was sent.
using trace_fn = std::function<void(int id, char dir, std::string_view line)>;

class server {
public:
    explicit server(server_settings settings = {});
    ~server(); // stops the server
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    // Listens on 127.0.0.1; port 0 lets the kernel pick. Returns false with a reason on failure.
    // A stopped server can be started again (on the same port, for reconnection tests).
    bool start(uint16_t port = 0, std::string* error = nullptr);
    // Closes the listener and every connection. State (accounts, channels, files) is kept.
    void stop();
    uint16_t port() const;

    // Configuration. Changes made while users are logged in reach them as the events the real
    // server sends (serverupdate, addchannel, updatechannel, removechannel, addfile, removefile).
    server_settings settings() const;
    void update_settings(const server_settings& s);
    void add_account(const account& a);
    int add_channel(const new_channel& c); // the new id, 0 when the parent is missing or the path is taken
    std::optional<channel_info> channel(int chanid) const;
    std::optional<channel_info> find_channel(std::string_view path) const;
    std::vector<channel_info> channels() const; // the root first, then breadth first
    bool update_channel(const channel_info& c); // by id; a new name renames the channel
    bool remove_channel(int chanid);            // and its sub-channels; users inside are kicked out
    // The new file id, or 0 when the channel is missing. A negative upload time means now.
    int add_file(int chanid, std::string name, long long size, std::string owner, long long uploadtime = -1);
    bool remove_file(int chanid, std::string_view name);
    // Channel files with content, which transfers serve ("regsendfile", "regrecvfile" and their
    // connections). A file added without content holds filler text of its size.
    int add_file_data(int chanid, std::string name, std::string data, std::string owner);
    std::optional<std::string> file_data(int chanid, std::string_view name) const;
    // Where contents are kept; empty (the default) keeps them in memory.
    void set_files_dir(std::string dir);
    void set_transfer_faults(const transfer_faults& f);
    // Lines of "server", "account", "channel" and "file" (see README.md).
    bool load_config(std::string_view text, std::string* error = nullptr);
    bool load_config_file(const std::string& path, std::string* error = nullptr);
    // Administration: the accounts as they are now (the administration commands change them),
    // the traffic "querystats" reports, and how often "saveconfig" was obeyed.
    std::vector<account> accounts() const;
    void set_traffic(const traffic& t);
    int config_saves() const;

    // Scripted users: connections without a socket, driven by the test. Their lines are recorded
    // like those of real connections; they never time out.
    int connect_user();
    // connect_user and login; the user id, or 0 when the login failed.
    int login_user(std::string_view username, std::string_view password, std::string_view nickname,
                   std::string_view clientname = "Probe");
    // Many users at once, for large worlds: each is logged in to its account (`username`, which
    // must exist) with its nickname, client name, status and channel (`chanid`, 0 for none), and
    // no one is told, as if they were there before anyone connected. Later clients see them like
    // any other user. They answer nothing and are sent nothing (as after set_answering(id,
    // false)), so they keep no lines. The new ids in order, 0 where the account or channel is missing.
    std::vector<int> add_present_users(const std::vector<user_info>& users);
    // Runs one line as if the user had sent it (add no line end; an "id" is not needed).
    cmd_result command(int id, std::string_view line);
    cmd_result join(int id, int chanid, std::string_view password = "");
    cmd_result leave(int id);
    cmd_result change_nick(int id, std::string_view nickname);
    cmd_result change_status(int id, long long mode, std::string_view msg);
    cmd_result message_user(int id, int dest, std::string_view content, int type = 1);
    cmd_result message_channel(int id, int chanid, std::string_view content);
    cmd_result broadcast(int id, std::string_view content);
    cmd_result subscribe(int id, int user, long long bits);
    cmd_result unsubscribe(int id, int user, long long bits);
    cmd_result move_user(int id, int user, int chanid);
    // kicker 0 is the server itself (no rights needed); chanid 0 kicks from the server.
    cmd_result kick(int kicker, int user, int chanid = 0);
    cmd_result logout(int id);

    // Any connection: raw bytes to it (add the CR LF yourself), closing it abruptly, and making
    // the server ignore it (lines are recorded but not handled; nothing is sent to it).
    bool send_raw(int id, std::string_view bytes);
    bool drop(int id);
    bool set_answering(int id, bool answering);
    // Whether connections made from now on get the welcome and answers.
    void set_answer_new_connections(bool answering);
    void set_trace(trace_fn fn);

    // Observation. Lines have no line end. "to" are the lines the connection was sent (recorded
    // once written to its socket), "from" the lines it sent.
    std::vector<std::string> lines_to(int id) const;
    std::vector<std::string> lines_from(int id) const;
    // The index of the first matching line at or after `from`, waiting until the deadline.
    // The predicate runs under the server's lock and must not call back into the server.
    std::optional<size_t> wait_line_to(int id, const line_pred& pred, std::chrono::milliseconds timeout,
                                       size_t from = 0) const;
    std::optional<size_t> wait_line_from(int id, const line_pred& pred, std::chrono::milliseconds timeout,
                                         size_t from = 0) const;
    // The id of the n-th TCP connection (0 is the first since construction).
    std::optional<int> wait_connection(std::chrono::milliseconds timeout, size_t n = 0) const;
    // A logged-in user of that account.
    std::optional<int> wait_login(std::string_view username, std::chrono::milliseconds timeout) const;
    bool wait_closed(int id, std::chrono::milliseconds timeout) const;
    bool wait_user(int id, const std::function<bool(const user_info&)>& pred, std::chrono::milliseconds timeout) const;
    std::optional<user_info> user(int id) const;
    std::vector<user_info> users() const; // every connection ever made, by id
    std::vector<user_info> online_users() const; // those logged in now, by id

private:
    struct impl;
    std::unique_ptr<impl> p_;
};

} // namespace ttsim
