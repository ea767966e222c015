// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>
#include <vector>

class tt_server;

// Pings every connected server `ping_times` times, one after the other, and writes the figures
// (each round trip in whole milliseconds). Meant to run as its own task; its pings
// wait in line with other commands on each server.
void servers_ping(const std::vector<std::shared_ptr<tt_server>>& servers, int ping_times);

// The figures of one run of servers_ping.
class ping_tally {
public:
    // One ping that took `elapsed_ms` on the server named `server`.
    void add(long long elapsed_ms, const std::string& server);
    // The closing message, for `servers` servers pinged `ping_times` times each in `total_ms`.
    std::string report(long long servers, int ping_times, long long total_ms) const;

private:
    bool any_ = false;
    long long sum_ = 0, min_ = 0, max_ = 0;
    std::string min_name_, max_name_;
};
