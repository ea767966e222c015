// SPDX-License-Identifier: GPL-3.0-or-later
// The reader task: one per connected server.
#include "server/tt_server.h"

#include <exception>
#include <utility>

#include "protocol/codec.h"
#include "server/tcp_conn.h"
#include "server/trace_mask.h"

line_result tt_server::Read_line()
{
    line_result r;
    Read_line(r);
    return r;
}

void tt_server::Read_line(line_result& r)
{
    // The masked copy costs more than handling most lines, so it is made only with Debug on.
    auto received = [this, &r] {
        if (debug_.load(std::memory_order_relaxed))
            Log_debug("Received data:\r\n" + trace_mask_secrets(r.line));
    };
    // A line already in hand needs no lock: there is no wait to limit, and a connection closed
    // meanwhile hands out nothing more, so the look below tells what became of it.
    if (r.conn && r.conn->line_ready()) {
        r.err.clear();
        r.timed_out = false;
        Log_batch(true);
        if (r.conn->read_line(r.line, r.err)) {
            received();
            return;
        }
    }
    // The connection is kept, not copied, while it stays the same; one it replaces is let go
    // after the lock.
    std::shared_ptr<tcp_conn> replaced;
    tcp_conn::read_limits limits;
    {
        std::lock_guard lock(m_);
        if (r.conn != conn_) {
            replaced = std::move(r.conn);
            r.conn = conn_;
        }
        read_limits_locked(limits.deadline, limits.idle);
    }
    r.err.clear();
    r.timed_out = false;
    r.line = {};
    // Log entries of the lines in hand go out together, before we wait for the network.
    const bool ready = r.conn && r.conn->line_ready();
    Log_batch(ready);
    if (!r.conn)
        r.err = "not connected";
    else if (r.conn->read_line(r.line, r.err, limits, &r.timed_out)) {
        if (!ready)
            Log_batch(true); // with a line in hand the holding began above
        received();
        return;
    }
    // A lost connection is let go at once: the reader may pause long before it reconnects.
    r.conn.reset();
    // An unexpected loss is told by the "Disconnected." that follows.
    if (Shutdown_read())
        Log_debug("Error receiving data:\r\n" + r.err);
}

std::string tt_server::timeout_text()
{
    std::lock_guard lock(m_);
    if (!welcomed_)
        return "No welcome from the server within " + limit_text(welcome_limit_) + ".";
    std::chrono::steady_clock::time_point deadline;
    std::chrono::milliseconds idle;
    read_limits_locked(deadline, idle);
    return "Nothing received from the server for " + limit_text(idle) + ".";
}

void tt_server::Process()
{
    {
        std::lock_guard lock(m_);
        reader_id_ = std::this_thread::get_id();
    }
    try {
        line_result r;
        // A lost connection: reported, then reconnected by the settings; false when the reader ends.
        auto lost = [this, &r] {
            if (stopping())
                return false;
            if (r.timed_out)
                Log_write(timeout_text(), true);
            {
                std::lock_guard lock(m_);
                backoff_.lost(reconnect_backoff::clock::now());
            }
            disconnect();
            bool again = Kicked_read() ? AutoConnectOnKick_read() : AutoConnectOnDisconnect_read();
            if (!again)
                return false;
            set_reconnecting(true);
            bool reconnected = autoconnect();
            set_reconnecting(false);
            return reconnected;
        };
        for (;;) {
            Read_line(r);
            if (!r.err.empty()) {
                if (!lost())
                    break;
                continue;
            }
            std::string_view line = teamtalk_trim_line(r.line);
            if (line.empty())
                continue;
            if (line == "teamtalk" || line.starts_with("teamtalk ")) {
                // From now on the silence limit applies, not the welcome's deadline.
                std::lock_guard lock(m_);
                welcomed_ = true;
            }
            const bool more = r.conn && r.conn->line_ready();
            cmd_writes_defer(more);
            Dispatch(line);
            // A count past its bound closed the connection: a loss like any other.
            if (std::exchange(picture_full_, false)) {
                r.conn.reset();
                r.timed_out = false;
                if (!lost())
                    break;
                continue;
            }
            Cmds_expire(); // a reply that never ends frees its place in the window
            if (!more)
                Cmds_flush();
        }
    } catch (const std::exception& e) {
        Log_write(std::string("PANIC ERROR\r\n") + e.what(), true);
    } catch (...) {
        Log_write("PANIC ERROR\r\nunknown fault", true);
    }
    cmd_writes_defer(false);
    Cmds_flush();
    set_reconnecting(false);
    Shutdown();
    std::lock_guard lock(m_);
    reader_running_ = false;
    reader_id_ = {};
    cv_.notify_all();
}

void tt_server::set_reconnecting(bool on)
{
    std::lock_guard lock(m_);
    reconnecting_ = on;
    cv_.notify_all();
}
