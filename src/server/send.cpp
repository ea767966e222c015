// SPDX-License-Identifier: GPL-3.0-or-later
// Numbered commands: one in flight per server, the sender waiting for the end of the reply.
#include "server/tt_server.h"

#include "util/text.h"

tt_server::send_result tt_server::Send(std::string cmd, bool genid, const cmd_completion* only_on)
{
    // A server answers text that is not UTF-8 with a bare "error", never with "begin" and "end":
    // the sender would wait for ever, so such a command is not sent at all.
    if (!str_utf8_valid(cmd))
        return {false, "Text is not valid UTF-8.", false};
    if (genid)
        cmd += " id=" + std::to_string(Cmdid_add());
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
    Cmd_sent_set(true);
    cmd += "\r\n";
    if (std::string err = Write(cmd); !err.empty()) {
        Cmd_sent_set(false);
        r.error = err;
        r.lost = true; // Write has dropped the connection
        return r;
    }
    std::optional<std::int64_t> done = finish->take();
    Cmd_sent_set(false);
    if (!done) {
        r.error = "Connection lost while waiting for the server's reply.";
        r.lost = true;
        return r;
    }
    if (std::optional<std::string> err = Cmderror_read()) {
        r.error = std::move(*err);
        return r;
    }
    r.ok = true;
    return r;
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
    return tasks_.post([self = shared_from_this(), task = std::move(task)] { task(*self); }, keep);
}
