// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/ping.h"

#include <chrono>
#include <exception>
#include <iostream>

#include "console/console.h"
#include "server/tt_server.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The cast drops the fraction, so 1.9 ms counts as 1.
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
    // Spans the whole loop, including the work between pings, so the closing total can be larger
    // than the sum of the single figures.
    const auto start = clock_type::now();
    long long count = 0;
    ping_tally tally;
    for (const auto& s : servers) {
        // Skipped servers are left out of `count`, which the average is divided by. A server that
        // drops out after this test still counts, and its remaining pings are still timed.
        if (!s || !s->connected())
            continue;
        ++count;
        for (int i = 0; i < ping_times; ++i) {
            const auto t = clock_type::now();
            s->cmd_ping(); // a failed ping still gives its figure
            tally.add(elapsed_ms(t), s->DisplayName_read());
        }
    }
    // Without this the report would show zeros and empty names as if they were measurements.
    if (count == 0) {
        console_write("No servers were available to ping.");
        return;
    }
    console_write(tally.report(count, ping_times, elapsed_ms(start)));
}

} // namespace

// Catches everything, because an exception that leaves the function a std::thread runs ends the
// whole process.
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

// Keeps only running totals and the two extremes, so memory use does not grow with the number of
// pings.
void ping_tally::add(long long elapsed_ms, const std::string& server)
{
    // Whole milliseconds, as the report's labels say.
    const long long figure = elapsed_ms;
    sum_ += figure;
    // The first figure sets both ends; an equal one later keeps the earlier server.
    if (!any_ || figure < min_) {
        min_ = figure;
        min_name_ = server;
    }
    // A separate test rather than an else: the first figure has to become the maximum as well as
    // the minimum.
    if (!any_ || figure > max_) {
        max_ = figure;
        max_name_ = server;
    }
    // Set last, since both tests above must still see that this is the first figure.
    any_ = true;
}

// `servers` and `ping_times` must match the calls made to add, as the average is worked out from
// them and not from a count kept here. Two servers pinged 3 times each with a sum of 100 give 100
// / 6 = 16, rounded down. With no figures added, both extremes read 0 with an empty name.
std::string ping_tally::report(long long servers, int ping_times, long long total_ms) const
{
    // With no pings asked for there is nothing to average.
    const long long pings = static_cast<long long>(ping_times) * servers;
    const long long average = pings > 0 ? sum_ / pings : 0;
    return "Ping complete. " + std::to_string(servers) + " server" + (servers == 1 ? "" : "s") +
           " have been pinged.\r\nMinimum milliseconds: " + std::to_string(min_) + " (" + min_name_ +
           ")\r\nMaximum milliseconds: " + std::to_string(max_) + " (" + max_name_ +
           ")\r\nAverage milliseconds: " + std::to_string(average) + "\r\nTotal milliseconds: " + std::to_string(sum_) +
           "\r\nTotal milliseconds taken to ping available servers: " + std::to_string(total_ms);
}
