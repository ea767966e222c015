// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/tt_server.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <netdb.h>
#include <sys/socket.h>

namespace {

// getaddrinfo cannot be interrupted, and a dead name server holds it far longer than an operator
// waits at a prompt. It runs on a helper thread that may outlive the wait; the result is dropped
// then.
constexpr std::chrono::seconds lookup_limit{10};

struct addrinfo_deleter {
    void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

// The first address of `family` for `host` as numeric text, or the lookup's error.
bool lookup(const std::string& host, int family, std::string& ip, std::string& err)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    std::unique_ptr<addrinfo, addrinfo_deleter> owned(res);
    if (rc != 0) {
        err = gai_strerror(rc);
        return false;
    }
    for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
        char buf[NI_MAXHOST];
        if (getnameinfo(ai->ai_addr, ai->ai_addrlen, buf, sizeof buf, nullptr, 0, NI_NUMERICHOST) == 0) {
            ip = buf;
            return true;
        }
    }
    err = "no address found";
    return false;
}

struct lookup_state {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    std::string ip, err;
};

// IPv6 first, then IPv4, within `limit` in all.
bool lookup_bounded(const std::string& host, std::string& ip, std::string& err)
{
    auto st = std::make_shared<lookup_state>();
    try {
        std::thread([st, host] {
            std::string found, why;
            bool ok = lookup(host, AF_INET6, found, why) || lookup(host, AF_INET, found, why);
            std::lock_guard lock(st->m);
            st->ok = ok;
            st->ip = std::move(found);
            st->err = std::move(why);
            st->done = true;
            st->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        err = e.what();
        return false;
    }
    std::unique_lock lock(st->m);
    if (!st->cv.wait_for(lock, lookup_limit, [&] { return st->done; })) {
        err = "no answer within " + std::to_string(lookup_limit.count()) + " seconds";
        return false;
    }
    ip = st->ip;
    err = st->err;
    return st->ok;
}

} // namespace

std::string tt_server::resolve()
{
    std::string host;
    {
        std::lock_guard lock(m_);
        if (!ip_.empty())
            return {};
        host = s_.Host;
    }
    if (host.empty())
        return "lookup of an empty host name";
    // Looked up without our lock: the reader and the keep-alive must not wait on a name server.
    std::string ip, err;
    if (!lookup_bounded(host, ip, err))
        return "lookup " + host + ": " + err;
    std::lock_guard lock(m_);
    // The host may have changed meanwhile; its own look-up is then still to come.
    if (s_.Host == host && ip_.empty())
        ip_ = ip;
    return {};
}
