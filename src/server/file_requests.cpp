// SPDX-License-Identifier: GPL-3.0-or-later
// The requests about channel files: registering a transfer and deleting a file.
#include "server/tt_server.h"

#include "protocol/codec.h"

namespace {

std::string num(std::int64_t v) { return std::to_string(v); }

} // namespace

// Comes inside the reply of the registering command, which holds the command lock meanwhile.
bool tt_server::on_fileaccepted(const tt_params& p)
{
    std::lock_guard lock(m_);
    transferid_ = teamtalk_param_int(p, "transferid").first;
    return false;
}

namespace {

std::int64_t register_transfer(tt_server& s, const std::string& cmd, const char* failed,
                               std::int64_t& transferid_field, std::mutex& m)
{
    {
        std::lock_guard lock(m);
        transferid_field = 0;
    }
    tt_server::send_result r = s.Send(cmd, true);
    std::int64_t id;
    {
        std::lock_guard lock(m);
        id = transferid_field;
    }
    if (!r.ok) {
        s.Log_write(std::string(failed) + r.error, true);
        return 0;
    }
    if (id <= 0)
        s.Log_write(std::string(failed) + "the server gave no transfer number.", true);
    return id > 0 ? id : 0;
}

} // namespace

std::int64_t tt_server::cmd_regrecvfile(std::int64_t cid, const std::string& name)
{
    if (!cmd_can_send("Unable to download file."))
        return 0;
    return register_transfer(*this, teamtalk_format_cmd("regrecvfile", {"chanid", num(cid), "filename", name}),
                             "Failed to download file: ", transferid_, m_);
}

std::int64_t tt_server::cmd_regsendfile(std::int64_t cid, const std::string& name, std::int64_t size)
{
    if (!cmd_can_send("Unable to upload file."))
        return 0;
    return register_transfer(
        *this, teamtalk_format_cmd("regsendfile", {"chanid", num(cid), "filename", name, "filesize", num(size)}),
        "Failed to upload file: ", transferid_, m_);
}

bool tt_server::cmd_deletefile(std::int64_t cid, const std::string& name)
{
    if (!cmd_can_send("Unable to delete file."))
        return false;
    return Send_reported(teamtalk_format_cmd("deletefile", {"chanid", num(cid), "filename", name}),
                         "Failed to delete file");
}
