// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/ping.h"

#include <chrono>
#include <exception>
#include <iostream>

#include "console/console.h"
#include "server/tt_server.h"

namespace {

using clock_type = std::chrono::steady_clock;

long long elapsed_ms(clock_type::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - since).count();
}

void ping_all(const std::vector<std::shared_ptr<tt_server>>& servers, int ping_times)
{
    if (servers.empty())
        return;
    console_write("Pinging all connected servers. This may take a while.\r\nOther commands can be used during "
                  "server pinging.");
    const auto start = clock_type::now();
    long long count = 0, sum = 0, min = 0, max = 0;
    std::string min_name, max_name;
    bool first = true;
    for (const auto& s : servers) {
        if (!s || !s->connected())
            continue;
        ++count;
        for (int i = 0; i < ping_times; ++i) {
            const auto t = clock_type::now();
            s->cmd_ping(); // a failed ping still gives its figure
            const long long figure = elapsed_ms(t) / 3;
            sum += figure;
            if (first || figure < min) {
                min = figure;
                min_name = s->DisplayName_read();
            }
            if (first || figure > max) {
                max = figure;
                max_name = s->DisplayName_read();
            }
            first = false;
        }
    }
    if (count == 0) {
        console_write("No servers were available to ping.");
        return;
    }
    // With no pings asked for there is nothing to average.
    const long long pings = static_cast<long long>(ping_times) * count;
    const long long average = pings > 0 ? sum / pings : 0;
    std::string text = "Ping complete. " + std::to_string(count) + " server" + (count == 1 ? "" : "s") +
                       " have been pinged.\r\nMinimum milliseconds: " + std::to_string(min) + " (" + min_name +
                       ")\r\nMaximum milliseconds: " + std::to_string(max) + " (" + max_name +
                       ")\r\nAverage milliseconds: " + std::to_string(average) +
                       "\r\nTotal milliseconds: " + std::to_string(sum) +
                       "\r\nTotal milliseconds taken to ping available servers: " + std::to_string(elapsed_ms(start));
    console_write(text);
}

} // namespace

void servers_ping(const std::vector<std::shared_ptr<tt_server>>& servers, int ping_times)
{
    try {
        ping_all(servers, ping_times);
    } catch (const std::exception& e) {
        std::cout << "PANIC: " << e.what() << std::endl;
    } catch (...) {
        std::cout << "PANIC: unknown fault" << std::endl;
    }
}
