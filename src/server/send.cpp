// SPDX-License-Identifier: GPL-3.0-or-later
// Numbered commands: one in flight per server, the sender waiting for the end of the reply.
#include "server/tt_server.h"

#include "console/console.h"
#include "protocol/codec.h"
#include "util/text.h"

tt_server::send_result tt_server::Send(std::string cmd, bool genid, const cmd_completion* only_on)
{
    // A server answers text that is not UTF-8 with a bare "error", never with "begin" and "end":
    // the sender would wait for ever, so such a command is not sent at all.
    if (!str_utf8_valid(cmd))
        return {false, "Text is not valid UTF-8.", false};
    // The reply's "end" carries this id; an "end" with another id completes nothing of ours.
    std::int64_t id = 0;
    if (genid) {
        id = Cmdid_add();
        cmd += " id=" + std::to_string(id);
    } else {
        id = teamtalk_param_int(teamtalk_get_params(cmd), "id").first;
    }
    std::lock_guard cl(Cmd_lock());
    // This connection's hand-over; if the connection goes, it is closed and the wait ends.
    std::shared_ptr<cmd_completion> finish = Cmdfinish_read();
    send_result r;
    if (!finish || finish->closed() || (only_on && finish.get() != only_on)) {
        r.error = "Not connected.";
        r.lost = true;
        r.unsent = true;
        return r;
    }
    std::chrono::milliseconds limit;
    {
        // Announced before the line goes out: the reply may be read before we wait for it.
        std::lock_guard lock(m_);
        cmd_waiting_ = id;
        limit = reply_limit_;
    }
    finish->expect(true);
    cmd += "\r\n";
    std::string err = Write(cmd);
    std::optional<std::int64_t> done;
    if (err.empty())
        done = finish->take_for(limit);
    else
        finish->expect(false);
    {
        std::lock_guard lock(m_);
        cmd_waiting_.reset(); // a late "end" is dropped from now on
    }
    if (!err.empty()) {
        r.error = err;
        r.lost = true; // Write has dropped the connection
        return r;
    }
    if (!done) {
        if (finish->closed()) {
            r.error = "Connection lost while waiting for the server's reply.";
            r.lost = true;
            return r;
        }
        Cmdid_clear_if(id); // its reply will not end; the console need not wait for it
        r.error = "No reply from the server within " + limit_text(limit) + ".";
        r.timed_out = true;
        return r;
    }
    if (std::optional<std::string> err = Cmderror_read()) {
        r.error = std::move(*err);
        return r;
    }
    r.ok = true;
    return r;
}

void tt_server::Reply_limit_set(std::chrono::milliseconds limit)
{
    std::lock_guard lock(m_);
    reply_limit_ = limit;
}

void tt_server::Cmdid_clear_if(std::int64_t id)
{
    std::lock_guard lock(m_);
    if (cmdid_ == id) {
        cmdid_ = 0;
        view_changed();
    }
}

bool tt_server::cmd_can_send(std::string_view failed)
{
    std::string f(failed.empty() ? "Failed to send command." : failed);
    const char* reason = nullptr;
    if (!connected())
        reason = "Not connected to server.";
    else if (!Logged_in_read())
        reason = "Not logged in to server.";
    else if (!User_find_id(Uid_read()))
        reason = "Unable to find current user.";
    if (!reason)
        return true;
    Log_write(f + " " + reason, true);
    return false;
}

std::string tt_server::Logout()
{
    if (!connected())
        return "Not connected.";
    return Write("logout\r\n");
}

bool tt_server::Task_start(std::function<void(tt_server&)> task, bool keep)
{
    // What the reader reported before the task began is shown before anything the task says.
    console_release(this);
    return tasks_.post([self = shared_from_this(), task = std::move(task)] { task(*self); }, keep);
}
