// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/tls.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

// Takes the oldest entry of this thread's OpenSSL error queue and drops the rest, because a
// leftover entry would make a later SSL_get_error misjudge a healthy call. An empty result means
// that the queue held nothing; callers then choose a text of their own.
std::string ssl_error_text()
{
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0)
        return {};
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// OpenSSL's own socket BIO writes with write(), and a peer gone away would then raise SIGPIPE and
// end the program; this one sends with MSG_NOSIGNAL like the plain connection does.
int fd_of(BIO* b) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b))); }

int bio_write(BIO* b, const char* data, int len)
{
    BIO_clear_retry_flags(b);
    ssize_t n = ::send(fd_of(b), data, static_cast<size_t>(len), MSG_NOSIGNAL);
    // Without the retry flag SSL_get_error would report a fatal SSL_ERROR_SYSCALL for a socket
    // that is merely full. EINTR is treated the same way: the caller polls and calls again.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(b);
    return static_cast<int>(n);
}

// The counterpart of bio_write. A recv result of 0, the end of the stream, is passed on without
// the retry flag, so OpenSSL does not take it for a wait.
int bio_read(BIO* b, char* buf, int len)
{
    BIO_clear_retry_flags(b);
    ssize_t n = ::recv(fd_of(b), buf, static_cast<size_t>(len), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(b);
    return static_cast<int>(n);
}

// The flush must report success, since OpenSSL flushes its BIO during the handshake and takes 0
// for a failure. Other commands answer 0, "not supported".
long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

// BIO_read and BIO_write refuse a BIO that is not marked as initialised. As socket_method sets no
// destroy callback, freeing the BIO leaves the descriptor open for its owner.
int bio_create(BIO* b)
{
    BIO_set_init(b, 1);
    return 1;
}

BIO_METHOD* socket_method()
{
    // Built once, on first use, even when several threads arrive together, and kept until the
    // program ends. A null result is kept too; connect checks for it.
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "corvanis socket");
        if (m) {
            BIO_meth_set_write(m, bio_write);
            BIO_meth_set_read(m, bio_read);
            BIO_meth_set_ctrl(m, bio_ctrl);
            BIO_meth_set_create(m, bio_create);
        }
        return m;
    }();
    return method;
}

// One context for every connection: the system's certificate store is read once.
SSL_CTX* client_context(std::string& err)
{
    static SSL_CTX* ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (!c)
            return c;
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(c);
        // The check is ours, after the handshake, so a refusal can name the fingerprint.
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        // The certificate is examined once, right after the handshake; this keeps a TLS 1.2 peer
        // from starting another handshake later on.
        SSL_CTX_set_options(c, SSL_OP_NO_RENEGOTIATION);
        // Partial writes let SSL_write return after one record, so 40,000 bytes may come back as
        // 16,384 put and the caller sends the rest. The moving buffer lets a repeated write pass
        // the same bytes from another address, which OpenSSL would otherwise reject as a bad
        // retry.
        SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        return c;
    }();
    if (!ctx)
        err = "TLS set-up failed: " + ssl_error_text();
    return ctx;
}

// inet_pton takes bare addresses only, so "[::1]" is not one here; connect strips the brackets
// first. The buffer has the size of the larger IPv6 form and serves both calls.
bool is_address(const std::string& host)
{
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// The bytes 0x0A 0xF3 give "0A:F3". This must stay the spelling tls_fingerprint_normalize
// produces, because connect compares the two as plain strings.
std::string hex_fingerprint(const unsigned char* md, unsigned len)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
        if (i)
            out += ':';
        out += digits[md[i] >> 4];
        out += digits[md[i] & 0xF];
    }
    return out;
}

// Waits for the socket to become ready for what OpenSSL wants; false at the deadline or on error.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        // Worked out anew on each turn, so that interrupted polls do not stretch the deadline. The
        // cast cuts fractions off: with 0.9 ms left the count is 0 and the wait is over.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, events, 0};
        // The cap keeps a very distant deadline within poll's int argument.
        int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000'000)));
        if (r < 0 && errno == EINTR)
            continue;
        // An error or hang-up on the socket also makes poll return more than 0; the caller's next
        // OpenSSL call then finds out what happened.
        return r > 0;
    }
}

} // namespace

std::string tls_fingerprint_normalize(std::string_view text)
{
    std::string hex;
    // Colons are skipped wherever they stand, so their grouping does not matter. The casts to
    // unsigned char are needed because the ctype functions are undefined for negative char values.
    for (char ch : text) {
        if (ch == ':')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(ch)))
            return {};
        hex += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    // 32 bytes make 64 digits; "ab:cd" leaves only 4 and is turned down.
    if (hex.size() != 64)
        return {};
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (i)
            out += ':';
        out.append(hex, i, 2);
    }
    return out;
}

std::unique_ptr<tls_stream> tls_stream::connect(int fd, const tls_settings& settings,
                                                std::chrono::steady_clock::time_point deadline, std::string& err,
                                                std::optional<tls_refusal>& refused)
{
    refused.reset();
    ERR_clear_error();
    SSL_CTX* ctx = client_context(err);
    if (!ctx)
        return nullptr;
    BIO_METHOD* method = socket_method();
    SSL* ssl = SSL_new(ctx);
    BIO* bio = method ? BIO_new(method) : nullptr;
    if (!ssl || !bio) {
        err = "TLS set-up failed: " + ssl_error_text();
        // Either pointer may be null here, which both free functions accept.
        BIO_free(bio);
        SSL_free(ssl);
        return nullptr;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    // The session takes over the BIO, a single reference even though it serves both directions.
    // From the next line on `t` owns the session, so every later return frees both.
    SSL_set_bio(ssl, bio, bio);
    std::unique_ptr<tls_stream> t(new tls_stream(ssl));

    std::string host = settings.host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    // A certificate for "*.example.com" still matches, one for "w*.example.com" does not.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An address is compared with the certificate's IP entries and sent without SNI, which carries
    // host names only. These expectations must be set before SSL_connect, as verification runs
    // inside it.
    if (is_address(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
        SSL_set_tlsext_host_name(ssl, host.c_str());
    }

    // The socket stays non-blocking after the handshake; read and write depend on that to return a
    // want instead of blocking under the lock.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (;;) {
        int rc = SSL_connect(ssl);
        if (rc == 1)
            break;
        int e = SSL_get_error(ssl, rc);
        // Anything but the two wants gives 0 and ends the handshake.
        short events = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (events == 0) {
            t->broken_ = true;
            std::string why = ssl_error_text();
            if (why.empty())
                why = rc == 0 || errno == 0 ? "the server ended the connection" : std::strerror(errno);
            err = "TLS handshake failed: " + why;
            return nullptr;
        }
        if (!wait_ready(fd, events, deadline)) {
            t->broken_ = true;
            err = "TLS handshake failed: i/o timeout";
            return nullptr;
        }
    }

    X509* cert = SSL_get1_peer_certificate(ssl);
    if (!cert) {
        refused = tls_refusal{"the server sent no certificate", ""};
        err = "the server sent no certificate";
        return nullptr;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    bool digested = X509_digest(cert, EVP_sha256(), md, &len) == 1;
    X509_free(cert);
    if (!digested) {
        err = "TLS: the certificate's fingerprint could not be computed: " + ssl_error_text();
        return nullptr;
    }
    const std::string fp = hex_fingerprint(md, len);
    const std::string pinned = tls_fingerprint_normalize(settings.fingerprint);
    // A matching pin is enough by itself, so a self-signed certificate passes once its fingerprint
    // is set.
    if (!pinned.empty() && pinned == fp)
        return t;
    // Holds the outcome for the chain and for the name or address set above; OpenSSL records it
    // even under SSL_VERIFY_NONE.
    long verified = SSL_get_verify_result(ssl);
    if (verified == X509_V_OK)
        return t;
    std::string reason = X509_verify_cert_error_string(verified);
    if (!settings.fingerprint.empty())
        reason = pinned.empty() ? "the fingerprint set for this server is not a SHA-256 fingerprint"
                                : "its fingerprint is not the one set for this server (" + reason + ")";
    refused = tls_refusal{reason, fp};
    err = "the server's certificate could not be verified: " + reason;
    return nullptr;
}

// Frees the BIO along with the session, but neither closes the socket nor tells the peer;
// close_notify does the latter.
tls_stream::~tls_stream() { SSL_free(ssl_); }

// Must run under the lock and directly after the failed call, on the same thread, since
// SSL_get_error also looks at the thread's error queue. That is why read and write clear the queue
// and errno beforehand.
tls_stream::io tls_stream::result(int rc, const char* what, std::string& err)
{
    switch (SSL_get_error(ssl_, rc)) {
    case SSL_ERROR_WANT_READ: return io::want_read;
    case SSL_ERROR_WANT_WRITE: return io::want_write;
    // The peer ended its stream properly, so broken_ stays false and close_notify may still
    // answer.
    case SSL_ERROR_ZERO_RETURN: err = "EOF"; return io::eof;
    case SSL_ERROR_SYSCALL: {
        broken_ = true;
        // Saved before further calls can change it. As read and write set errno to 0, a 0 here
        // means that no socket error was reported, which counts as the end of the stream.
        int e = errno;
        ERR_clear_error();
        if (rc == 0 || e == 0) {
            err = "EOF";
            return io::eof;
        }
        err = std::strerror(e);
        return io::failed;
    }
    default: {
        broken_ = true;
        std::string why = ssl_error_text();
        err = std::string(what) + ": " + (why.empty() ? "TLS error" : why);
        return io::failed;
    }
    }
}

tls_stream::io tls_stream::read(char* buf, size_t cap, size_t& got, std::string& err)
{
    std::lock_guard lock(m_);
    ERR_clear_error();
    errno = 0;
    // OpenSSL takes an int length, so larger buffers are cut to 1 GiB per call.
    int rc = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(cap, 1 << 30)));
    if (rc > 0) {
        got = static_cast<size_t>(rc);
        return io::done;
    }
    return result(rc, "read", err);
}

tls_stream::io tls_stream::write(std::string_view data, size_t& put, std::string& err)
{
    std::lock_guard lock(m_);
    ERR_clear_error();
    errno = 0;
    int rc = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)));
    if (rc > 0) {
        put = static_cast<size_t>(rc);
        return io::done;
    }
    return result(rc, "write", err);
}

bool tls_stream::pending()
{
    std::lock_guard lock(m_);
    return SSL_pending(ssl_) > 0;
}

void tls_stream::close_notify()
{
    std::lock_guard lock(m_);
    if (broken_)
        return;
    ERR_clear_error();
    // One call sends our closing message without waiting for the peer's. Its result is not needed,
    // and the queue is cleared afterwards so that a failure does not show up in another session's
    // call on this thread.
    SSL_shutdown(ssl_);
    ERR_clear_error();
}
