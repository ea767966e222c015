// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/tls.h"

// How long a read may wait: until `deadline` at the latest, and at most `idle` (0: no limit) for
// each next byte, so that a peer that keeps sending is never cut off.
struct tcp_read_limits {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    std::chrono::milliseconds idle{0};
};

// One TCP connection to a server, plain or inside TLS: the socket, its read buffer (filled up to
// 64 KiB at a time) and line cutting. The descriptor is closed when the last owner lets go; close()
// only ends the stream, so a reader blocked in read_line on another thread wakes at once and no
// descriptor number is reused under it.
class tcp_conn {
public:
    // Lines longer than this without a line end count as a lost connection, so that a server
    // cannot make us buffer without bound.
    static constexpr size_t max_line = 1 << 20;

    // Told the socket of a dial in progress (and -1 when it is over), so that another thread may
    // abort it with ::shutdown; returning false aborts the dial at once.
    using dial_watch = std::function<bool(int fd)>;

    // Connects to `host` (a name or an address, IPv6 with or without brackets) and `port`, trying
    // each address found in turn, waiting at most `timeout` in all. Null with `err` set on failure.
    static std::shared_ptr<tcp_conn> dial(const std::string& host, const std::string& port,
                                          std::chrono::milliseconds timeout, std::string& err,
                                          const dial_watch& watch = {});
    // The same, then TLS before anything else goes over the connection; the handshake shares the
    // time limit, and the watch still sees the socket during it. A certificate that is not trusted
    // fails the dial with `refused` set.
    static std::shared_ptr<tcp_conn> dial_tls(const std::string& host, const std::string& port,
                                              std::chrono::milliseconds timeout, const tls_settings& tls,
                                              std::string& err, std::optional<tls_refusal>& refused,
                                              const dial_watch& watch = {});

    ~tcp_conn();
    tcp_conn(const tcp_conn&) = delete;
    tcp_conn& operator=(const tcp_conn&) = delete;

    using read_limits = tcp_read_limits;

    // The next line with its line end, as a view into the read buffer that stays valid until the
    // next call (or the end of this connection). Only one thread reads. False with `err` set when
    // the stream ended, failed or a line grew past max_line; with `timed_out` set as well when
    // nothing came within `limits`.
    bool read_line(std::string_view& line, std::string& err, const read_limits& limits = {},
                   bool* timed_out = nullptr);
    // The next bytes as they come, for a stream that leaves lines behind (a file transfer): first
    // what arrived behind the last line, then up to 64 KiB per call. The view is valid until the next
    // read. False with `err` (and `timed_out`) set as read_line does.
    bool read_bytes(std::string_view& data, std::string& err, const read_limits& limits = {},
                    bool* timed_out = nullptr);
    // read_bytes for bytes bound for the file `out`: on a plain connection, once the buffer is
    // empty, up to `max` bytes go from the socket to the file inside the kernel (`moved`, `data`
    // empty); otherwise as read_bytes. The bytes already in the buffer come as `data` first.
    bool read_bytes_to(int out, size_t max, size_t& moved, std::string_view& data, std::string& err,
                       const read_limits& limits = {}, bool* timed_out = nullptr);
    // Whether read_line would hand out a line now, without waiting for the network.
    bool line_ready() const;
    // Sends all of `data`; a peer that takes nothing for 10 seconds fails the write.
    bool write_all(std::string_view data, std::string& err);
    // Ends the stream both ways (what was written still goes out, before the end of the stream);
    // pending and later reads and writes fail, and lines already
    // received but not yet handed out are dropped (nothing is reported from a closed connection).
    void close();

    // The peer as "192.0.2.1:10333" or "[2001:db8::1]:10333".
    const std::string& remote_address() const { return remote_; }
    // Only the address part, without brackets.
    const std::string& remote_host() const { return remote_host_; }
    // Whether the connection runs inside TLS.
    bool encrypted() const { return tls_ != nullptr; }

private:
    explicit tcp_conn(int fd, std::unique_ptr<tls_stream> tls = nullptr);
    static std::shared_ptr<tcp_conn> dial_impl(const std::string& host, const std::string& port,
                                               std::chrono::milliseconds timeout, const tls_settings* tls,
                                               std::string& err, std::optional<tls_refusal>* refused,
                                               const dial_watch& watch);

    enum class got { data, again, timeout, failed };
    // The poll time-out for the next wait within `limits`; -1 for none.
    static int wait_ms_of(const read_limits& limits);
    // One wait within `limits` and one read into `buf`; a time-out sets `err` and `timed_out`.
    got receive_within(char* buf, size_t cap, const read_limits& limits, size_t& n, std::string& err,
                       bool* timed_out);
    // One wait of at most `wait_ms` (-1: none) and one read into `buf`.
    got receive_plain(char* buf, size_t cap, int wait_ms, size_t& n, std::string& err);
    got receive_tls(char* buf, size_t cap, int wait_ms, size_t& n, std::string& err);
    bool write_tls(std::string_view data, std::string& err);

    int fd_;
    int pipe_[2] = {-1, -1}; // for read_bytes_to, made at its first use
    std::unique_ptr<tls_stream> tls_;
    short tls_wait_ = 0; // what the reader's session waits for before its next read; 0: read at once
    std::atomic<bool> closed_{false};
    std::string remote_, remote_host_;
    // Received bytes are buf_[0, end_); those before start_ are done with. The buffer keeps its
    // size between reads, so that topping it up costs no zero-filling.
    std::string buf_;
    size_t end_ = 0;
    size_t start_ = 0;    // where the next line starts
    size_t next_ = 0;     // the end of the line handed out last
    size_t scanned_ = 0;  // bytes after start_ known to hold no LF
    mutable size_t ready_lf_ = std::string::npos; // the LF that line_ready found, for read_line
};

// Splits "host:port", "[v6]:port" or "v6-address:port" at its last colon; false when there is none.
bool split_host_port(std::string_view address, std::string& host, std::string& port);
