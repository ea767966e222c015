// SPDX-License-Identifier: GPL-3.0-or-later
// The requests about channel files: registering a transfer and deleting a file.
#include "server/tt_server.h"

#include "protocol/codec.h"

namespace {

std::string num(std::int64_t v) { return std::to_string(v); }

} // namespace

// Kept only for the registering command that waits for it.
bool tt_server::on_fileaccepted(const tt_params& p)
{
    // The key must match the one register_transfer gives to Send_collect, or the waiting command
    // would not find its line.
    Reply_keep("fileaccepted", p);
    return false;
}

namespace {

// Sends the command and takes the transfer number from the reply line that on_fileaccepted kept.
// Each failure is logged here as critical, so callers only need to test for 0.
std::int64_t register_transfer(tt_server& s, const std::string& cmd, const char* failed)
{
    tt_server::collect_result c = s.Send_collect(cmd, "fileaccepted", 1);
    if (!c.sent.ok) {
        s.Log_write(std::string(failed) + c.sent.error, true);
        return 0;
    }
    const std::int64_t id = c.lines.empty() ? 0 : teamtalk_param_int(c.lines.front(), "transferid").first;
    // A missing line counts as 0, and a zero or negative number is refused alike: a reply with -1
    // is logged and returned as 0.
    if (id <= 0)
        s.Log_write(std::string(failed) + "the server gave no transfer number.", true);
    return id > 0 ? id : 0;
}

} // namespace

std::int64_t tt_server::cmd_regrecvfile(std::int64_t cid, const std::string& name)
{
    if (!cmd_can_send("Unable to download file."))
        return 0;
    // The prefix ends in a colon and a space because the error text is appended to it directly.
    return register_transfer(*this, teamtalk_format_cmd("regrecvfile", {"chanid", num(cid), "filename", name}),
                             "Failed to download file: ");
}

std::int64_t tt_server::cmd_regsendfile(std::int64_t cid, const std::string& name, std::int64_t size)
{
    if (!cmd_can_send("Unable to upload file."))
        return 0;
    return register_transfer(
        *this, teamtalk_format_cmd("regsendfile", {"chanid", num(cid), "filename", name, "filesize", num(size)}),
        "Failed to upload file: ");
}

bool tt_server::cmd_deletefile(std::int64_t cid, const std::string& name)
{
    if (!cmd_can_send("Unable to delete file."))
        return false;
    // Unlike the two registrations, no line of the reply is needed, so the command's own success
    // is the result.
    return Send_reported(teamtalk_format_cmd("deletefile", {"chanid", num(cid), "filename", name}),
                         "Failed to delete file");
}
