// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A scripted line server on 127.0.0.1 for tests that need a peer misbehaving below what ttsim
// does: it accepts connections and hands each to the test as a raw socket.

#include <arpa/inet.h>
#include <chrono>
#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/line_client.h"

class raw_server {
public:
    raw_server()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd_, 8) < 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) < 0)
            return;
        port_ = ntohs(a.sin_port);
    }
    ~raw_server()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    raw_server(const raw_server&) = delete;
    raw_server& operator=(const raw_server&) = delete;

    uint16_t port() const { return port_; }

    // The next connection, as a client of the same kind the tests use on the other side; null
    // when none came before the deadline.
    std::unique_ptr<line_client> accept(std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
            return nullptr;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return nullptr;
        auto peer = std::make_unique<line_client>();
        peer->adopt(c);
        return peer;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};
