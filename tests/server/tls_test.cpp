// SPDX-License-Identifier: GPL-3.0-or-later
// Encrypted servers: the bot against ttsim behind a TLS front (socat) with a self-signed
// certificate made for the test, and against peers that do not speak TLS at all.
#include <future>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server/live_fixture.h"
#include "server/tcp_conn.h"
#include "support/tls_front.h"

namespace {

// "ab12cd..." from "AB:12:CD:...": the way an operator may paste it.
std::string loose_spelling(std::string fp)
{
    std::string out;
    for (char ch : fp)
        if (ch != ':')
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// A fingerprint that differs from `fp` in its last digit.
std::string other_fingerprint(std::string fp)
{
    fp.back() = fp.back() == '0' ? '1' : '0';
    return fp;
}

size_t logins_sent(arrivals& from_bot)
{
    std::lock_guard l(from_bot.m);
    size_t n = 0;
    for (const auto& [line, at] : from_bot.lines)
        n += line.starts_with("login ");
    return n;
}

// The live fixture's server reached through a TLS front before ttsim.
struct tls_live : live {
    tls_front front;
    const certificate& cert = front.cert;
    std::string front_port;

    void SetUp() override
    {
        live::SetUp();
        if (HasFatalFailure())
            return;
        std::string err;
        ASSERT_TRUE(front.start(srv.port(), err)) << err;
        front_port = front.port;
        s->Tcpport_set(front_port);
        s->Encrypted_set(true);
    }

    // Nothing the bot wrote has reached the server.
    void expect_nothing_reached_the_server() { EXPECT_EQ(from_bot.size(), 0u); }
    size_t logins_sent() { return ::logins_sent(from_bot); }
};

} // namespace

TEST_F(tls_live, PinnedCertificateLogsInAndEventsComeThrough)
{
    s->Fingerprint_set(loose_spelling(cert.fingerprint));
    EXPECT_NE(s->Info_str().find("Connection: encrypted (TLS)\r\n"), std::string::npos) << s->Info_str();
    s->Startup(true);
    ASSERT_TRUE(con.wait_for(" on this server."));
    ASSERT_TRUE(srv.wait_login("bot", 30s));

    // Events and a command reply both ways through the session.
    int alice = srv.login_user("bot", "secret", "Alice");
    ASSERT_NE(alice, 0);
    ASSERT_TRUE(con.wait_for("Alice has connected."));
    ASSERT_TRUE(srv.message_user(alice, static_cast<int>(s->Uid_read()), "over tls").ok());
    ASSERT_TRUE(con.wait_for("over tls"));
    EXPECT_TRUE(s->cmd_ping());
}

TEST_F(tls_live, UntrustedCertificateIsRefusedWithItsFingerprintBeforeAnyLine)
{
    const struct {
        const char* what;
        std::string pinned;
        const char* reason;
    } cases[] = {
        {"none pinned", "", "could not be verified: self-signed certificate."},
        {"another pinned", other_fingerprint(cert.fingerprint), "its fingerprint is not the one set for this server"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        con.clear();
        s->Fingerprint_set(c.pinned);
        EXPECT_FALSE(s->connect().empty());
        EXPECT_FALSE(s->connected());
        auto msgs = con.messages();
        ASSERT_EQ(msgs.size(), 1u);
        EXPECT_NE(msgs[0].find(c.reason), std::string::npos) << msgs[0];
        EXPECT_NE(msgs[0].find("Its SHA-256 fingerprint is " + cert.fingerprint + ".\r\n"), std::string::npos)
            << msgs[0];
        EXPECT_NE(msgs[0].find("fingerprint"), std::string::npos);
    }
    // The session ended before the bot read anything, so no login (and no password) went out.
    expect_nothing_reached_the_server();
}

TEST_F(tls_live, ACertificateChangedWhileReconnectingIsReportedOnceAndNotRetried)
{
    s->Fingerprint_set(cert.fingerprint);
    s->AutoConnectOnDisconnect_set(true);
    s->Reconnect_backoff_set(reconnect_backoff(0s, 0s));
    s->Startup(true);
    ASSERT_TRUE(con.wait_for(" on this server."));
    auto first = srv.wait_connection(30s, 0);
    ASSERT_TRUE(first);

    s->Fingerprint_set(other_fingerprint(cert.fingerprint));
    ASSERT_EQ(logins_sent(), 1u);
    ASSERT_TRUE(srv.drop(*first));
    ASSERT_TRUE(con.wait_for("could not be verified"));
    EXPECT_TRUE(s->Reader_wait_end(30s)) << "the reader keeps trying";
    EXPECT_EQ(con.count("could not be verified"), 1u);
    EXPECT_FALSE(s->connected());
    EXPECT_EQ(logins_sent(), 1u) << "a login went out on the refused connection";

    // A connect by hand after the setting is corrected works again.
    s->Fingerprint_set(cert.fingerprint);
    const size_t mark = con.size();
    s->Startup(true);
    EXPECT_TRUE(con.wait_for(" on this server.", mark));
}

TEST_F(tls_live, CloseWakesAReaderBlockedInsideTheSession)
{
    std::string err;
    std::optional<tls_refusal> refused;
    auto conn = tcp_conn::dial_tls("127.0.0.1", front_port, 30s, {"127.0.0.1", cert.fingerprint}, err, refused);
    ASSERT_TRUE(conn) << err;
    EXPECT_TRUE(conn->encrypted());
    std::string_view line;
    ASSERT_TRUE(conn->read_line(line, err)) << err;
    EXPECT_TRUE(line.starts_with("teamtalk ")) << line;
    auto id = srv.wait_connection(30s, 0);
    ASSERT_TRUE(id);
    ASSERT_TRUE(srv.set_answering(*id, false));

    // The reader waits for a line that never comes; a write meanwhile goes through the same session.
    auto blocked = std::async(std::launch::async, [&] {
        std::string_view l;
        std::string e;
        return conn->read_line(l, e);
    });
    EXPECT_TRUE(conn->write_all("ping\r\n", err)) << err;
    EXPECT_TRUE(srv.wait_line_from(*id, ttsim::cmd_is("ping"), 30s));
    conn->close();
    ASSERT_EQ(blocked.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(blocked.get());
}

namespace {

// Peers that are no TLS server: ttsim speaking plain text, and one that accepts and stays silent.
struct tls_wrong_peer : live {};

} // namespace

TEST_F(tls_wrong_peer, APeerThatSpeaksNoTlsFailsTheConnectWithinItsLimit)
{
    int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), len), 0);
    ASSERT_EQ(::listen(silent, 4), 0); // the kernel completes the TCP connect; nobody answers after
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len), 0);
    const std::string silent_port = std::to_string(ntohs(a.sin_port));

    const struct {
        const char* what;
        std::string port;
        const char* err;
    } cases[] = {
        {"plain TeamTalk server", std::to_string(srv.port()), "TLS handshake failed"},
        {"silent peer", silent_port, "TLS handshake failed: i/o timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string err;
        std::optional<tls_refusal> refused;
        auto conn = tcp_conn::dial_tls("127.0.0.1", c.port, 500ms, {"127.0.0.1", ""}, err, refused);
        EXPECT_FALSE(conn);
        EXPECT_FALSE(refused);
        EXPECT_NE(err.find(c.err), std::string::npos) << err;
    }
    ::close(silent);

    // Through the server record: no report of a certificate, no "Connected.", and nothing sent.
    s->Encrypted_set(true);
    bool refused = true;
    EXPECT_FALSE(s->connect(&refused).empty());
    EXPECT_FALSE(refused);
    EXPECT_FALSE(s->connected());
    EXPECT_EQ(con.count("Connected."), 0u);
    EXPECT_EQ(logins_sent(from_bot), 0u); // ttsim saw the handshake's bytes, and nothing after them
}

TEST(TlsFingerprint, AnySpellingOfThirtyTwoBytesOnly)
{
    const std::string canon = "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:"
                              "CC:DD:EE:FF";
    EXPECT_EQ(tls_fingerprint_normalize(canon), canon);
    EXPECT_EQ(tls_fingerprint_normalize(loose_spelling(canon)), canon);
    for (std::string bad : {std::string(), canon.substr(3), canon + ":00", "zz" + canon.substr(2), canon + " "})
        EXPECT_EQ(tls_fingerprint_normalize(bad), "") << bad;
}

// A front's helper that ignores SIGTERM, as a socat child spinning on a closed session does, and
// forked a helper of its own: the test's end leaves neither running.
TEST(TlsFrontTeardown, EndsTheWholeGroupWhateverItIgnores)
{
    pid_t group = -1;
    {
        tls_support::child c;
        ASSERT_TRUE(c.start({"sh", "-c", "trap '' TERM; sh -c \"trap '' TERM; sleep 300\" & echo started >&2; wait"}));
        ASSERT_TRUE(c.wait_output("started"));
        group = c.pid();
        ASSERT_GT(group, 0);
    }
    EXPECT_TRUE(wait_until([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }));
}
