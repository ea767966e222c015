// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A plain TCP client for tests that talk to a line server on 127.0.0.1: it sends bytes and
// reads CR LF lines with a deadline.

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

class line_client {
public:
    line_client() = default;
    explicit line_client(uint16_t port) { connect(port); }
    ~line_client() { close(); }
    line_client(const line_client&) = delete;
    line_client& operator=(const line_client&) = delete;

    bool connect(uint16_t port)
    {
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
            close();
            return false;
        }
        return true;
    }

    // Takes over a connected socket (one a test server accepted).
    void adopt(int fd)
    {
        close();
        fd_ = fd;
    }

    // A send that makes no progress for `limit` fails: a peer that closed with its window shut
    // may otherwise keep a sender waiting for minutes.
    void send_limit_set(std::chrono::milliseconds limit)
    {
        timeval tv{static_cast<time_t>(limit.count() / 1000), static_cast<suseconds_t>(limit.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }

    // Ends the connection with a reset instead of an orderly end.
    void reset_connection()
    {
        linger l{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }

    // Everything the peer sends until it ends the stream; none when it has not ended it by the
    // deadline.
    std::optional<std::string> read_to_end(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (fill(deadline)) {
        }
        if (!eof_)
            return std::nullopt;
        return buf_;
    }

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        buf_.clear();
        eof_ = false;
    }

    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    bool send_line(std::string_view line) { return send(std::string(line) + "\r\n"); }

    // The next line without its terminator; none when the deadline passes or the server closed.
    // `crlf` tells whether the line ended with CR LF.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (auto lf = buf_.find('\n'); lf != std::string::npos) {
                std::string line = buf_.substr(0, lf);
                buf_.erase(0, lf + 1);
                crlf = !line.empty() && line.back() == '\r';
                if (crlf)
                    line.pop_back();
                return line;
            }
            if (!fill(deadline))
                return std::nullopt;
        }
    }

    // True when the server closes the connection (EOF or reset) before the deadline without
    // sending anything more.
    bool expect_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (buf_.empty() && fill(deadline)) {
        }
        return eof_ && buf_.empty();
    }

    const std::string& pending() const { return buf_; }
    bool crlf = false;
    bool reset = false; // the server ended with a reset rather than EOF

private:
    // Reads what is there; false when nothing came before the deadline or the stream ended.
    bool fill(std::chrono::steady_clock::time_point deadline)
    {
        if (fd_ < 0 || eof_)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (r <= 0)
            return false;
        char chunk[65536];
        ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == ECONNRESET)
            reset = true;
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buf_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string buf_;
    bool eof_ = false;
};
