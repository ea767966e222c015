// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/tcp_conn.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct addrinfo_deleter {
    void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

std::string numeric_host(const sockaddr* sa, socklen_t len, std::string* port = nullptr)
{
    char host[NI_MAXHOST], serv[NI_MAXSERV];
    if (getnameinfo(sa, len, host, sizeof host, serv, sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    if (port)
        *port = serv;
    return host;
}

// One non-blocking connect, waited for until `deadline`. The socket is left blocking on success,
// and the watch still holds it then: the caller lets go of it.
int dial_one(const addrinfo* ai, std::chrono::steady_clock::time_point deadline, std::string& err,
             const tcp_conn::dial_watch& watch)
{
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
        err = std::strerror(errno);
        return -1;
    }
    bool go_on = !watch || watch(fd);
    int rc = go_on ? connect(fd, ai->ai_addr, ai->ai_addrlen) : -1;
    int e = go_on ? (rc == 0 ? 0 : errno) : ECANCELED;
    while (e == EINPROGRESS || e == EINTR) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            e = ETIMEDOUT;
            break;
        }
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            e = r < 0 ? errno : ETIMEDOUT;
            break;
        }
        socklen_t len = sizeof e;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0)
            e = errno;
        else if (e == 0 && (p.revents & (POLLERR | POLLHUP)) && !(p.revents & POLLOUT))
            e = ECONNABORTED;
    }
    if (e != 0) {
        if (watch)
            watch(-1); // before close: the number must not be shut down once it can be reused
        err = e == ETIMEDOUT ? "i/o timeout" : std::strerror(e);
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // A command written as an answer frees the window must not wait for the peer's
    // acknowledgement of the one before.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

} // namespace

bool split_host_port(std::string_view address, std::string& host, std::string& port)
{
    size_t colon = address.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view h = address.substr(0, colon);
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    host = h;
    port = address.substr(colon + 1);
    return true;
}

std::shared_ptr<tcp_conn> tcp_conn::dial(const std::string& host, const std::string& port,
                                         std::chrono::milliseconds timeout, std::string& err,
                                         const dial_watch& watch)
{
    return dial_impl(host, port, timeout, nullptr, err, nullptr, watch);
}

std::shared_ptr<tcp_conn> tcp_conn::dial_tls(const std::string& host, const std::string& port,
                                             std::chrono::milliseconds timeout, const tls_settings& tls,
                                             std::string& err, std::optional<tls_refusal>& refused,
                                             const dial_watch& watch)
{
    refused.reset();
    return dial_impl(host, port, timeout, &tls, err, &refused, watch);
}

std::shared_ptr<tcp_conn> tcp_conn::dial_impl(const std::string& host_in, const std::string& port,
                                              std::chrono::milliseconds timeout, const tls_settings* tls,
                                              std::string& err, std::optional<tls_refusal>* refused,
                                              const dial_watch& watch)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string host = host_in;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    std::unique_ptr<addrinfo, addrinfo_deleter> owned(res);
    const std::string target = "dial tcp " + host_in + ":" + port + ": ";
    if (rc != 0) {
        err = target + "lookup " + host + ": " + (rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc));
        return nullptr;
    }
    std::string last = "no address found";
    for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
        int fd = dial_one(ai, deadline, last, watch);
        if (fd >= 0 && !tls) {
            if (watch)
                watch(-1);
            return std::shared_ptr<tcp_conn>(new tcp_conn(fd));
        }
        if (fd >= 0) {
            // The server's answer decides: another address of the same host would give no better one.
            std::unique_ptr<tls_stream> session = tls_stream::connect(fd, *tls, deadline, last, *refused);
            if (watch)
                watch(-1);
            if (session)
                return std::shared_ptr<tcp_conn>(new tcp_conn(fd, std::move(session)));
            ::close(fd);
            break;
        }
        if (last == std::strerror(ECANCELED) || std::chrono::steady_clock::now() >= deadline)
            break;
    }
    err = target + last;
    return nullptr;
}

tcp_conn::tcp_conn(int fd, std::unique_ptr<tls_stream> tls) : fd_(fd), tls_(std::move(tls))
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
        std::string port;
        remote_host_ = numeric_host(reinterpret_cast<sockaddr*>(&ss), len, &port);
        remote_ = ss.ss_family == AF_INET6 ? "[" + remote_host_ + "]:" + port : remote_host_ + ":" + port;
    }
}

tcp_conn::~tcp_conn()
{
    for (int p : pipe_)
        if (p >= 0)
            ::close(p);
    // Bytes left unread would make the close a reset, and a reset can destroy what we wrote last
    // (the "quit") before the peer reads it. The stream is shut down by now or the peer has
    // ended it, so this takes only what has already arrived.
    char chunk[65536];
    for (int i = 0; i < 256; ++i) {
        ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
    }
    tls_.reset();
    ::close(fd_);
}

void tcp_conn::close()
{
    closed_ = true;
    if (tls_)
        tls_->close_notify(); // after what was written, so the peer sees an orderly end
    ::shutdown(fd_, SHUT_RDWR);
}

bool tcp_conn::line_ready() const
{
    if (closed_ || next_ >= end_)
        return false;
    const void* lf = std::memchr(buf_.data() + next_, '\n', end_ - next_);
    if (!lf)
        return false;
    ready_lf_ = static_cast<size_t>(static_cast<const char*>(lf) - buf_.data());
    return true;
}

bool tcp_conn::read_line(std::string_view& line, std::string& err, const read_limits& limits, bool* timed_out)
{
    if (timed_out)
        *timed_out = false;
    start_ = next_; // the line handed out last is done with now
    for (;;) {
        if (closed_) {
            err = "connection closed";
            return false;
        }
        size_t lf = std::string::npos;
        if (ready_lf_ != std::string::npos && ready_lf_ >= start_) {
            lf = ready_lf_; // line_ready found it just now
        } else if (const size_t from = start_ + scanned_; from < end_) {
            if (const void* p = std::memchr(buf_.data() + from, '\n', end_ - from))
                lf = static_cast<size_t>(static_cast<const char*>(p) - buf_.data());
        }
        ready_lf_ = std::string::npos;
        if (lf != std::string::npos) {
            line = std::string_view(buf_).substr(start_, lf + 1 - start_);
            next_ = lf + 1;
            scanned_ = 0;
            return true;
        }
        scanned_ = end_ - start_;
        if (scanned_ > max_line) {
            buf_.clear();
            buf_.shrink_to_fit();
            end_ = start_ = next_ = scanned_ = 0;
            err = "line longer than 1 MiB";
            return false;
        }
        // Lines already handed out leave the buffer only here, once per read, never one by one.
        if (start_ > 0) {
            std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
            end_ -= start_;
        }
        start_ = next_ = 0;
        // The next bytes come within the limits; close() wakes the wait through the shutdown.
        // Large reads, since a login reply of several megabytes comes at once and each read costs a
        // poll and a receive; straight into the buffer, topped up to 64 KiB, so that it keeps that
        // size unless a line is longer.
        constexpr size_t read_size = 65536;
        const size_t have = end_;
        const size_t want = have < read_size ? read_size - have : read_size;
        if (buf_.size() < have + want)
            buf_.resize(have + want); // only a longer line than before grows it
        size_t n = 0;
        got g = receive_within(buf_.data() + have, want, limits, n, err, timed_out);
        end_ = have + (g == got::data ? n : 0);
        if (g == got::again)
            continue;
        if (g != got::data)
            return false;
    }
}

int tcp_conn::wait_ms_of(const read_limits& limits)
{
    if (limits.idle.count() <= 0 && limits.deadline == std::chrono::steady_clock::time_point::max())
        return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.deadline - std::chrono::steady_clock::now());
    if (limits.idle.count() > 0 && limits.idle < left)
        left = limits.idle;
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 1'000'000'000));
}

tcp_conn::got tcp_conn::receive_within(char* buf, size_t cap, const read_limits& limits, size_t& n, std::string& err,
                                       bool* timed_out)
{
    const int wait_ms = wait_ms_of(limits);
    got g = tls_ ? receive_tls(buf, cap, wait_ms, n, err) : receive_plain(buf, cap, wait_ms, n, err);
    if (g == got::timeout) {
        if (timed_out)
            *timed_out = true;
        err = "i/o timeout";
    }
    return g;
}

bool tcp_conn::read_bytes(std::string_view& data, std::string& err, const read_limits& limits, bool* timed_out)
{
    if (timed_out)
        *timed_out = false;
    start_ = next_;
    if (start_ < end_) { // what came behind the last line
        data = std::string_view(buf_).substr(start_, end_ - start_);
        next_ = end_;
        scanned_ = 0;
        return true;
    }
    start_ = next_ = end_ = scanned_ = 0;
    // Larger pieces than for lines: a file of gigabytes comes this way.
    constexpr size_t read_size = 65536;
    if (buf_.size() < read_size)
        buf_.resize(read_size);
    for (;;) {
        if (closed_) {
            err = "connection closed";
            return false;
        }
        size_t n = 0;
        // While bytes stream in, they are mostly there already: a poll before each read would
        // double the system calls.
        if (!tls_) {
            ssize_t k = ::recv(fd_, buf_.data(), read_size, MSG_DONTWAIT);
            if (k > 0) {
                end_ = next_ = static_cast<size_t>(k);
                data = std::string_view(buf_).substr(0, end_);
                return true;
            }
            if (k == 0) {
                err = "EOF";
                return false;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                err = std::strerror(errno);
                return false;
            }
        }
        got g = receive_within(buf_.data(), read_size, limits, n, err, timed_out);
        if (g == got::again)
            continue;
        if (g != got::data)
            return false;
        end_ = next_ = n;
        data = std::string_view(buf_).substr(0, n);
        return true;
    }
}

bool tcp_conn::read_bytes_to(int out, size_t max, size_t& moved, std::string_view& data, std::string& err,
                             const read_limits& limits, bool* timed_out)
{
    moved = 0;
    data = {};
    if (timed_out)
        *timed_out = false;
    if (tls_ || next_ < end_) // TLS must decrypt; bytes behind the last line go first
        return read_bytes(data, err, limits, timed_out);
    if (pipe_[0] < 0) {
        if (::pipe2(pipe_, O_CLOEXEC) != 0)
            return read_bytes(data, err, limits, timed_out);
        ::fcntl(pipe_[0], F_SETPIPE_SZ, 1 << 20);
    }
    for (;;) {
        if (closed_) {
            err = "connection closed";
            return false;
        }
        // The socket blocks, and a splice from it waits whatever its flags say: wait here first,
        // within the limits, so that it finds bytes.
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, wait_ms_of(limits));
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0) {
            if (timed_out)
                *timed_out = true;
            err = "i/o timeout";
            return false;
        }
        if (closed_) {
            err = "connection closed";
            return false;
        }
        ssize_t k = ::splice(fd_, nullptr, pipe_[1], nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (k < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (k < 0) {
            err = std::strerror(errno);
            return false;
        }
        if (k == 0) {
            err = "EOF";
            return false;
        }
        for (size_t left = static_cast<size_t>(k); left > 0;) {
            ssize_t w = ::splice(pipe_[0], nullptr, out, nullptr, left, SPLICE_F_MOVE);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                err = std::string("cannot write the file: ") + std::strerror(w < 0 ? errno : EIO);
                return false;
            }
            left -= static_cast<size_t>(w);
            moved += static_cast<size_t>(w);
        }
        // A peer that sends more than was asked for shows it here, as it does to read_bytes.
        if (moved == max) {
            char extra;
            if (::recv(fd_, &extra, 1, MSG_DONTWAIT | MSG_PEEK) > 0)
                return read_bytes(data, err, limits, timed_out);
        }
        return true;
    }
}

tcp_conn::got tcp_conn::receive_plain(char* buf, size_t cap, int wait_ms, size_t& n, std::string& err)
{
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, wait_ms);
    if (r < 0 && errno == EINTR)
        return got::again;
    if (r == 0)
        return got::timeout;
    ssize_t k = recv(fd_, buf, cap, 0);
    if (k < 0 && errno == EINTR)
        return got::again;
    if (k <= 0) {
        err = k == 0 ? "EOF" : std::strerror(errno);
        return got::failed;
    }
    n = static_cast<size_t>(k);
    return got::data;
}

tcp_conn::got tcp_conn::receive_tls(char* buf, size_t cap, int wait_ms, size_t& n, std::string& err)
{
    // The session may hold decrypted bytes that poll() cannot see: read before waiting, and wait
    // only for what the session said it needs. The session's lock is not held while waiting, so
    // the writer goes on meanwhile.
    if (tls_wait_ != 0 && !tls_->pending()) {
        pollfd p{fd_, tls_wait_, 0};
        int r = poll(&p, 1, wait_ms);
        if (r < 0 && errno == EINTR)
            return got::again;
        if (r == 0)
            return got::timeout;
        if (closed_) {
            err = "connection closed";
            return got::failed;
        }
    }
    switch (tls_->read(buf, cap, n, err)) {
    case tls_stream::io::done: tls_wait_ = 0; return got::data;
    case tls_stream::io::want_read: tls_wait_ = POLLIN; return got::again;
    case tls_stream::io::want_write: tls_wait_ = POLLOUT; return got::again;
    case tls_stream::io::eof:
    case tls_stream::io::failed: break;
    }
    return got::failed;
}

bool tcp_conn::write_tls(std::string_view data, std::string& err)
{
    // Like the plain socket's send time-out: a peer that takes nothing for 10 seconds fails the write.
    constexpr std::chrono::seconds stall_limit{10};
    auto deadline = std::chrono::steady_clock::now() + stall_limit;
    while (!data.empty()) {
        if (closed_) {
            err = "connection closed";
            return false;
        }
        size_t put = 0;
        short events = 0;
        switch (tls_->write(data, put, err)) {
        case tls_stream::io::done:
            data.remove_prefix(put);
            deadline = std::chrono::steady_clock::now() + stall_limit;
            continue;
        case tls_stream::io::want_read: events = POLLIN; break;
        case tls_stream::io::want_write: events = POLLOUT; break;
        case tls_stream::io::eof:
        case tls_stream::io::failed: return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, events, 0};
        int r = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0) {
            err = "write: i/o timeout";
            return false;
        }
    }
    return true;
}

bool tcp_conn::write_all(std::string_view data, std::string& err)
{
    if (tls_)
        return write_tls(data, err);
    while (!data.empty()) {
        ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno == EAGAIN || errno == EWOULDBLOCK ? "write: i/o timeout" : std::strerror(errno);
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}
