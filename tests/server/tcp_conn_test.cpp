// SPDX-License-Identifier: GPL-3.0-or-later
// The connection's line cutting against a plain loopback peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/tcp_conn.h"

using namespace std::chrono_literals;

namespace {

// A listening socket on 127.0.0.1 and the one peer it accepts.
struct loopback_peer {
    int listener = -1;
    int peer = -1;
    std::string port;

    loopback_peer()
    {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(listener, 1) == 0 &&
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = std::to_string(ntohs(a.sin_port));
    }
    ~loopback_peer()
    {
        if (peer >= 0)
            ::close(peer);
        ::close(listener);
    }
    bool accept_one() { return (peer = ::accept(listener, nullptr, nullptr)) >= 0; }
    bool send_text(std::string_view s) { return ::send(peer, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size()); }
};

// A connection of ours to a fresh peer.
struct TcpConn : ::testing::Test {
    loopback_peer p;
    std::shared_ptr<tcp_conn> conn;
    std::string err;

    void SetUp() override
    {
        ASSERT_FALSE(p.port.empty());
        conn = tcp_conn::dial("127.0.0.1", p.port, 10s, err);
        ASSERT_TRUE(conn) << err;
        ASSERT_TRUE(p.accept_one());
    }
};

} // namespace

TEST_F(TcpConn, LinesComeWholeAndNothingIsHandedOutAfterClose)
{
    ASSERT_TRUE(p.send_text("first\r\nsecond\r\nthird\r\n"));

    std::string_view line;
    ASSERT_TRUE(conn->read_line(line, err)) << err;
    EXPECT_EQ(line, "first\r\n");
    // Lines already received must not reach the handlers once the connection was closed on purpose.
    conn->close();
    EXPECT_FALSE(conn->read_line(line, err));
    EXPECT_FALSE(err.empty());
}

TEST_F(TcpConn, PeerClosingAfterItsLinesStillDeliversThem)
{
    ASSERT_TRUE(p.send_text("one\ntwo"));
    ::close(p.peer);
    p.peer = -1;

    std::string_view line;
    ASSERT_TRUE(conn->read_line(line, err)) << err;
    EXPECT_EQ(line, "one\n");
    EXPECT_FALSE(conn->read_line(line, err)) << "a last line without its end is not a line";
    EXPECT_EQ(err, "EOF");
}
