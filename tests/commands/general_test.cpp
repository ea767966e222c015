// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/general.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "commands/table.h"
#include "console/registry.h"
#include "support/scripted_console.h"

namespace {

// Sets TZ for one test and restores it.
struct zone_guard {
    // Holds a copy of the value, since setenv may invalidate the pointer that getenv returned.
    std::string old;
    // Tells an unset TZ from an empty one. Both leave old empty, but only an unset one is removed
    // again at the end.
    bool had;
    explicit zone_guard(const char* tz)
    {
        const char* o = getenv("TZ");
        had = o != nullptr;
        if (had)
            old = o;
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again, so that local time conversions use the new zone.
        tzset();
    }
    ~zone_guard()
    {
        if (had)
            setenv("TZ", old.c_str(), 1);
        else
            unsetenv("TZ");
        // Without this second call, later tests could still convert times with this test's zone.
        tzset();
    }
};

// The command table outlives a single test, so it is filled only while it is empty.
struct registered {
    registered()
    {
        if (commands.Names().empty())
            commands_register(commands);
    }
};

} // namespace

TEST(Version, BuildTimeInLocalTime)
{
    zone_guard tz("EST5EDT");
    auto built = std::chrono::system_clock::from_time_t(1482376245); // 2016-12-22 03:10:45 UTC
    // The 29 days read as "1 month 1 day" below, so the expected text counts a month as 28 days.
    auto now = built + std::chrono::hours(24 * 29) + std::chrono::seconds(3);
    EXPECT_EQ(version_text("2016-12-22__03:10:45_(UTC)", now),
              "Corvanis DuzuRodi Roz, version 0.07Radiv3\r\n"
              "Built Wednesday, December 21, 2016  10:10:45 PM (-0500 EST), which was 1 month 1 day 3 seconds ago.\r\n");
}

TEST(Version, NoonAndMidnightOnTheTwelveHourClock)
{
    zone_guard tz("UTC0");
    // This is 2016-12-22 00:00:00 UTC. The second build time lies 12 hours 5 minutes after it, and
    // the minus sign stands once, before the first unit.
    auto now = std::chrono::system_clock::from_time_t(1482364800);
    EXPECT_NE(version_text("2016-12-22__00:05:00_(UTC)", now).find("12:05:00 AM (+0000 UTC)"), std::string::npos);
    EXPECT_NE(version_text("2016-12-22__12:05:00_(UTC)", now).find("12:05:00 PM (+0000 UTC), which was -12 hours 5 minutes ago."),
              std::string::npos);
}

TEST(Version, EmptyAndUnreadableBuildTimes)
{
    auto now = std::chrono::system_clock::now();
    EXPECT_EQ(version_text("", now), "Corvanis DuzuRodi Roz, version 0.07Radiv3\r\nNo build information available.\r\n");
    // Each string breaks one thing: the whole form, the month (13), the day (February 30), the
    // separators, or the zone name, which is empty.
    for (const char* bad : {"yesterday", "2016-13-22__03:10:45_(UTC)", "2016-02-30__03:10:45_(UTC)",
                            "2016-12-22 03:10:45 (UTC)", "2016-12-22__03:10:45_()"}) {
        std::string t = version_text(bad, now);
        // Searching backwards from position 0 can only match at the start, so this checks a prefix
        // and leaves the wording of the error open.
        EXPECT_EQ(t.rfind("Corvanis DuzuRodi Roz, version 0.07Radiv3\r\nUnable to retrieve build time.\r\nError: ", 0), 0u) << bad;
        EXPECT_TRUE(t.ends_with("\r\nThis is a bug, report it.")) << bad;
    }
}

TEST(Help, ListsCommandsAndLooksUpNamesAsTyped)
{
    registered r;
    scripted_console con;
    cmd_help("");
    EXPECT_EQ(con.out.back(), "For more information on an available command, type \"help <command>\".\r\n"
                              "For example, to obtain information on the command quit, type \"help quit\".\r\n\r\n"
                              "Available commands:\r\naccount\r\naccounts\r\nactive\r\nautomove\r\nautosub\r\nautosubs\r\nautosubscriptions\r\nban\r\nbans\r\nbroadcast\r\nchannel\r\nchannels\r\nclear\r\nconf\r\nconfig\r\nconfigure\r\nconnect\r\ndebug\r\ndeletefile\r\ndeop\r\n"
                              "disconnect\r\ndownload\r\nexit\r\nfiles\r\nhelp\r\njoin\r\nkick\r\nleave\r\nlogin\r\nlogout\r\nmessage\r\nmove\r\nnick\r\nop\r\nping\r\nproperties\r\n"
                              "quit\r\nraw\r\nserver\r\nservers\r\nstats\r\nstatus\r\nsub\r\nsubs\r\nsubscriptions\r\nunban\r\nupload\r\nversion\r\nvlist\r\nwho");
    // Runs of spaces are skipped, and each name gets its answer in the order typed. QUIT isn't
    // found although quit is listed, because case counts.
    cmd_help("  exit  QUIT nosuch");
    EXPECT_EQ(con.out.back(), "Command: exit\r\nDescription: Same as the quit command.\r\n\r\n"
                              "The command QUIT doesn't exist.\r\n\r\nThe command nosuch doesn't exist.");
}
