// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <vector>

class tt_server;

// Pings every connected server `ping_times` times, one after the other, and writes the figures
// (a third of each round trip in whole milliseconds). Meant to run as its own task; its pings
// wait in line with other commands on each server.
void servers_ping(const std::vector<std::shared_ptr<tt_server>>& servers, int ping_times);
