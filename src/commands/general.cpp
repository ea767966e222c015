// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/general.h"

#include <cstdio>
#include <ctime>
#include <vector>

#include "console/console.h"
#include "console/quit.h"
#include "console/registry.h"
#include "model/duration.h"
#include "util/text.h"
#include "util/version.h"

// Provides the commands that work without a server. Help reads names and texts from the command
// registry, and exit runs quit through that same registry. Version passes the build time and the
// current moment to a formatter, which parses the build text strictly, converts it to local time
// and adds the time elapsed since then.
void cmd_help(const std::string& param)
{
    if (param.empty()) {
        std::vector<std::string> lines = {
            "For more information on an available command, type \"help <command>\".\r\nFor example, to "
            "obtain information on the command quit, type \"help quit\".\r\n",
            "Available commands:"};
        for (const auto& name : commands.Names())
            lines.push_back(name);
        console_write(str_join(lines, "\r\n"));
        return;
    }
    std::vector<std::string> entries;
    size_t pos = 0;
    // Each round takes the text up to the next space. After the last word pos becomes size + 1,
    // which ends the loop; repeated spaces give empty words, which are skipped.
    while (pos <= param.size()) {
        size_t sp = param.find(' ', pos);
        if (sp == std::string::npos)
            sp = param.size();
        std::string word = param.substr(pos, sp - pos);
        pos = sp + 1;
        if (word.empty())
            continue;
        if (!commands.Has(word))
            entries.push_back("The command " + word + " doesn't exist.");
        else if (!commands.HasHelp(word))
            entries.push_back("No help is available for the command " + word + ".");
        else
            entries.push_back(commands.HelpText(word));
    }
    console_write(str_join(entries, "\r\n\r\n"));
}

void cmd_quit(const std::string&)
{
    console_close();
    quit_request();
}

void cmd_exit(const std::string&) { commands.Exec("quit", ""); }

void cmd_clear(const std::string&) { console_clear(); }

namespace {

// Indexed by tm_wday, where 0 is Sunday; the months below are indexed by tm_mon, where 0 is
// January.
const char* const kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// Reads exactly n digits from pos and fails on a missing or different character, so signs and
// spaces are refused. "07" gives 0, then 0 * 10 + 7 = 7.
bool read_digits(const std::string& s, size_t pos, size_t n, int& out)
{
    out = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads "YYYY-MM-DD__hh:mm:ss_(ZONE)". A zone that is neither UTC nor the local zone is taken as UTC.
bool parse_build_time(const std::string& s, std::time_t& out, std::string& err)
{
    // Set in advance so that every failing return below carries it; it means nothing when the
    // result is true.
    err = "build time \"" + s + "\" is not in the form YYYY-MM-DD__hh:mm:ss_(ZONE)";
    int y, mo, d, h, mi, sec;
    // The text up to the opening parenthesis takes 22 characters, and a one-letter zone with the
    // closing one makes 24. Checking the size first keeps the fixed indexes within the string.
    if (s.size() < 24 || !read_digits(s, 0, 4, y) || s[4] != '-' || !read_digits(s, 5, 2, mo) || s[7] != '-' ||
        !read_digits(s, 8, 2, d) || s.compare(10, 2, "__") != 0 || !read_digits(s, 12, 2, h) || s[14] != ':' ||
        !read_digits(s, 15, 2, mi) || s[17] != ':' || !read_digits(s, 18, 2, sec) || s.compare(20, 2, "_(") != 0 ||
        s.back() != ')')
        return false;
    std::string zone = s.substr(22, s.size() - 23);
    if (zone.empty() || zone.find_first_of("()") != std::string::npos)
        return false;
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes mdays. February gains a day in leap years, so
    // 2024-02-29 passes and 2023-02-29 doesn't.
    if (mo < 1 || mo > 12 || d < 1 || d > mdays[mo - 1] + (mo == 2 && leap(y)) || h > 23 || mi > 59 || sec > 59)
        return false;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    // Fills tzname, which the comparison below reads.
    tzset();
    if (zone != "UTC" && zone != "GMT" && (zone == tzname[0] || zone == tzname[1])) {
        // A negative value lets mktime work out whether daylight saving time applied on that date.
        tm.tm_isdst = -1;
        out = mktime(&tm);
    } else {
        out = timegm(&tm);
    }
    return true;
}

} // namespace

std::string version_text(const std::string& build_time, std::chrono::system_clock::time_point now)
{
    std::string out = "Corvanis DuzuRodi Roz, version " + Version + "\r\n";
    if (build_time.empty())
        return out + "No build information available.\r\n";
    std::time_t t;
    std::string err;
    if (!parse_build_time(build_time, t, err))
        return out + "Unable to retrieve build time.\r\nError: " + err + "\r\nThis is a bug, report it.";
    std::tm lt{};
    localtime_r(&t, &lt);
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    int h12 = lt.tm_hour % 12 == 0 ? 12 : lt.tm_hour % 12;
    // The offset in minutes, with its sign printed separately: -12600 seconds gives -210, shown as
    // "-0330". Without that, an offset of -30 minutes would lose its sign, as its hour part is 0.
    long off = lt.tm_gmtoff / 60;
    char buf[160];
    std::snprintf(buf, sizeof buf, "Built %s, %s %d, %d  %02d:%02d:%02d %s (%c%02ld%02ld %s)", kWeekdays[lt.tm_wday],
                  kMonths[lt.tm_mon], lt.tm_mday, lt.tm_year + 1900, h12, lt.tm_min, lt.tm_sec,
                  lt.tm_hour < 12 ? "AM" : "PM", off < 0 ? '-' : '+', (off < 0 ? -off : off) / 60,
                  (off < 0 ? -off : off) % 60, lt.tm_zone ? lt.tm_zone : "");
    auto elapsed = now - std::chrono::system_clock::from_time_t(t);
    return out + buf + ", which was " +
           time_duration_str(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed)) + " ago.\r\n";
}

void cmd_version(const std::string&) { console_write(version_text(BuildTime, std::chrono::system_clock::now())); }
