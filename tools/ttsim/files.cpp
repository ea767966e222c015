// SPDX-License-Identifier: GPL-3.0-or-later
// Channel files: registering transfers, the transfer connections and deleting files, as the
// recorded exchanges show them.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "world.h"

namespace ttsim {

namespace {

// Moves channel files in two steps: cmd_regsendfile or cmd_regrecvfile checks the request and
// leaves a numbered entry in transfers_, then a connection names that number to transfer_line and
// the bytes flow. For an upload, sendfile is answered with filedeliver, and transfer_bytes
// collects data until raw_left reaches 0 and the file is added. For a download, recvfile is
// answered with fileready, and the client's filedeliver starts the data, queued at once or handed
// out by release_paced. The entry is erased at delivery or at the last uploaded byte, so a number
// serves one transfer.
bool is_admin(const session& s) { return s.usertype == 2; }

long long now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// What a file added without content holds.
std::string filler(long long size)
{
    static const std::string text = "This is a test file placed by the config.\n";
    std::string out;
    out.reserve(static_cast<size_t>(size));
    // Repeats the text and cuts the last copy to fit: a size of 100 takes 42, 42 and 16 bytes. The
    // size must not be negative, as it is cast to size_t.
    while (static_cast<long long>(out.size()) < size)
        out += text.substr(0, static_cast<size_t>(size) - out.size());
    return out;
}

} // namespace

int world::add_file_data(int chanid, std::string name, std::string data, std::string owner, long long uploadtime)
{
    // Taken before data is moved away below. If add_file refuses, 0 is returned and no content is
    // stored.
    const long long size = static_cast<long long>(data.size());
    int id = add_file(chanid, std::move(name), size, std::move(owner), uploadtime);
    if (!id)
        return 0;
    if (files_dir.empty()) {
        files_[id].data = std::move(data);
    } else {
        // The file is named by its id, so a name chosen by a client never becomes part of a path.
        std::ofstream out(files_dir + "/" + std::to_string(id), std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    return id;
}

std::string world::load_data(const file_entry& f) const
{
    // Content in memory comes first, then the file on disk, then filler text of the recorded size.
    // Stored content that is empty still counts as content.
    if (f.data)
        return *f.data;
    if (!files_dir.empty()) {
        std::ifstream in(files_dir + "/" + std::to_string(f.id), std::ios::binary);
        if (in) {
            std::ostringstream all;
            all << in.rdbuf();
            return all.str();
        }
    }
    return filler(f.size);
}

std::optional<std::string> world::file_data(int chanid, std::string_view name) const
{
    for (const auto& [id, f] : files_)
        if (f.chanid == chanid && f.name == name)
            return load_data(f);
    return std::nullopt;
}

// Whether `s` may move files of channel `chanid` with `right`: in the channel, or an administrator.
cmd_result world::file_access(session& s, int chanid, long long right)
{
    // Checked first and for administrators too, which lets cmd_regsendfile call channels_.at()
    // afterwards without it throwing.
    if (!channels_.count(chanid))
        return error_result(3005);
    if (!is_admin(s) && s.chanid != chanid)
        return error_result(3002);
    if (!is_admin(s) && !(s.rights & right))
        return error_result(2006);
    return {};
}

namespace {

int free_transfer_id(const std::map<int, transfer_entry>& t)
{
    // Takes the lowest free number, so 1, 2 and 4 in use give 3. It never returns 0, which
    // transfer_line treats as no transfer.
    int id = 1;
    while (t.count(id))
        ++id;
    return id;
}

} // namespace

cmd_result world::cmd_regsendfile(session& s, const proto_line& l)
{
    const int chanid = static_cast<int>(l.get_int("chanid").value_or(0));
    const std::string name = l.get_text("filename").value_or("");
    // The default of -1 makes a missing size an error, while an empty file of size 0 is accepted.
    const long long size = l.get_int("filesize").value_or(-1);
    if (name.empty())
        return error_result(1002, "filename");
    if (size < 0)
        return error_result(1002, "filesize");
    if (cmd_result r = file_access(s, chanid, kRightUploadFiles); !r.ok())
        return r;
    long long used = 0;
    for (const auto& [id, f] : files_) {
        if (f.chanid != chanid)
            continue;
        if (f.name == name)
            return error_result(3012);
        used += f.size;
    }
    const long long quota = channels_.at(chanid).diskquota;
    // A quota of 0 or less sets no limit. With a quota of 1000 and 900 used, 100 more bytes fit
    // and 101 give 3013.
    if (quota > 0 && used + size > quota)
        return error_result(3013);
    const int tid = free_transfer_id(transfers_);
    transfers_[tid] = transfer_entry{true, chanid, name, size, s.username, 0};
    send(s, "fileaccepted transferid=" + std::to_string(tid));
    return {};
}

cmd_result world::cmd_regrecvfile(session& s, const proto_line& l)
{
    const int chanid = static_cast<int>(l.get_int("chanid").value_or(0));
    const std::string name = l.get_text("filename").value_or("");
    if (cmd_result r = file_access(s, chanid, kRightDownloadFiles); !r.ok())
        return r;
    auto it = std::find_if(files_.begin(), files_.end(),
                           [&](const auto& f) { return f.second.chanid == chanid && f.second.name == name; });
    if (it == files_.end())
        return error_result(3011);
    const int tid = free_transfer_id(transfers_);
    transfers_[tid] = transfer_entry{false, chanid, name, it->second.size, it->second.owner, it->first};
    send(s, "fileaccepted transferid=" + std::to_string(tid));
    return {};
}

cmd_result world::cmd_deletefile(session& s, const proto_line& l)
{
    const int chanid = static_cast<int>(l.get_int("chanid").value_or(0));
    const std::string name = l.get_text("filename").value_or("");
    if (!channels_.count(chanid))
        return error_result(3005);
    auto it = std::find_if(files_.begin(), files_.end(),
                           [&](const auto& f) { return f.second.chanid == chanid && f.second.name == name; });
    if (it == files_.end())
        return error_result(3011);
    const auto& ops = channels_.at(chanid).operators;
    const bool op = std::find(ops.begin(), ops.end(), s.id) != ops.end();
    // Being in the channel is not required: an administrator, an operator of the channel or the
    // owner, compared by username, may delete.
    if (!is_admin(s) && !op && it->second.owner != s.username)
        return error_result(2006);
    remove_file(chanid, name);
    return {};
}

// Returns true when the line was dealt with here, even if nothing was answered, and false when it
// is not a transfer line. A filedeliver counts only once the session has chosen a transfer.
bool world::transfer_line(session& s, const proto_line& l)
{
    if (l.cmd != "sendfile" && l.cmd != "recvfile" && !(l.cmd == "filedeliver" && s.transfer))
        return false;
    if (l.cmd == "filedeliver") {
        auto it = transfers_.find(s.transfer);
        if (it == transfers_.end() || it->second.upload)
            return true;
        // Copied because erasing the entry invalidates the iterator.
        const transfer_entry t = it->second;
        transfers_.erase(it);
        std::string data;
        if (auto f = files_.find(t.file_id); f != files_.end())
            data = load_data(f->second);
        // The client was promised this size. If the file was deleted after registration, data is
        // empty here and is filled up with zero bytes.
        data.resize(static_cast<size_t>(t.size));
        if (faults.extra > 0)
            data += std::string(static_cast<size_t>(faults.extra), 'x');
        // Measured after the extra bytes are added: 100 bytes with 10 extra are cut by 109 but not
        // by 110. A negative value turns cutting off, and 0 removes everything.
        const bool cut = faults.cut_after >= 0 && faults.cut_after < static_cast<long long>(data.size());
        if (cut)
            data.resize(static_cast<size_t>(faults.cut_after));
        s.lines_ahead = static_cast<long long>(s.out.size());
        if (faults.pace.count() > 0) {
            // Rounds up to give at most 20 pieces: 1000 bytes make 20 pieces of 50, and 45 bytes
            // make 15 of 3. The first piece also waits for one pace.
            const size_t piece = std::max<size_t>(1, (data.size() + 19) / 20);
            for (size_t at = 0; at < data.size(); at += piece)
                s.paced.push_back(data.substr(at, piece));
            s.pace = faults.pace;
            s.next_paced = clock::now() + s.pace;
        } else {
            constexpr size_t chunk = 256 * 1024;
            for (size_t at = 0; at < data.size(); at += chunk)
                send_raw(s, data.substr(at, chunk));
        }
        s.close_when_sent = cut && !faults.hold;
        return true;
    }
    const int tid = static_cast<int>(l.get_int("transferid").value_or(0));
    auto it = transfers_.find(tid);
    // The direction must fit as well, so recvfile with the number of an upload gets 3008, just
    // like an unknown number.
    if (it == transfers_.end() || it->second.upload != (l.cmd == "sendfile")) {
        send_error(s, error_result(3008));
        return true;
    }
    s.transfer = tid;
    if (l.cmd == "recvfile") {
        send(s, "fileready transferid=" + std::to_string(tid) + " filesize=" + std::to_string(it->second.size));
        return true;
    }
    line_builder b("filedeliver");
    b.num("filesize", it->second.size).text("filename", it->second.name);
    send(s, b.str());
    s.raw_left = it->second.size;
    // No bytes will follow for an empty file, so the upload is completed here.
    if (s.raw_left == 0)
        transfer_bytes(s, {});
    return true;
}

// Sends at most one piece per session on each call and returns when the next is due, or the
// maximum time if none is waiting.
clock::time_point world::release_paced(clock::time_point now)
{
    clock::time_point next = clock::time_point::max();
    for (auto& [id, s] : sessions_) {
        if (s->paced.empty() || s->closed)
            continue;
        if (s->next_paced <= now) {
            send_raw(*s, std::move(s->paced.front()));
            s->paced.pop_front();
            // Counted from now and not from the missed time, so a late call does not lead to a
            // burst.
            s->next_paced = now + s->pace;
        }
        if (!s->paced.empty())
            next = std::min(next, s->next_paced);
    }
    return next;
}

void world::transfer_bytes(session& s, std::string_view bytes)
{
    // A negative raw_left means that no upload is being received, and the bytes are ignored.
    if (s.raw_left < 0)
        return;
    // Takes no more than was announced: with 100 bytes left and 150 arriving, the last 50 are
    // dropped.
    const size_t take = std::min<size_t>(bytes.size(), static_cast<size_t>(s.raw_left));
    s.raw_data.append(bytes.substr(0, take));
    s.raw_left -= static_cast<long long>(take);
    if (s.raw_left > 0)
        return;
    s.raw_left = -1;
    auto it = transfers_.find(s.transfer);
    if (it == transfers_.end())
        return;
    const transfer_entry t = it->second;
    transfers_.erase(it);
    if (!add_file_data(t.chanid, t.name, std::move(s.raw_data), t.owner, now_seconds())) {
        send_error(s, error_result(3005));
        return;
    }
    // A moved-from string has no guaranteed content, so it is emptied for the next upload.
    s.raw_data.clear();
    send(s, "filecompleted");
}

} // namespace ttsim
