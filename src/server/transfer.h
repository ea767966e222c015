// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "server/tls.h"

class tt_server;
class tcp_conn;

// Channel file transfers. Each runs on its own connection to the server, dialled and checked like
// the main one, and on its own counted thread, so the prompt and the server's events go on.

// Larger files are refused in both directions.
inline constexpr std::int64_t kTransferMaxSize = std::int64_t{4} << 30;

struct transfer_limits {
    std::chrono::milliseconds stall{std::chrono::seconds(30)}; // longest wait for the next byte
    std::chrono::milliseconds dial{std::chrono::seconds(5)};
};
transfer_limits transfer_limits_read();
void transfer_limits_set(const transfer_limits& l); // for tests

// Where a transfer connection goes: the main connection's address and port, its encryption, and
// the same certificate checks and pin.
struct transfer_peer {
    std::string host, port;
    bool encrypted = false;
    tls_settings tls;
};
transfer_peer transfer_peer_of(tt_server& s);

// One transfer connection. The steps report failures as texts (empty on success); abort() may be
// called from any thread and ends a step that waits.
class transfer_conn {
public:
    using progress_fn = std::function<void(std::int64_t done)>;

    std::string open(const transfer_peer& peer, const transfer_limits& limits);
    // Receives exactly `size` bytes of transfer `id` into `fd`; more bytes than that cut the
    // connection and fail the transfer.
    std::string download(std::int64_t id, std::int64_t size, int fd, const progress_fn& progress);
    // Sends the `size` bytes of `fd` as transfer `id`, then waits for the server to confirm.
    std::string upload(std::int64_t id, std::int64_t size, int fd, const progress_fn& progress);
    void abort();
    bool aborted() const;

private:
    // The next line, with "error" lines turned into their message; empty on success.
    std::string expect_line(std::string_view word, std::string& line);
    std::shared_ptr<tcp_conn> conn_;
    transfer_limits limits_;
    mutable std::mutex m_;
    bool aborted_ = false;
};

struct download_job {
    std::string name;       // the file's name on the server, for reports
    std::string channel;    // the channel's path, for reports
    std::int64_t transfer_id = 0;
    std::int64_t size = 0;
    std::string temp_path;  // created by the caller, open as `fd`; removed unless renamed
    int fd = -1;            // handed over: the job closes it
    std::string final_path;
    bool replace = false;   // the operator agreed to replace an existing file
};

struct upload_job {
    std::string name;
    std::string channel;
    std::int64_t transfer_id = 0;
    std::int64_t size = 0;
    int fd = -1; // handed over
};

// Start the job on a thread of its own; false (with the failure reported) when it could not start.
bool transfer_start_download(const std::shared_ptr<tt_server>& s, download_job job);
bool transfer_start_upload(const std::shared_ptr<tt_server>& s, upload_job job);

// Ends every transfer of `s` (null: of every server); each removes its temporary file and reports.
void transfers_abort(const tt_server* s);
// The number of transfers running.
std::size_t transfers_running();
