// SPDX-License-Identifier: GPL-3.0-or-later
// The life of a connection: connecting, reconnecting, writing, disconnecting and shutting down.
#include "server/tt_server.h"

#include <random>
#include <system_error>

#include <sys/socket.h>

#include "server/tcp_conn.h"
#include "server/trace_mask.h"
#include "server/transfer.h"
#include "util/text.h"
#include "util/tasks.h"

namespace {

constexpr std::chrono::seconds connect_timeout{5};

double random_unit()
{
    thread_local std::mt19937 gen{std::random_device{}()};
    return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

} // namespace

std::string limit_text(std::chrono::milliseconds limit)
{
    if (limit.count() % 1000 != 0)
        return std::to_string(limit.count()) + " milliseconds";
    const auto secs = limit.count() / 1000;
    return std::to_string(secs) + (secs == 1 ? " second" : " seconds");
}

void tt_server::Liveness_limits_set(std::chrono::milliseconds welcome, std::chrono::milliseconds silence_floor)
{
    std::lock_guard lock(m_);
    welcome_limit_ = welcome;
    silence_floor_ = silence_floor;
    if (!welcomed_)
        welcome_deadline_ = std::chrono::steady_clock::now() + welcome_limit_;
}

void tt_server::read_limits_locked(std::chrono::steady_clock::time_point& deadline, std::chrono::milliseconds& idle)
{
    if (!welcomed_) {
        deadline = welcome_deadline_;
        idle = std::chrono::milliseconds(0);
        return;
    }
    // Two keep-alive answers missed, and half an interval more for a slow one; never so short
    // that a busy moment of the server counts as its death.
    deadline = std::chrono::steady_clock::time_point::max();
    idle = std::max(silence_floor_, keepalive_every_ * 5 / 2);
}

bool tt_server::connected()
{
    std::lock_guard lock(m_);
    return conn_ != nullptr;
}

std::string tt_server::Remote_address_read()
{
    std::lock_guard lock(m_);
    return conn_ ? conn_->remote_host() : std::string();
}

bool tt_server::stopping()
{
    server_owner* owner = Config();
    return Shutdown_read() || (owner && owner->Shutdown_begun());
}

std::string tt_server::connect_silent(std::optional<tls_refusal>* refused)
{
    std::string address;
    std::uint64_t gen;
    {
        std::lock_guard lock(m_);
        address = address_;
        gen = shutdown_gen_;
    }
    std::string host, port;
    if (address.empty() || !split_host_port(address, host, port)) {
        resolve(); // a failed look-up is no reason not to dial the name
        host = Host_read();
        port = Tcpport_read();
    }
    // Shutdown aborts the dial through its socket; one that came before the dial stops it at once.
    auto watch = [this, gen](int fd) {
        std::lock_guard lock(m_);
        dialing_fd_ = fd;
        return fd < 0 || shutdown_gen_ == gen;
    };
    std::string err;
    std::shared_ptr<tcp_conn> conn;
    if (Encrypted_read()) {
        // The certificate must name the host the operator gave, not the address it resolved to.
        tls_settings tls{Host_read(), Fingerprint_read()};
        std::optional<tls_refusal> refusal;
        conn = tcp_conn::dial_tls(host, port, connect_timeout, tls, err, refusal, watch);
        if (refused)
            *refused = std::move(refusal);
    } else {
        conn = tcp_conn::dial(host, port, connect_timeout, err, watch);
    }
    if (!conn)
        return err;
    server_owner* owner = Config();
    bool program_stopping = owner && owner->Shutdown_begun(); // asked before our lock: its lock comes first
    init_vars();
    cmds_fail_all(); // nothing of a connection before may go out on this one
    std::lock_guard lock(m_);
    if (program_stopping || shutdown_gen_ != gen) {
        // Shut down while we dialled: this connection must not live on.
        conn->close();
        return "the server was shut down while connecting";
    }
    if (conn->remote_address() != address_)
        address_ = conn->remote_address();
    conn_ = std::move(conn);
    usertimeout_ = -1;
    keepalive_stop_locked();
    keepalive_.reset();
    cmdfinish_ = std::make_shared<cmd_completion>();
    welcomed_ = false;
    keepalive_every_ = std::chrono::milliseconds(0);
    welcome_deadline_ = std::chrono::steady_clock::now() + welcome_limit_;
    cmdid_ = 0;
    view_changed();
    cmdid_add_ = 2;
    shutdown_ = false;
    kicked_ = false;
    backoff_.connected(reconnect_backoff::clock::now());
    return {};
}

std::string tt_server::Welcome_wait(std::chrono::milliseconds limit)
{
    std::shared_ptr<tcp_conn> conn = locked(conn_);
    if (!conn)
        return "not connected";
    tcp_conn::read_limits limits;
    limits.deadline = std::chrono::steady_clock::now() + limit;
    std::string_view line;
    std::string err;
    bool timed_out = false;
    if (!conn->read_line(line, err, limits, &timed_out))
        return timed_out ? "no welcome from the server within " + limit_text(limit) : err;
    line = str_trim(line, " \t\r\n\v\f");
    if (line != "teamtalk" && !line.starts_with("teamtalk "))
        return "the server's first line is not a TeamTalk welcome";
    return {};
}

void tt_server::init_vars()
{
    Log_reset();
    Logged_in_set(false);
    roster_.Reset(); // new, empty maps; records still held elsewhere stay valid
    log_server_.stamps_forget();
    log_accounts_.stamps_forget();
    std::lock_guard lock(m_);
    uid_ = 0;
    view_changed();
}

std::string tt_server::connect(bool* refused)
{
    std::optional<tls_refusal> refusal;
    std::string err = connect_silent(&refusal);
    if (refused)
        *refused = refusal.has_value();
    if (refusal) {
        // Said every time, not only with debugging on: nothing logs in until the operator acts.
        std::string text = "The server's certificate could not be verified: " + refusal->reason + ".";
        if (!refusal->fingerprint.empty())
            text += "\r\nIts SHA-256 fingerprint is " + refusal->fingerprint +
                    ".\r\nTo trust it, set this server's fingerprint to that value: the element fingerprint after "
                    "encrypted in its server block of the configuration file, written while the program is not "
                    "running.";
        Log_write(text, true);
        return err;
    }
    if (!err.empty()) {
        Log_debug("Error connecting to " + Host_read() + ":" + Tcpport_read() + ": " + err + ".\r\nConnection failure.");
        return err;
    }
    Log_write("Connected.", true);
    Log_debug("Debug mode enabled.");
    return {};
}

std::string tt_server::Startup(bool autostart)
{
    if (!autostart)
        return {};
    if (server_owner* owner = Config(); owner && owner->Shutdown_begun())
        return {};
    {
        // At most one connection and one reader: a second Startup leaves it to the first, and the
        // reader, when reconnecting, is told to try at once.
        std::unique_lock lock(m_);
        for (;;) {
            if (conn_ || connecting_ || reader_id_ == std::this_thread::get_id())
                return {};
            if (!reader_running_)
                break;
            if (reconnecting_) {
                reconnect_now_ = true;
                cv_.notify_all();
                return {};
            }
            // The reader has lost its connection and is deciding whether to reconnect or end;
            // either comes at once, and it waits on nothing of ours.
            cv_.wait(lock);
        }
        connecting_ = true;
    }
    bool refused = false;
    std::string err = connect(&refused);
    std::string old_ip, new_ip;
    {
        std::lock_guard lock(m_);
        connecting_ = false;
        cv_.notify_all();
        if (!err.empty() || !conn_)
            return refused ? std::string() : err;
        new_ip = conn_->remote_host();
        old_ip = ip_;
        ip_ = new_ip;
        reader_running_ = true;
    }
    if (!old_ip.empty() && old_ip != new_ip)
        Log_write("Warning: Connected to " + new_ip + ", but resolved to " + old_ip + ".", true);
    wg.add(1);
    try {
        std::thread([self = shared_from_this()]() mutable {
            thread_name_set("tt-reader");
            self->Process();
            self.reset(); // let go of the record before the count says we are done
            wg.done();
        }).detach();
    } catch (const std::system_error& e) {
        wg.done();
        {
            std::lock_guard lock(m_);
            reader_running_ = false;
            cv_.notify_all();
        }
        Log_write(std::string("Error starting the reader: ") + e.what(), true);
        Shutdown();
    }
    return {};
}

bool tt_server::autoconnect()
{
    for (;;) {
        if (stopping())
            return false;
        std::chrono::milliseconds pause;
        {
            std::lock_guard lock(m_);
            pause = backoff_.next();
        }
        if (pause.count() > 0) {
            std::unique_lock lock(m_);
            auto until = std::chrono::steady_clock::now() + backoff_jitter(pause, random_unit());
            cv_.wait_until(lock, until, [this] { return shutdown_ || reconnect_now_; });
            reconnect_now_ = false;
        }
        if (stopping())
            return false;
        // An untrusted certificate stays untrusted: trying again would only repeat the report.
        bool refused = false;
        if (connect(&refused).empty())
            return true;
        if (refused)
            return false;
    }
}

std::string tt_server::Write(std::string_view str)
{
    if (str.empty())
        return "Sending empty string not allowed.";
    return write_impl(str, nullptr);
}

std::string tt_server::write_impl(std::string_view str, const keepalive_run* run)
{
    std::string err;
    std::shared_ptr<tcp_conn> used;
    {
        // Held while sending, so that lines of different tasks never interleave.
        std::lock_guard lock(m_);
        if (run && run->stopped)
            return "keep-alive stopped";
        if (!conn_)
            err = "not connected";
        else {
            used = conn_;
            conn_->write_all(str, err);
        }
    }
    if (!err.empty()) {
        Log_debug("Error sending data:\r\n" + err);
        if (used)
            disconnect(used.get());
        return err;
    }
    Log_debug("Sent data:\r\n" + trace_mask_secrets(str));
    return {};
}

bool tt_server::disconnect_silent(const tcp_conn* only)
{
    {
        std::lock_guard lock(m_);
        if (!conn_ || (only && conn_.get() != only))
            return false;
        conn_->close(); // wakes the reader; the descriptor closes with its last user
        conn_.reset();
        keepalive_stop_locked();
        if (cmdfinish_)
            cmdfinish_->close(); // nothing more is queued on this connection
        cv_.notify_all();
    }
    cmds_fail_all(); // the commands in flight and queued learn that no reply will come
    transfers_abort(this); // they belong to the connection that ended
    return true;
}

bool tt_server::disconnect(const tcp_conn* only)
{
    if (!disconnect_silent(only))
        return false;
    Log_reset();
    Log_write("Disconnected.", true);
    Log_flush();
    return true;
}

void tt_server::Shutdown()
{
    bool connected = false;
    {
        std::lock_guard lock(m_);
        if (shutdown_)
            return;
        shutdown_ = true;
        ++shutdown_gen_;
        if (dialing_fd_ >= 0)
            ::shutdown(dialing_fd_, SHUT_RDWR);
        cv_.notify_all();
        connected = conn_ != nullptr;
    }
    tasks_.drop_pending(); // waiting tasks (automatic moves, subscriptions) belong to what is ending
    if (connected) {
        Write("quit\r\n");
        disconnect();
    }
    Log_flush();
}

bool tt_server::Shutdown_read()
{
    std::lock_guard lock(m_);
    return shutdown_;
}

bool tt_server::Reader_running()
{
    std::lock_guard lock(m_);
    return reader_running_;
}

bool tt_server::Reader_wait_end(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [this] { return !reader_running_; });
}
