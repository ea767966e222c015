// SPDX-License-Identifier: GPL-3.0-or-later
// Channel file transfers: the extra connection, the threads that run them and their reports.
#include "server/transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <list>
#include <thread>
#include <unistd.h>
#include <utility>

#include "console/progress.h"
#include "protocol/codec.h"
#include "server/tcp_conn.h"
#include "server/tt_server.h"
#include "util/tasks.h"

namespace {

// Runs each file transfer on a detached thread with its own server connection and reports how it
// went. A start function hands its job to start_thread, which lists the connection and runs the
// job's body. The body opens the connection, moves the bytes and, for a download, renames the temp
// file at the end. Steps pass failures back as texts, and an empty text lets the next step run.
// The job list is shared between threads under its own lock, so transfers_abort can reach a
// connection whose thread is blocked in a read or write.
constexpr const char* kStopped = "the transfer was stopped";

// Guards limits_now, which is copied whole in and out. A transfer takes its copy when it opens its
// connection, so a later change does not affect one already under way.
std::mutex limits_m;
transfer_limits limits_now;

// The transfers running, each with its server, so a disconnect can end that server's.
struct running {
    // Only compared with the pointer given to transfers_abort, never followed through this list.
    const tt_server* server;
    std::shared_ptr<transfer_conn> conn;
};
std::mutex jobs_m;
// A list, because its iterators stay valid while other entries come and go: each thread keeps the
// iterator to its own entry and erases by it at the end.
std::list<running> jobs;

std::list<running>::iterator job_add(const tt_server* s, std::shared_ptr<transfer_conn> c)
{
    std::lock_guard lock(jobs_m);
    return jobs.insert(jobs.end(), running{s, std::move(c)});
}

void job_remove(std::list<running>::iterator it)
{
    std::lock_guard lock(jobs_m);
    jobs.erase(it);
}

// Reads errno, so call it straight after the failed system call, before anything else can change
// it.
std::string sys_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Reports that always show and always reach the server log: start, end and failure.
void report(tt_server& s, const std::string& text)
{
    s.Log_write_main(text);
    s.Log_console(text, true);
}

// Progress lines, which follow the display switches like any other non-critical report.
class progress_shower {
public:
    progress_shower(tt_server& s, const std::string& name, std::int64_t total)
        : s_(s), p_(name, total, progress_style(), transfer_progress::clock::now())
    {
    }
    void operator()(std::int64_t done)
    {
        // The progress state is advanced even while the display is off; an empty line means there
        // is nothing to print for this step.
        std::string line = p_.update(done, transfer_progress::clock::now());
        if (!line.empty() && s_.Log_console_shows())
            progress_write(this, line, p_.how());
    }

private:
    tt_server& s_;
    transfer_progress p_;
};

std::string took(transfer_progress::clock::time_point start)
{
    return seconds_readable(transfer_progress::clock::now() - start);
}

} // namespace

transfer_limits transfer_limits_read()
{
    std::lock_guard lock(limits_m);
    return limits_now;
}

void transfer_limits_set(const transfer_limits& l)
{
    std::lock_guard lock(limits_m);
    limits_now = l;
}

transfer_peer transfer_peer_of(tt_server& s)
{
    transfer_peer p;
    p.host = s.Remote_address_read();
    // Falls back to the host as configured when no remote address is known. The certificate is
    // still checked against the configured host, whichever of the two is dialled.
    if (p.host.empty())
        p.host = s.Host_read();
    p.port = s.Tcpport_read();
    p.encrypted = s.Encrypted_read();
    // The certificate must name the host the operator gave, as on the main connection.
    p.tls = tls_settings{s.Host_read(), s.Fingerprint_read()};
    return p;
}

std::string transfer_conn::open(const transfer_peer& peer, const transfer_limits& limits)
{
    limits_ = limits;
    std::string err;
    std::shared_ptr<tcp_conn> c;
    if (peer.encrypted) {
        std::optional<tls_refusal> refused;
        c = tcp_conn::dial_tls(peer.host, peer.port, limits.dial, peer.tls, err, refused);
        if (refused)
            return "the server's certificate could not be verified: " + refused->reason;
    } else {
        c = tcp_conn::dial(peer.host, peer.port, limits.dial, err);
    }
    if (!c)
        return "cannot connect: " + err;
    {
        // The flag is tested and the connection stored under one lock. An abort() either came
        // first and is seen here, or comes later and finds conn_ to close; it cannot slip between.
        // An abort during the dial therefore takes effect once the dial returns.
        std::lock_guard lock(m_);
        if (aborted_) {
            c->close();
            return kStopped;
        }
        conn_ = c;
    }
    std::string line;
    return expect_line("teamtalk", line);
}

// Needs a successful open() first, since conn_ is used without a null check. The line is copied
// into `line` because the view from read_line lasts only until the next read.
std::string transfer_conn::expect_line(std::string_view word, std::string& line)
{
    std::string_view got;
    std::string err;
    bool timed_out = false;
    tcp_read_limits rl;
    rl.idle = limits_.stall;
    // The idle limit starts anew with each byte, while the deadline caps the wait for the whole
    // line. With a stall of 30 seconds, a server sending one byte every 10 seconds never trips the
    // idle limit but still fails after 30.
    rl.deadline = std::chrono::steady_clock::now() + limits_.stall;
    if (!conn_->read_line(got, err, rl, &timed_out)) {
        // Asked before the other causes, because abort() closes the connection and the read then
        // fails like a lost one.
        if (aborted())
            return kStopped;
        return timed_out ? "nothing came from the server within " + limit_text(limits_.stall)
                         : "connection lost: " + err;
    }
    line = std::string(teamtalk_trim_line(got));
    const std::string cmd = teamtalk_get_cmd(line);
    if (cmd == word)
        return {};
    if (cmd == "error") {
        const tt_params p = teamtalk_get_params(line);
        return "the server said: " + std::string(p.text("message"));
    }
    return "unexpected answer from the server";
}

// The size is compared before "filedeliver" asks for the content, so a mismatch ends the transfer
// with nothing written. With a size of 0 the loop is skipped and the download succeeds once
// "filedeliver" is sent.
std::string transfer_conn::download(std::int64_t id, std::int64_t size, int fd, const progress_fn& progress)
{
    std::string err;
    if (!conn_->write_all("recvfile transferid=" + std::to_string(id) + "\r\n", err))
        return aborted() ? kStopped : "connection lost: " + err;
    std::string line;
    if (std::string e = expect_line("fileready", line); !e.empty())
        return e;
    const std::int64_t announced = teamtalk_param_int(teamtalk_get_params(line), "filesize").first;
    if (announced != size)
        return "the server announced " + std::to_string(announced) + " bytes instead of " + std::to_string(size);
    // Reserving the blocks first makes the writes cheaper and a full disk fail now, not midway.
    // The size still grows with the bytes; a file system without the call just goes on.
    if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno == ENOSPC)
        return sys_error("cannot write the file");
    if (!conn_->write_all("filedeliver\r\n", err))
        return aborted() ? kStopped : "connection lost: " + err;
    std::int64_t done = 0;
    tcp_read_limits rl;
    // Only the idle limit is set here, with no deadline: a large file may take as long as it needs
    // while bytes keep coming.
    rl.idle = limits_.stall;
    while (done < size) {
        std::string_view data;
        bool timed_out = false;
        size_t moved = 0;
        const bool ok = conn_->read_bytes_to(fd, static_cast<size_t>(size - done), moved, data, err, rl, &timed_out);
        // Added before the result is checked, so that the "connection lost after" text counts
        // these bytes too.
        done += static_cast<std::int64_t>(moved);
        if (!ok) {
            if (aborted())
                return kStopped;
            if (timed_out)
                return "nothing came from the server within " + limit_text(limits_.stall);
            return "connection lost after " + std::to_string(done) + " of " + std::to_string(size) + " bytes";
        }
        if (data.empty()) { // moved straight to the file by the kernel
            if (progress)
                progress(done);
            continue;
        }
        // The kernel path is capped by the `max` argument, but buffered data may hold more than is
        // left. With size 100000 and done 99000, a chunk of 1500 exceeds the remaining 1000, and
        // none of it is written.
        if (static_cast<std::int64_t>(data.size()) > size - done) {
            conn_->close();
            return "the server sent more bytes than it announced";
        }
        // write() may take only part of the chunk, so the rest is offered again; `done` grows by
        // what was really written.
        while (!data.empty()) {
            ssize_t n = ::write(fd, data.data(), data.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return sys_error("cannot write the file");
            data.remove_prefix(static_cast<size_t>(n));
            done += n;
        }
        if (progress)
            progress(done);
    }
    return {};
}

std::string transfer_conn::upload(std::int64_t id, std::int64_t size, int fd, const progress_fn& progress)
{
    std::string err;
    if (!conn_->write_all("sendfile transferid=" + std::to_string(id) + "\r\n", err))
        return aborted() ? kStopped : "connection lost: " + err;
    std::string line;
    if (std::string e = expect_line("filedeliver", line); !e.empty())
        return e;
    std::string buf(65536, '\0');
    std::int64_t done = 0;
    while (done < size) {
        // Never reads past the agreed size, so bytes appended to the file meanwhile are not sent.
        // For 100000 bytes, full reads give 65536 and then 34464.
        const size_t want = static_cast<size_t>(std::min<std::int64_t>(size - done, buf.size()));
        ssize_t n = ::read(fd, buf.data(), want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return sys_error("cannot read the file");
        if (n == 0)
            return "the file became shorter while it was sent";
        if (!conn_->write_all(std::string_view(buf.data(), static_cast<size_t>(n)), err))
            return aborted() ? kStopped : "connection lost: " + err;
        done += n;
        if (progress)
            progress(done);
    }
    // Sending the last byte is not yet success: the server's "filecompleted" decides, and an
    // "error" line here fails the upload.
    return expect_line("filecompleted", line);
}

void transfer_conn::abort()
{
    std::lock_guard lock(m_);
    // Set before the close and under the same lock, so a step woken by the close finds aborted()
    // true and reports a stop. The flag is never cleared, so an object serves one transfer only.
    aborted_ = true;
    if (conn_)
        conn_->close();
}

bool transfer_conn::aborted() const
{
    std::lock_guard lock(m_);
    return aborted_;
}

namespace {

// Runs `body` on a counted thread of its own, listed for transfers_abort.
template <class Body>
bool start_thread(const std::shared_ptr<tt_server>& s, Body body)
{
    auto conn = std::make_shared<transfer_conn>();
    // Listed before connected() is asked: a disconnect after this line finds the job in the list,
    // and an earlier one is caught by the check below.
    auto it = job_add(s.get(), conn);
    // A disconnect that came before the job was listed did not see it.
    if (!s->connected())
        conn->abort();
    // Counted before the thread exists, so the count covers it from the start; the catch below
    // takes it back when the thread cannot be created.
    wg.add();
    try {
        std::thread([s, conn, it, body = std::move(body)]() mutable {
            thread_name_set("transfer");
            try {
                body(*s, *conn);
            } catch (...) {
                report(*s, "A file transfer failed unexpectedly.");
            }
            job_remove(it);
            wg.done();
        }).detach();
    } catch (const std::system_error&) {
        job_remove(it);
        wg.done();
        return false;
    }
    return true;
}

// A transfer's open file, and a download's temp file: closed, and the temp file removed unless it
// took its final name, on every way out of the thread's body, a throw too.
class transfer_file {
public:
    // `temp` is kept as a pointer, so the string must outlive this object; null means there is no
    // file to remove.
    transfer_file(int fd, const std::string* temp) : fd_(fd), temp_(temp) {}
    transfer_file(const transfer_file&) = delete;
    transfer_file& operator=(const transfer_file&) = delete;
    ~transfer_file()
    {
        close();
        drop();
    }
    // Swapping in -1 makes a second call, such as the destructor's, do nothing and return 0. The
    // first call returns the result of ::close, so a caller can notice a late write error.
    int close() { return fd_ < 0 ? 0 : ::close(std::exchange(fd_, -1)); }
    void keep() { temp_ = nullptr; }
    void drop()
    {
        if (temp_)
            ::unlink(std::exchange(temp_, nullptr)->c_str());
    }

private:
    int fd_;
    const std::string* temp_;
};

} // namespace

bool transfer_start_download(const std::shared_ptr<tt_server>& s, download_job job)
{
    // Copied before `job` is moved into the thread's body, for the clean-up below when no thread
    // starts.
    const std::string name = job.name;
    const int fd = job.fd;
    const std::string temp = job.temp_path;
    bool ok = start_thread(s, [job = std::move(job)](tt_server& srv, transfer_conn& conn) {
        transfer_file file(job.fd, &job.temp_path);
        const auto start = transfer_progress::clock::now();
        report(srv, "Downloading " + job.name + " (" + bytes_readable(job.size) + ") from " + job.channel +
                        " to " + job.final_path + ".");
        progress_shower shower(srv, job.name, job.size);
        std::string err = conn.open(transfer_peer_of(srv), transfer_limits_read());
        if (err.empty())
            err = conn.download(job.transfer_id, job.size, job.fd, std::ref(shower));
        conn.abort(); // the connection is done with either way
        // Closed before the rename, so an error reported only at closing still keeps the file from
        // its final name. An earlier error is kept as the cause.
        if (file.close() != 0 && err.empty())
            err = sys_error("cannot write the file");
        if (err.empty()) {
            // Only a complete file takes the final name; an existing one only when the operator agreed.
            int rc = job.replace ? ::rename(job.temp_path.c_str(), job.final_path.c_str())
                                 : ::renameat2(AT_FDCWD, job.temp_path.c_str(), AT_FDCWD, job.final_path.c_str(),
                                               RENAME_NOREPLACE);
            if (rc != 0)
                err = errno == EEXIST ? "the file " + job.final_path + " appeared meanwhile"
                                      : sys_error("cannot name the file");
            else
                file.keep();
        }
        if (!err.empty()) {
            file.drop();
            report(srv, "Download of " + job.name + " failed: " + err + ".");
            return;
        }
        report(srv, "Downloaded " + job.name + " (" + bytes_readable(job.size) + ") in " + took(start) + ".");
    });
    // The body never ran, so no transfer_file took charge of the descriptor and the temp file;
    // both are released here.
    if (!ok) {
        ::close(fd);
        ::unlink(temp.c_str());
        report(*s, "Download of " + name + " failed: cannot start a thread.");
    }
    return ok;
}

bool transfer_start_upload(const std::shared_ptr<tt_server>& s, upload_job job)
{
    const std::string name = job.name;
    const int fd = job.fd;
    bool ok = start_thread(s, [job = std::move(job)](tt_server& srv, transfer_conn& conn) {
        // No temp path: the source of an upload is closed but never removed.
        transfer_file file(job.fd, nullptr);
        const auto start = transfer_progress::clock::now();
        report(srv, "Uploading " + job.name + " (" + bytes_readable(job.size) + ") to " + job.channel + ".");
        progress_shower shower(srv, job.name, job.size);
        std::string err = conn.open(transfer_peer_of(srv), transfer_limits_read());
        if (err.empty())
            err = conn.upload(job.transfer_id, job.size, job.fd, std::ref(shower));
        // Comes after the outcome is in `err`, so the flag it sets cannot turn a finished upload
        // into a stopped one.
        conn.abort();
        file.close();
        if (!err.empty()) {
            report(srv, "Upload of " + job.name + " failed: " + err + ".");
            return;
        }
        report(srv, "Uploaded " + job.name + " (" + bytes_readable(job.size) + ") in " + took(start) + ".");
    });
    if (!ok) {
        ::close(fd);
        report(*s, "Upload of " + name + " failed: cannot start a thread.");
    }
    return ok;
}

void transfers_abort(const tt_server* s)
{
    // Held over the whole pass, so no entry is erased under the loop. The order is jobs_m, then
    // the connection's own lock; taking jobs_m while holding that one could deadlock. Entries stay
    // listed until their threads finish.
    std::lock_guard lock(jobs_m);
    for (auto& j : jobs)
        if (!s || j.server == s)
            j.conn->abort();
}

std::size_t transfers_running()
{
    // An aborted transfer still counts until its thread has made its report and removed its entry.
    std::lock_guard lock(jobs_m);
    return jobs.size();
}
