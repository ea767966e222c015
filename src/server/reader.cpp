// SPDX-License-Identifier: GPL-3.0-or-later
// The reader task: one per connected server.
#include "server/tt_server.h"

#include <exception>

#include "server/tcp_conn.h"
#include "server/trace_mask.h"
#include "util/text.h"

line_result tt_server::Read_line()
{
    std::shared_ptr<tcp_conn> conn;
    {
        std::lock_guard lock(m_);
        conn = conn_;
    }
    line_result r;
    if (!conn)
        r.err = "not connected";
    else if (conn->read_line(r.line, r.err)) {
        if (Debug_read()) // the masked copy costs more than handling most lines
            Log_debug("Received data:\r\n" + trace_mask_secrets(r.line));
        r.conn = std::move(conn);
        return r;
    }
    // An unexpected loss is told by the "Disconnected." that follows.
    if (Shutdown_read())
        Log_debug("Error receiving data:\r\n" + r.err);
    return r;
}

void tt_server::Process()
{
    {
        std::lock_guard lock(m_);
        reader_id_ = std::this_thread::get_id();
    }
    try {
        for (;;) {
            line_result r = Read_line();
            if (!r.err.empty()) {
                if (stopping())
                    break;
                {
                    std::lock_guard lock(m_);
                    backoff_.lost(reconnect_backoff::clock::now());
                }
                disconnect();
                bool again = Kicked_read() ? AutoConnectOnKick_read() : AutoConnectOnDisconnect_read();
                if (!again)
                    break;
                set_reconnecting(true);
                autoconnect();
                set_reconnecting(false);
                continue;
            }
            std::string_view line = str_trim(r.line, " \t\r\n\v\f");
            if (!line.empty())
                Dispatch(line);
        }
    } catch (const std::exception& e) {
        Log_write(std::string("PANIC ERROR\r\n") + e.what(), true);
    } catch (...) {
        Log_write("PANIC ERROR\r\nunknown fault", true);
    }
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
