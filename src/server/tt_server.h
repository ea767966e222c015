// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <unordered_set>

#include "server/admin_info.h"
#include "server/backoff.h"
#include "server/cmd_wait.h"
#include "model/roster.h"
#include "protocol/codec.h"
#include "server/log_file.h"
#include "server/server_owner.h"
#include "server/server_settings.h"
#include "server/task_pool.h"
#include "server/tls.h"

class tcp_conn;
class tt_params;

// A line read from a server, with its line end; `err` is set when the read failed. The line is a
// view into the connection's read buffer, which `conn` keeps alive: it is valid until the next read.
struct line_result {
    std::string_view line;
    std::string err;
    bool timed_out = false; // nothing came within the connection's time limits
    std::shared_ptr<tcp_conn> conn;
};

// "30 seconds", "1 second", "250 milliseconds": a time limit for reports.
std::string limit_text(std::chrono::milliseconds limit);

// One configured TeamTalk server: its stored settings, its connection with reader and keep-alive,
// the bot's identity on it, command completion and logging. Every field is guarded by the record's
// lock, taken by each accessor for one step; no accessor saves the configuration file.
// Lock order: the command lock before this lock; the configuration's lock may be held while this
// lock is taken, never the reverse. No report is made while this lock is held.
class tt_server : public std::enable_shared_from_this<tt_server> {
public:
    tt_server() { view_changed(); }
    explicit tt_server(server_settings stored) : s_(std::move(stored)), debug_(s_.Debug) { view_changed(); }
    tt_server(const tt_server&) = delete;
    tt_server& operator=(const tt_server&) = delete;

    // The configuration that lists this server; null until it is added to one.
    server_owner* Config();
    void Config_set(server_owner* owner);

    // Every stored setting at once, as one consistent copy (for saving).
    server_settings Settings_read();

    // Stored settings.
    std::string DisplayName_read() { return get(&server_settings::DisplayName); }
    // Ignores an empty name and one equal to the current name ignoring letter case. The active
    // server stays active under its new name.
    void DisplayName_set(const std::string& name);
    std::string Host_read() { return get(&server_settings::Host); }
    // A new host or port forgets the resolved and the remembered address.
    void Host_set(const std::string& host);
    std::string Tcpport_read() { return get(&server_settings::Tcpport); }
    void Tcpport_set(const std::string& port);
    bool Encrypted_read() { return get(&server_settings::Encrypted); }
    void Encrypted_set(bool v) { put(&server_settings::Encrypted, v); }
    std::string Fingerprint_read() { return get(&server_settings::Fingerprint); }
    void Fingerprint_set(std::string v) { put(&server_settings::Fingerprint, std::move(v)); }

    std::string AccountName_read() { return get(&server_settings::AccountName); }
    void AccountName_set(std::string v) { put(&server_settings::AccountName, std::move(v)); }
    std::string AccountPassword_read() { return get(&server_settings::AccountPassword); }
    void AccountPassword_set(std::string v) { put(&server_settings::AccountPassword, std::move(v)); }
    std::string NickName_read() { return get(&server_settings::NickName); }
    void NickName_set(std::string v) { put(&server_settings::NickName, std::move(v)); }
    std::string JoinChannel_read() { return get(&server_settings::JoinChannel); }
    void JoinChannel_set(std::string v) { put(&server_settings::JoinChannel, std::move(v)); }
    std::string JoinChannelPassword_read() { return get(&server_settings::JoinChannelPassword); }
    void JoinChannelPassword_set(std::string v) { put(&server_settings::JoinChannelPassword, std::move(v)); }
    bool UseGlobalNickName_read() { return get(&server_settings::UseGlobalNickName); }
    void UseGlobalNickName_set(bool v) { put(&server_settings::UseGlobalNickName, v); }

    bool AutoConnectOnStart_read() { return get(&server_settings::AutoConnectOnStart); }
    void AutoConnectOnStart_set(bool v) { put(&server_settings::AutoConnectOnStart, v); }
    bool AutoConnectOnDisconnect_read() { return get(&server_settings::AutoConnectOnDisconnect); }
    void AutoConnectOnDisconnect_set(bool v) { put(&server_settings::AutoConnectOnDisconnect, v); }
    bool AutoConnectOnKick_read() { return get(&server_settings::AutoConnectOnKick); }
    void AutoConnectOnKick_set(bool v) { put(&server_settings::AutoConnectOnKick, v); }

    std::int64_t AutoSubscriptions_read() { return get(&server_settings::AutoSubscriptions); }
    // The names of the automatic subscriptions, empty when there are none.
    std::string AutoSubscriptions_read_str();
    void AutoSubscriptions_set(std::int64_t v) { put(&server_settings::AutoSubscriptions, v); }
    std::int64_t AutoMoveFrom_config_read() { return get(&server_settings::AutoMoveFrom); }
    void AutoMoveFrom_config_set(std::int64_t v) { put(&server_settings::AutoMoveFrom, v); }
    std::int64_t AutoMoveTo_config_read() { return get(&server_settings::AutoMoveTo); }
    void AutoMoveTo_config_set(std::int64_t v) { put(&server_settings::AutoMoveTo, v); }

    bool DisplayExtendedConnInfo_read() { return get(&server_settings::DisplayExtendedConnInfo); }
    void DisplayExtendedConnInfo_set(bool v) { put(&server_settings::DisplayExtendedConnInfo, v); }
    bool DisplayStatusUpdates_read() { return get(&server_settings::DisplayStatusUpdates); }
    void DisplayStatusUpdates_set(bool v) { put(&server_settings::DisplayStatusUpdates, v); }
    bool DisplaySubscriptionUpdates_read() { return get(&server_settings::DisplaySubscriptionUpdates); }
    void DisplaySubscriptionUpdates_set(bool v) { put(&server_settings::DisplaySubscriptionUpdates, v); }
    bool DisplayEvents_read() { return get(&server_settings::DisplayEvents); }
    void DisplayEvents_set(bool v) { put(&server_settings::DisplayEvents, v); }
    bool BeepOnCriticalEvents_read() { return get(&server_settings::BeepOnCriticalEvents); }
    void BeepOnCriticalEvents_set(bool v) { put(&server_settings::BeepOnCriticalEvents, v); }
    bool LogEvents_read() { return get(&server_settings::LogEvents); }
    void LogEvents_set(bool v) { put(&server_settings::LogEvents, v); }
    bool LogEventsAccount_read() { return get(&server_settings::LogEventsAccount); }
    void LogEventsAccount_set(bool v) { put(&server_settings::LogEventsAccount, v); }
    bool Debug_read() { return get(&server_settings::Debug); }
    void Debug_set(bool v) { put(&server_settings::Debug, v); }

    // --- Users and channels (tt_server_maps.cpp) ---------------------------------------------
    // The live picture; the event code fills it through Roster(). Lists are fresh copies in
    // ascending id order. The roster keeps its own lock, never taken while ours is held.
    tt_roster& Roster() { return roster_; }
    bool User_exists(std::int64_t id);
    // Null when the id is already known; only the reader adds and removes.
    std::shared_ptr<tt_user> User_add(std::int64_t id);
    // Also ends the user's membership of its channel.
    bool User_remove(std::int64_t id);
    std::shared_ptr<tt_user> User_find_id(std::int64_t id);
    // Every user but the one with id `uid` (0 leaves nobody out).
    std::vector<std::shared_ptr<tt_user>> Users_sort(std::int64_t uid);
    // The users whose nickname or account name contains `name` ignoring case, all for an empty
    // `name`; never the bot itself.
    std::vector<std::shared_ptr<tt_user>> User_find_all(std::string_view name);
    std::size_t Users_read(); // the number of users
    bool Channel_exists(std::int64_t id);
    std::shared_ptr<tt_channel> Channel_add(std::int64_t id, std::int64_t idparent); // null when known
    std::shared_ptr<tt_channel> Channel_find_id(std::int64_t id);
    std::vector<std::shared_ptr<tt_channel>> Channels_sort();
    // The channels whose path contains `path` ignoring case, all for an empty `path`; "/" is the
    // root alone.
    std::vector<std::shared_ptr<tt_channel>> Channel_find_path(std::string_view path);
    std::size_t Channels_read(); // the number of channels

    // Shows and logs one delivered text message (message_info.h lists the kinds). Senders and
    // recipients that are not known, and any message during a command reply, are dropped.
    void Message_info(std::int64_t msg_type, const std::shared_ptr<tt_user>& usr_src,
                      const std::shared_ptr<tt_user>& usr_dest, const std::shared_ptr<tt_channel>& ch,
                      std::string_view msg_content);

private:
    tt_roster roster_;

    // User, channel, file and message events (events_*.cpp): true when the line ends with
    // Log_end_line.
    bool on_addchannel(const tt_params& p);
    bool on_updatechannel(const tt_params& p);
    bool on_removechannel(const tt_params& p);
    bool on_addfile(const tt_params& p);
    bool on_removefile(const tt_params& p);
    bool on_adduser(const tt_params& p);
    bool on_removeuser(const tt_params& p);
    bool on_joined(const tt_params& p);
    bool on_left(const tt_params& p);
    bool on_updateuser(const tt_params& p);
    bool on_messagedeliver(const tt_params& p);
    bool on_userbanned(const tt_params& p);
    // Keeps `p` for Send_collect when it is waiting for lines of `word` in this reply.
    void Reply_keep(std::string_view word, const tt_params& p);
    bool on_fileaccepted(const tt_params& p);
    // The server is sending the reply to our login: what it reports is the state we found.
    bool login_reply_in_progress() { return Cmdid_read() == 1; }

public:
    // The resolved address, without square brackets; empty when unknown.
    std::string Ip_read();
    // Looks the host up once, IPv6 first, then IPv4, and keeps the address found. Returns the
    // error text of a failed lookup, empty on success or when an address is already known.
    std::string resolve();

    // The server's settings as labelled lines, each ending in CR LF. The password is never shown.
    std::string Info_str();
    // The nickname a login sends: the server's, else the global one when allowed, else the account
    // name, so the bot never appears without a name.
    std::string NickName_in_use();

    // --- Runtime state -------------------------------------------------------------------------
    std::int64_t Uid_read() { return locked(uid_); }
    void Uid_set(std::int64_t v) { locked_set(uid_, v); }
    std::int64_t User_rights_read() { return locked(user_rights_); }
    void User_rights_set(std::int64_t v) { locked_set(user_rights_, v); }
    std::int64_t User_type_read() { return locked(user_type_); }
    void User_type_set(std::int64_t v) { locked_set(user_type_, v); }
    // Administrators have every right; otherwise some bit of `rights` must be ours (or both are 0).
    bool User_rights_check(std::int64_t rights);
    bool Logged_in_read() { return locked(logged_in_); }
    void Logged_in_set(bool v) { locked_set(logged_in_, v); }
    bool Kicked_read() { return locked(kicked_); }
    void Kicked_set(bool v) { locked_set(kicked_, v); }
    std::int64_t AutoMoveFrom_read() { return locked(autoMoveFrom_); }
    void AutoMoveFrom_set(std::int64_t v) { locked_set(autoMoveFrom_, v); }
    std::int64_t AutoMoveTo_read() { return locked(autoMoveTo_); }
    void AutoMoveTo_set(std::int64_t v) { locked_set(autoMoveTo_, v); }

    // What the server says of itself.
    void Name_set(std::string v) { locked_set(name_, std::move(v)); }
    void Protocol_set(std::string v) { locked_set(protocol_, std::move(v)); }
    void MaxUsers_set(std::int64_t v) { locked_set(maxusers_, v); }
    std::string Motd_read() { return locked(motd_); }
    void Motd_set(std::string v) { locked_set(motd_, std::move(v)); }
    std::string Version_read() { return locked(version_); }
    void Version_set(std::string v) { locked_set(version_, std::move(v)); }
    // Seconds; -1 until the server has told it on this connection.
    std::int64_t UserTimeout_read() { return locked(usertimeout_); }
    void UserTimeout_set(std::int64_t v) { locked_set(usertimeout_, v); }

    // Command completion: up to a window of numbered commands are in flight at once.
    std::mutex& Cmd_lock() { return cl_; } // taken before the record's lock, never after
    // The id of the oldest command in flight; none when no command waits.
    std::optional<std::int64_t> Cmd_waiting_read();
    // This connection's hand-over; closed when the connection goes, new at each connect.
    std::shared_ptr<cmd_completion> Cmdfinish_read() { return locked(cmdfinish_); }
    std::optional<std::string> Cmderror_read() { return locked(cmderror_); }
    void Cmderror_set_str(std::string text) { locked_set(cmderror_, std::optional<std::string>(std::move(text))); }
    void Cmderror_clear()
    {
        std::lock_guard lock(m_);
        cmderror_.reset();
        cmderror_flood_ = false;
    }
    // The id of the command reply in progress, 0 when none.
    std::int64_t Cmdid_read() { return locked(cmdid_); }
    void Cmdid_set(std::int64_t v) { locked_set(cmdid_, v); }
    // The next command id (3, 4, ... after each connect).
    std::int64_t Cmdid_add();

    // --- Connection ----------------------------------------------------------------------------
    bool connected();
    // The host part of the connected peer's address, without brackets; empty when not connected.
    std::string Remote_address_read();
    // Dials the remembered address, or the host and port, for at most 5 seconds (with the TLS
    // handshake, when the server is encrypted) and installs the connection with a clean state.
    // Reports nothing. Returns an error text, empty on success; `refused` is set when the server's
    // certificate was not trusted.
    std::string connect_silent(std::optional<tls_refusal>* refused = nullptr);
    // Waits at most `limit` for the welcome on a connection that no reader reads (a test
    // connection). The error text, empty when the welcome came.
    std::string Welcome_wait(std::chrono::milliseconds limit);
    // Forgets what the last connection taught: login, logging state, own user id.
    void init_vars();
    // connect_silent, then "Connected." (a failure is only a debug trace, but an untrusted
    // certificate is reported with its fingerprint, and `refused` set).
    std::string connect(bool* refused = nullptr);
    // Connects and starts the reader, unless already connected, connecting or reconnecting (then
    // a pending pause before the next attempt ends at once). A reader that lost its connection
    // and ends is waited for. Nothing happens once the program's shutdown has begun. Returns why
    // its own attempt failed (an untrusted certificate, reported already, counts as none).
    std::string Startup(bool autostart);
    // Reconnects with growing pauses until connected (true) or shut down, or until the server's
    // certificate is refused, which no retry would change.
    bool autoconnect();
    // The next line from the connection; only the reader calls it.
    line_result Read_line();
    // The same into `r`, which keeps holding the connection from line to line while it stays the same.
    void Read_line(line_result& r);
    // The reader task's body: reads and dispatches lines, reconnects by the settings, and shuts
    // the server down when it ends.
    void Process();
    // Keeps the connection alive with "ping" at half of `secs` (the server's user time-out; 0 and
    // negative values mean none: every 200 ms). A new run replaces the one before; the pings go
    // out from a task of their own.
    void KeepAlive(std::int64_t secs);
    // Sends `str` as it is (callers add CR LF). On failure the connection is dropped. Returns an
    // error text, empty on success.
    std::string Write(std::string_view str);
    // Closes the connection without a report; false when there was none.
    // With `only`, nothing happens unless that is still the connection: a write that failed on a
    // lost connection must not close the one the reader has made since.
    bool disconnect_silent(const tcp_conn* only = nullptr);
    // Closes the connection and reports "Disconnected."; false when there was none.
    bool disconnect(const tcp_conn* only = nullptr);
    // Marks the server as shutting down, so that nothing connects it again until the next
    // Startup, and closes its connection after a "quit". An attempt under way is aborted.
    void Shutdown();
    bool Shutdown_read();
    // Whether a reader task runs: reading, or pausing before it reconnects.
    bool Reader_running();
    // Waits until no reader task runs; false when one still does after `limit`.
    bool Reader_wait_end(std::chrono::milliseconds limit);

    // --- Channel files (file_requests.cpp) --------------------------------------------------------
    // Registers a download or an upload with the server; its transfer id, or 0 with the failure
    // reported.
    std::int64_t cmd_regrecvfile(std::int64_t cid, const std::string& name);
    std::int64_t cmd_regsendfile(std::int64_t cid, const std::string& name, std::int64_t size);
    bool cmd_deletefile(std::int64_t cid, const std::string& name);

    // --- Events ----------------------------------------------------------------------------------
    // Handles one line from the server: its handler by command word, and one report of what it
    // buffered.
    void Dispatch(std::string_view line);

    // --- Reporting (log.cpp) ---------------------------------------------------------------------
    // Reports to the log files, then the console.
    void Log_write(std::string_view data, bool critical);
    // The server log and the account log only.
    void Log_write_files(std::string_view data);
    // True when an entry was written.
    bool Log_write_main(std::string_view data);
    bool Log_write_account(std::string_view data);
    // The same with the account named here, leaving the one-shot target alone: for reports made
    // outside the reader, which must neither take nor clobber the target of the event in hand.
    bool Log_write_account_as(const std::string& user, std::string_view data);
    void Log_write_files_as(const std::string& user, std::string_view data);
    // The console only, by the display rules.
    void Log_console(std::string_view data, bool critical);
    // Whether a non-critical report would show on the console now.
    bool Log_console_shows();
    // Whether a report would reach a log file or the console now. Handlers skip building texts
    // that would go nowhere: a login reply brings thousands of them.
    bool Log_wanted(bool critical);
    // A report only when Debug is on.
    void Log_debug(std::string_view data);
    // Buffers one line of the event being handled; Log_send reports the buffer (and leaves it).
    void Log(std::string_view data);
    void Log_send();
    void Log_reset();
    // Log_send then Log_reset, under one lock: the end of every handled line.
    void Log_end_line();
    std::string Log_username_read() { return locked(log_username_); }
    void Log_username_set(std::string v)
    {
        std::lock_guard lock(m_);
        log_username_ = std::move(v);
        log_pending_.store(true, std::memory_order_relaxed);
    }
    // The server's log folder, absolute, ending in "/"; empty when it cannot be made.
    std::string Log_path_bass();
    std::string Log_path_account();
    // The reader tells whether more received lines follow the one in hand: while they do, its
    // log entries and console reports wait to go out together; otherwise everything held is
    // written now.
    void Log_batch(bool more);
    // Writes out every held log entry and hands the held reports to the console (disconnect,
    // shutdown, a command's reply).
    void Log_flush();
    // Test seams: the bound of open account logs, how often a log's path is compared with the
    // open file, and how many account logs are open.
    void Log_account_limit_set(std::size_t n) { log_accounts_.open_limit_set(n); }
    void Log_recheck_set(std::chrono::milliseconds d);
    std::size_t Log_account_open_count() { return log_accounts_.open_count(); }
    // The bound of distinct account log files while the program runs (a hostile server could
    // otherwise fill the disk with them); past it entries go to the server log only.
    static constexpr std::size_t account_logs_max = 10000;
    void Log_account_files_max_set(std::size_t n) { log_accounts_.name_limit_set(n); }
    std::size_t Log_account_known_count() { return log_accounts_.known_count(); }

    // --- Requests (send.cpp, login.cpp, requests.cpp) ------------------------------------------
    // Writes `cmd` (without line end; with `genid`, " id=" and the next id are appended) and waits,
    // holding the command lock, until the server ends its reply or the connection is lost.
    struct send_result {
        bool ok = false;
        std::string error;  // the server's error, or why the reply never came
        bool lost = false;  // the connection went before the reply ended
        bool unsent = false; // no connection (or not the one asked for) to write it on
        bool timed_out = false; // no end of the reply within the time limit
    };
    // With `only_on`, the command goes out only on the connection that handed that completion out
    // (a task started by one connection must never speak on the next one).
    // The operator's commands (and those of every prompt) go ahead of queued automatic ones.
    send_result Send(std::string cmd, bool genid, const cmd_completion* only_on = nullptr);
    // What runs when a queued command is finished: on the reader, on whoever drops the connection
    // or on a waiter that finds it overdue, never under a lock of the record.
    using cmd_done = std::function<void(const send_result&)>;
    // Queues `cmd` as Send does and returns at once; `done` gets the outcome. Automatic commands
    // keep their order among themselves and wait behind the operator's; one answered with the
    // flood error is sent again later, up to three times. False (and `done` never runs) only when
    // too many automatic commands wait, which is reported once per overflow.
    bool Send_async(std::string cmd, bool genid, bool automatic, cmd_done done);
    // Automatic commands queued and not yet written.
    std::size_t Cmds_automatic_waiting();
    // Users whose automatic subscriptions or moves wait to be looked at (and their commands queued).
    std::size_t Looks_waiting();
    // Drops the looks still waiting: they belong to a connection that is ending.
    void looks_drop();
    // The account's flood limit from the login's "accepted": at most `count` commands within `msec`
    // milliseconds; 0 for either means none.
    void Cmdflood_set(std::int64_t count, std::int64_t msec);
    // Fails the commands whose reply is overdue and writes what their slots let go.
    void Cmds_expire();
    // The reader, before it waits for the network: writes what the answers in hand let go.
    void Cmds_flush();
    // Test seams: the most numbered commands in flight at once, and the most there ever were on this
    // connection.
    void Cmd_window_set(std::size_t n);
    std::size_t Cmds_in_flight_peak();
    // Reports "<failed> <reason>" (critical) when not connected, not logged in, or the bot's own
    // user is unknown.
    bool cmd_can_send(std::string_view failed);
    // Sends `cmd` with an id and waits for its reply; a failure is reported as "<failed>: <reason>"
    // (critical).
    bool Send_reported(std::string cmd, std::string_view failed);
    // The login task's body; a refusal shuts the server down, a lost connection does not. The
    // login belongs to the connection whose welcome started it (`conn`, its completion): when that
    // connection is gone it is dropped without a word, since the next welcome starts its own.
    bool Login(std::shared_ptr<cmd_completion> conn);
    // The summary after a successful login, on the console.
    void Login_info();
    // "logout" without id and without waiting; the error text, empty on success.
    std::string Logout();
    bool cmd_changenick(const std::string& nickname);
    bool cmd_changestatus(std::int64_t mode, const std::string& msg);
    bool cmd_message_user(std::int64_t uid, const std::string& message);
    bool cmd_message_channel(std::int64_t cid, const std::string& message);
    bool cmd_message_broadcast(const std::string& message);
    // Remembers the channel and the password it used for the next login (rejoin.cpp).
    bool cmd_join(std::int64_t cid, const std::string& password);
    bool cmd_leave();
    bool cmd_move_user(std::int64_t uid, std::int64_t cid);
    bool cmd_ping();
    bool cmd_changesubscriptions(std::int64_t uid, std::int64_t subs);
    // --- Back in the channel after a new login (rejoin.cpp) -----------------------------------
    // "/Lobby/" from "Lobby", "/Lobby" or "Lobby/"; empty stays empty.
    static std::string Channel_path_normal(std::string_view path);
    // The channel at `path` (as Channel_path_normal gives it) exactly, else one whose path differs
    // only in letter case; null when none.
    std::shared_ptr<tt_channel> Channel_at_path(const std::string& path);
    // After a login: joins the channel the bot was in when the connection or the login was lost
    // (with the password it used), if it still exists; otherwise the channel to join at login.
    void Join_at_login();
    // The bot entered `chanid` at `path`: where the next login goes back to.
    void Rejoin_joined(std::int64_t chanid, std::string path);
    // A kick or a leave: the next login goes back nowhere.
    void Rejoin_forget();
    // The path the next login goes back to; empty when none.
    std::string Rejoin_read();

    // --- Data lines of a reply (reply_lines.cpp) ---------------------------------------------
    // Send, keeping the lines with command word `word` ("userbanned") that the reply to this very
    // command carries: at most `limit` of them and 8 MiB of their text; `over` tells that more
    // came. One such command at a time; lines outside its reply are dropped.
    struct collect_result {
        send_result sent;
        std::vector<tt_params> lines;
        bool over = false;
    };
    collect_result Send_collect(std::string cmd, std::string_view word, std::size_t limit);

    // --- Administration (requests_admin.cpp) ---------------------------------------------------
    // Each checks the connection, sends its request and reports its own failure, as the others do.
    // Every account, asked for a page at a time.
    bool cmd_list_accounts(std::vector<tt_account>& out);
    // Creates the account, or replaces the one of that name.
    bool cmd_new_account(const tt_account& a);
    bool cmd_delete_account(const std::string& username);
    bool cmd_query_stats(tt_server_stats& out);
    // `params` are key/value pairs for "updateserver", "makechannel" and "updatechannel".
    bool cmd_update_server(const std::vector<std::string>& params);
    bool cmd_save_config();
    bool cmd_make_channel(const std::vector<std::string>& params);
    // A temporary channel made by joining it: for those who may not make channels otherwise.
    bool cmd_join_new_channel(const std::vector<std::string>& params);
    bool cmd_update_channel(std::int64_t cid, const std::vector<std::string>& params);
    bool cmd_remove_channel(std::int64_t cid);
    // The properties from the last "serverupdate" of this connection.
    tt_server_properties Properties_read() { return locked(properties_); }

    // The same checks and reports, queued: `done` gets the flag the call above returns (at once when
    // a check fails). False, and `done` never runs, when too many automatic commands wait.
    bool cmd_changesubscriptions_queue(std::int64_t uid, std::int64_t subs, bool automatic,
                                       std::function<void(bool)> done);
    bool cmd_move_user_queue(std::int64_t uid, std::int64_t cid, bool automatic, std::function<void(bool)> done);
    // --- Automatic subscriptions and moving (automatic.cpp) ----------------------------------
    // Copies the stored source and destination into force where none is in force yet.
    void AutoMove_config();
    // AutoMove_config, then whether a destination is in force; a source without a destination is
    // reported and cleared.
    bool AutoMove_enabled();
    // Clears both channels, in force and stored (the stored ones reach the file with the next save).
    void AutoMove_clear();
    // Moves one user by the settings in force; runs on a task thread, never the reader, and queues
    // the move without waiting for it.
    void automove(const std::shared_ptr<tt_user>& usr);
    // Gives one user the automatic subscriptions: queues the commands, and reports the change once
    // they are answered; true when they were queued.
    bool autosubscribe(const std::shared_ptr<tt_user>& usr);
    // Queues the automatic look at one user from an event; one that cannot wait is reported.
    void Auto_start(const std::shared_ptr<tt_user>& usr, bool subscribe, bool move);

    // Runs `task` on this server's few task threads (never the reader, which must not wait for a
    // reply it alone can deliver). The task holds the record.
    // With `keep`, a shutdown of the server does not drop it before it starts: for work the operator
    // asked for, which must end with its closing word; automatic tasks are dropped then.
    bool Task_start(std::function<void(tt_server&)> task, bool keep = false);
    // The same once `delay` has passed; no thread is held while it waits.
    bool Task_start_after(std::chrono::milliseconds delay, std::function<void(tt_server&)> task);
    task_pool& Tasks() { return tasks_; }

    // Test seam: the pauses between reconnection attempts.
    void Reconnect_backoff_set(reconnect_backoff b);
    // Test seam: how long the welcome may take after the connect, and the least silence after it
    // that counts as a lost connection (the limit is otherwise two and a half keep-alive intervals).
    void Liveness_limits_set(std::chrono::milliseconds welcome, std::chrono::milliseconds silence_floor);
    // Test seam: how long a numbered command waits for the end of its reply.
    void Reply_limit_set(std::chrono::milliseconds limit);

private:
    template <class T>
    T get(T server_settings::*field)
    {
        std::lock_guard lock(m_);
        return s_.*field;
    }
    template <class T>
    void put(T server_settings::*field, T value)
    {
        std::lock_guard lock(m_);
        s_.*field = std::move(value);
        debug_.store(s_.Debug, std::memory_order_relaxed);
        view_changed();
    }
    template <class T>
    T locked(const T& field)
    {
        std::lock_guard lock(m_);
        return field;
    }
    template <class T>
    void locked_set(T& field, T value)
    {
        std::lock_guard lock(m_);
        field = std::move(value);
        view_changed();
    }
    // What the reporting functions look at for every report.
    struct report_view {
        server_owner* owner = nullptr;
        std::int64_t cmdid = 0;
        std::int64_t uid = 0;
        bool display_events = false;
        bool log_events = false;
        bool log_events_account = false;
        bool beep_on_critical = false;
        bool show_subscriptions = false;
        bool show_status = false;
        bool automove = false; // a source or a destination is set
        std::int64_t auto_subscriptions = 0;
        std::string name;
    };
    // The view as this thread saw it last, read again under the lock only after a change: every
    // event line reports, and settings change seldom. Returned by reference to a thread's own copy,
    // valid until its next call for another server.
    const report_view& report_view_read();
    report_view report_view_locked() const
    {
        return {config_,
                cmdid_,
                uid_,
                s_.DisplayEvents,
                s_.LogEvents,
                s_.LogEventsAccount,
                s_.BeepOnCriticalEvents,
                s_.DisplaySubscriptionUpdates,
                s_.DisplayStatusUpdates,
                autoMoveFrom_ != 0 || autoMoveTo_ != 0,
                s_.AutoSubscriptions,
                s_.DisplayName};
    }
    // Called after every write of a field the report view holds (and at construction, so that a
    // record made where a destroyed one was is never taken for it): views read before are stale.
    static void view_changed();
    // Log_console_shows with the settings already read.
    bool console_shows(const report_view& v);
    // Appends one entry to the account log of `user` (non-empty), with its timestamp line.
    bool account_append(const std::string& user, std::string_view text);
    // Log_path_bass, worked out again only when the working directory or the name changed.
    std::string log_folder();
    // Stores the host or the port; a change forgets the addresses that belonged to the old one.
    void conn_setting_set(std::string server_settings::*field, const std::string& value);

    struct keepalive_run {
        bool stopped = false; // the run's stop signal, under the record's lock
    };
    void keepalive_stop_locked();
    void keepalive_loop(const std::shared_ptr<keepalive_run>& run, std::chrono::milliseconds interval);
    // Write; with `run`, only while that keep-alive run is still on.
    std::string write_impl(std::string_view str, const keepalive_run* run);
    // Shut down, or the whole program is shutting down.
    bool stopping();
    // The limits of the reader's next wait: the welcome's deadline, then the silence limit.
    void read_limits_locked(std::chrono::steady_clock::time_point& deadline, std::chrono::milliseconds& idle);
    // Why the reader's last wait ran out, for the operator.
    std::string timeout_text();
    // Ends the reply in progress when it is still the one of command `id` (given up on).
    void Cmdid_clear_if(std::int64_t id);
    // The reader is in autoconnect: a Startup only ends its pause.
    void set_reconnecting(bool on);

    // The join under way and the password it carries, so the "joined" it brings keeps that password.
    void Join_pending_set(std::int64_t chanid, std::string password);

    // automove with the user's channel as the event that started it found it.
    void automove_seen(const std::shared_ptr<tt_user>& usr, std::shared_ptr<tt_channel> now_in);
    // The second half of a move to the destination: after the wait, unless the user went there.
    void automove_to(const std::shared_ptr<tt_user>& usr, const std::shared_ptr<tt_channel>& dest);
    // Whether the roster still holds this very record (not one of a later connection).
    bool Auto_user_current(const std::shared_ptr<tt_user>& usr);
    void Auto_start_failed();
    // Automatic looks at users that wait to queue their commands, in the order the events came;
    // one task at a time runs them, started once fewer than kLooksLowWater automatic commands
    // wait and going on until kLooksHighWater do. Under looks_m_, taken before the command lock.
    static constexpr std::size_t kLooksLowWater = 128;
    static constexpr std::size_t kLooksHighWater = 512;
    bool auto_look(std::function<void(tt_server&)> look);
    void looks_kick();
    void looks_run();
    std::mutex looks_m_;
    std::deque<std::function<void(tt_server&)>> looks_;
    bool looks_running_ = false;
    bool looks_full_ = false, looks_full_notice_ = false;

    // The picture's bounds (tt_server_maps.cpp). Past a count the server is reported, the
    // connection is closed as for a fault of the protocol, and the reader reconnects with its
    // usual pauses; false, for the handler to return.
    bool picture_full(std::size_t bound, std::string_view what);
    // A channel too deep or with too long a path (or a rename that would make it so) is left out;
    // the first of a connection is reported.
    void channel_left_out(std::int64_t id, bool deep, bool rename = false);

    // Event handlers: true when the handled line ends with Log_end_line.
    bool on_teamtalk(const tt_params& p);
    bool on_pong(const tt_params& p);
    // Login, the bot itself and command replies (events_login.cpp).
    bool on_accepted(const tt_params& p);
    bool on_serverupdate(const tt_params& p);
    bool on_loggedin(const tt_params& p);
    // The head, details, subscription and status texts of a "loggedin", to the files and console.
    void Loggedin_report(const std::shared_ptr<tt_user>& usr, std::int64_t id, bool arriving);
    bool on_loggedout(const tt_params& p);
    bool on_kicked(const tt_params& p);
    bool on_begin(const tt_params& p);
    bool on_ok(const tt_params& p);
    bool on_error(const tt_params& p);
    bool on_end(const tt_params& p);
    // Administration replies (requests_admin.cpp).
    bool on_useraccount(const tt_params& p);
    bool on_stats(const tt_params& p);
    void Properties_note(const tt_params& p);

    std::mutex m_;
    std::condition_variable cv_; // keep-alive ticks, reconnection pauses, the reader's end
    server_owner* config_ = nullptr;
    server_settings s_;
    // s_.Debug for the reader's look at every line, which takes no lock.
    std::atomic<bool> debug_{false};
    std::string ip_;      // the address found by resolve
    std::string address_; // remote address and port of the last connection, dialled in place of the host

    // The connection. Its read buffer is used by the reader task alone.
    std::shared_ptr<tcp_conn> conn_;
    int dialing_fd_ = -1;       // the socket of a dial under way, for Shutdown to abort
    bool connecting_ = false;   // a Startup is dialling
    bool reader_running_ = false;
    bool reconnecting_ = false;
    std::thread::id reader_id_;
    bool reconnect_now_ = false; // the operator asked to connect: end a pause at once
    reconnect_backoff backoff_;
    std::shared_ptr<keepalive_run> keepalive_;
    bool keepaliveon_ = false;
    std::chrono::milliseconds keepalive_every_{0}; // 0 until the welcome's keep-alive
    bool welcomed_ = false;                        // this connection's welcome has come
    std::chrono::steady_clock::time_point welcome_deadline_;
    std::chrono::milliseconds welcome_limit_{std::chrono::seconds(30)};
    std::chrono::milliseconds silence_floor_{std::chrono::seconds(30)};
    std::chrono::milliseconds reply_limit_{std::chrono::seconds(30)};
    std::int64_t usertimeout_ = -1;
    bool shutdown_ = false;
    std::uint64_t shutdown_gen_ = 0; // counts Shutdowns, so a dial that outlived one is dropped

    // Command completion (the sending side lives with the requests). The queues, the commands in
    // flight and the flood record are under the command lock.
    struct queued_cmd {
        std::int64_t id = 0;
        std::string line; // with CR LF
        bool automatic = false;
        std::uint8_t flood_retries = 0;
        std::chrono::steady_clock::time_point deadline; // of the reply, set when written
        cmd_done done;
    };
    using clock_point = std::chrono::steady_clock::time_point;
    // Moves what the window and the flood limit allow from the queues into flight and writes it,
    // unlocking `cl` before the write; what it finished meanwhile goes to `finished`.
    void cmds_pump(std::unique_lock<std::mutex>& cl);
    // Whether one more line may go out now under the flood limit; otherwise `retry` is when.
    bool flood_room(clock_point now, bool automatic, clock_point& retry);
    // Writes lines taken under `cl` in the order taken, after letting `cl` go.
    void lines_write(std::string out, const std::shared_ptr<cmd_completion>& epoch, const keepalive_run* run,
                     std::unique_lock<std::mutex>& cl);
    // A lost connection: every command in flight and queued fails.
    void cmds_fail_all();
    void cmds_deadline_update();
    // After a flood error: nothing goes out for a window.
    void flood_hold_locked();
    // Records a line written now under the flood limit.
    void flood_note(clock_point at);
    void flood_timer_arm(clock_point at);
    void cmds_overflow_report();
    bool cmd_queue(std::string cmd, bool genid, bool automatic, const cmd_completion* only_on, cmd_done done);
    std::mutex cl_;
    std::mutex wl_; // the write lock: after the command lock, before the record's lock
    std::deque<queued_cmd> cmdq_interactive_, cmdq_automatic_, cmd_flight_;
    std::size_t cmd_window_ = 64;
    std::size_t cmd_flight_peak_ = 0;
    bool cmdq_full_ = false;        // automatic commands are being refused until the queue drains
    std::int64_t flood_count_ = 0;  // 0: no flood limit
    std::chrono::milliseconds flood_window_{0};
    std::deque<clock_point> flood_sent_; // write times within the last window
    clock_point flood_hold_until_{};     // after a flood error: nothing before this
    clock_point keepalive_due_ = clock_point::max();
    bool flood_timer_ = false;
    // Lines taken into flight by the reader while it has more answers in hand, written together
    // once it has none (or with the next write of anyone), on the connection of `pending_epoch_`.
    std::string pending_out_;
    std::shared_ptr<cmd_completion> pending_epoch_;

    // The earliest reply deadline in flight (steady nanoseconds), for a look without the lock.
    std::atomic<std::int64_t> cmd_deadline_{std::numeric_limits<std::int64_t>::max()};
    std::shared_ptr<cmd_completion> cmdfinish_;
    std::optional<std::string> cmderror_;
    bool cmderror_flood_ = false; // the reply's error is the account's flood protection
    // Writes of this field, uid_, autoMoveFrom_, autoMoveTo_, config_ and s_ call view_changed().
    std::int64_t cmdid_ = 0;
    std::int64_t cmdid_add_ = 2;
    // What Send_collect keeps, under the record's lock; collect_m_ lets one collect at a time and
    // is taken before the command lock.
    std::mutex collect_m_;
    std::string collect_word_; // empty while none waits
    std::int64_t collect_id_ = 0; // the id of the command whose reply is kept
    std::vector<tt_params> collect_;
    std::size_t collect_limit_ = 0, collect_bytes_ = 0;
    bool collect_over_ = false;

    // The bot on this server, and what the server says of itself.
    std::int64_t uid_ = 0;
    std::int64_t user_rights_ = 0;
    std::int64_t user_type_ = 0;
    bool logged_in_ = false;
    bool kicked_ = false;
    std::int64_t autoMoveFrom_ = 0;
    std::int64_t autoMoveTo_ = 0;
    std::string name_;
    std::string protocol_;
    std::string motd_;
    std::string version_;
    std::int64_t maxusers_ = 0;
    // Outlives every connection; in memory only, never saved.
    struct rejoin_state {
        std::string path, password;
        std::int64_t pending_cid = 0;
        std::string pending_password;
    } rejoin_;

    // USERS AND CHANNELS: the maps of users and channels by id go here, replaced in init_vars.
    // The reader's own, per connection: channels left out of the picture (their children are
    // left out too), whether that was reported, and whether a count passed its bound.
    std::unordered_set<std::int64_t> channels_left_out_;
    bool left_out_reported_ = false;
    bool picture_full_ = false;

    // Logging state.
    std::string log_username_;
    std::string log_buffer_;
    // Set when either of the two above was written since the last Log_reset: most lines of a
    // login reply leave both empty, and then neither Log_reset nor Log_end_line takes the lock.
    std::atomic<bool> log_pending_{false};
    std::string log_folder_key_, log_folder_;
    // The open log files, each set under its own lock (a leaf), with the timestamp line each
    // file got last.
    log_set log_server_{1};
    log_set log_accounts_{log_set::max_open, account_logs_max};
    std::atomic<bool> account_logs_full_{false}; // reported once

    tt_server_properties properties_;

    // The users with an automatic move in flight, each with the looks that wait for its answer.
    // A leaf lock.
    std::mutex automove_m_;
    std::map<std::int64_t, std::vector<std::function<void()>>> moving_;
    // True when the caller may move the user now; otherwise `again` runs once its move is answered.
    bool move_claim(std::int64_t uid, std::function<void()> again);
    void move_release(std::int64_t uid);
    void automove_from(const std::shared_ptr<tt_user>& usr, const std::shared_ptr<tt_channel>& src,
                       const std::shared_ptr<tt_channel>& dest);

    // Last: its queued tasks go before anything they could use.
    task_pool tasks_{4};
};
