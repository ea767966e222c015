// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/tt_server.h"

#include <memory>

#include <netdb.h>
#include <sys/socket.h>

namespace {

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

} // namespace

std::string tt_server::resolve()
{
    // The lock is held for the whole look-up, so two resolves of one server never race.
    std::lock_guard lock(m_);
    if (!ip_.empty())
        return {};
    if (s_.Host.empty())
        return "lookup of an empty host name";
    std::string ip, err;
    if (lookup(s_.Host, AF_INET6, ip, err) || lookup(s_.Host, AF_INET, ip, err)) {
        ip_ = ip;
        return {};
    }
    return "lookup " + s_.Host + ": " + err;
}
