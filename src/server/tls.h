// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

typedef struct ssl_st SSL;

// What the server's certificate is checked against.
struct tls_settings {
    // The host as the operator wrote it: the certificate must name it, and a name goes out as SNI.
    std::string host;
    // A pinned SHA-256 fingerprint in any spelling tls_fingerprint_normalize takes; empty: none.
    std::string fingerprint;
};

// Why a server's certificate was not trusted, with what the operator needs to pin it.
struct tls_refusal {
    std::string reason;
    std::string fingerprint; // empty when the server sent no certificate
};

// TLS on one connected socket. Reads and writes never block (the socket is non-blocking): they
// say what the socket must become before they can go on, and the caller waits in poll() holding
// no lock, so another thread can still write or close. One lock keeps two threads from ever
// being inside OpenSSL with this session at once.
class tls_stream {
public:
    enum class io { done, want_read, want_write, eof, failed };

    // Makes `fd` non-blocking and runs the handshake until `deadline`, then checks the server's
    // certificate. Null with `err` set on failure; `refused` is set as well when the handshake
    // worked but the certificate is not trusted. The caller keeps owning `fd`.
    static std::unique_ptr<tls_stream> connect(int fd, const tls_settings& settings,
                                               std::chrono::steady_clock::time_point deadline, std::string& err,
                                               std::optional<tls_refusal>& refused);
    ~tls_stream();
    tls_stream(const tls_stream&) = delete;
    tls_stream& operator=(const tls_stream&) = delete;

    // At most `cap` bytes into `buf`; `got` is set when done.
    io read(char* buf, size_t cap, size_t& got, std::string& err);
    // Some of `data` (the same bytes again after a want); `put` is set when done.
    io write(std::string_view data, size_t& put, std::string& err);
    // Decrypted bytes are waiting, which poll() on the socket would not show.
    bool pending();
    // Tells the peer the stream ends, when the session is still sound; never waits.
    void close_notify();

private:
    explicit tls_stream(SSL* ssl) : ssl_(ssl) {}
    io result(int rc, const char* what, std::string& err);

    std::mutex m_;
    SSL* ssl_;
    bool broken_ = false; // after a fatal error OpenSSL must not be asked to shut down
};

// "AB:CD:..." (32 bytes, uppercase, colon-separated) from hex in any case, with or without colons;
// empty when `text` is not a SHA-256 fingerprint.
std::string tls_fingerprint_normalize(std::string_view text);
