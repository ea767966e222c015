// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A TLS front on 127.0.0.1 (socat) before a plain line server, with a self-signed certificate made
// for the test in a temporary folder.

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <cstdlib>
#include <unistd.h>

#include "support/process_group.h"
#include "support/temp_dir.h"


extern char** environ;

namespace tls_support {

// A port on 127.0.0.1 that nothing listens on now.
inline std::string free_port()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    std::string port;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = std::to_string(ntohs(a.sin_port));
    ::close(fd);
    return port;
}

// A program in a process group of its own, one of its outputs (standard error by default) read
// through a pipe and the other sent to /dev/null. The group is ended with the program, so the
// children a forking server made go too, even those that ignore SIGTERM (a socat child spinning
// on a closed session does).
class child {
public:
    child() = default;
    child(const child&) = delete;
    child& operator=(const child&) = delete;
    ~child()
    {
        if (pid_ > 0)
            end_process_group(pid_);
        else
            end_process_group(group_, true); // what the program left when it ended by itself
        if (out_ >= 0)
            ::close(out_);
    }

    bool start(const std::vector<std::string>& args, int captured = 2)
    {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, p[1], captured);
        posix_spawn_file_actions_addopen(&fa, captured == 2 ? 1 : 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid_, argv[0], &fa, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        ::close(p[1]);
        out_ = p[0];
        if (rc != 0)
            pid_ = -1;
        group_ = pid_;
        return rc == 0;
    }

    // Reads the output until it holds `text` (empty: until it ends); false at the deadline, or
    // when the output ended without it.
    bool wait_output(const std::string& text)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (text.empty() || seen_.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char buf[4096];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0)
                return text.empty();
            seen_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // Reads the output to its end and waits for the program; whether it exited with status 0.
    bool finish()
    {
        if (!wait_output(""))
            return false;
        int status = -1;
        if (::waitpid(pid_, &status, 0) != pid_)
            return false;
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const std::string& seen() const { return seen_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    pid_t group_ = -1;
    int out_ = -1;
    std::string seen_;
};

// A self-signed certificate for 127.0.0.1 and its fingerprint as openssl itself prints it.
struct certificate {
    std::string cert, key, fingerprint;

    bool make(const std::string& dir)
    {
        cert = dir + "/cert.pem";
        key = dir + "/key.pem";
        child req;
        if (!req.start({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=corvanis-test", "-addext",
                        "subjectAltName=IP:127.0.0.1"}) ||
            !req.finish())
            return false;
        child x509;
        if (!x509.start({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", cert}, 1) || !x509.finish())
            return false;
        auto eq = x509.seen().find('=');
        if (eq == std::string::npos)
            return false;
        fingerprint = x509.seen().substr(eq + 1);
        while (!fingerprint.empty() && (fingerprint.back() == '\n' || fingerprint.back() == '\r'))
            fingerprint.pop_back();
        return fingerprint.size() == 95;
    }
};

// socat with the certificate, forwarding each connection to `backend` on 127.0.0.1.
struct tls_front {
    temp_dir keys;
    certificate cert;
    child proc;
    std::string port;

    bool start(uint16_t backend, std::string& err)
    {
        if (!cert.make(keys.path())) {
            err = "openssl could not make a certificate";
            return false;
        }
        port = free_port();
        if (port.empty() || !proc.start({"socat", "-d", "-d",
                                         "OPENSSL-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr,fork,cert=" + cert.cert +
                                             ",key=" + cert.key + ",verify=0",
                                         "TCP:127.0.0.1:" + std::to_string(backend)})) {
            err = "socat did not start";
            return false;
        }
        if (!proc.wait_output("listening on")) {
            err = "socat did not listen: " + proc.seen();
            return false;
        }
        return true;
    }
};

} // namespace tls_support

using tls_support::certificate;
using tls_support::tls_front;
