// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/options.h"

#include <sstream>

#include <gtest/gtest.h>

namespace {

// Checks parse_options against tables of argument lists. An accepted list must give the expected
// configuration name and working directory and print nothing. A rejected one must print its error
// line followed by kUsage, compared byte for byte, so a change to the usage text has to be made
// here too. Asking for help counts as rejected, but has no error line.
const char* const kUsage = "Usage of ./corvanis:\n"
                           "  -c string\n"
                           "    \tName or full path to configuration file. (default \"config.xml\")\n"
                           "  -d string\n"
                           "    \tWorking directory.\n";

} // namespace

TEST(Options, AcceptedForms)
{
    struct {
        std::vector<std::string> args;
        std::string config, workdir;
    } cases[] = {
        {{}, "config.xml", ""},
        {{"-c", "a.xml"}, "a.xml", ""},
        {{"--c", "a.xml", "-d", "/tmp"}, "a.xml", "/tmp"},
        {{"-c=b.xml", "--d=x y"}, "b.xml", "x y"},
        {{"-c="}, "", ""},
        {{"-c", "-d"}, "-d", ""},          // the next argument is the value, whatever it looks like
        {{"extra", "-c", "x"}, "config.xml", ""}, // arguments after the options are ignored
        {{"-d", "w", "--", "-x"}, "config.xml", "w"},
    };
    for (const auto& c : cases) {
        // Element zero is the program's name, so the row "-c a.xml" is parsed as "./corvanis -c
        // a.xml".
        std::vector<std::string> args = {"./corvanis"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Fresh for each row, so that a value left by one row cannot satisfy the next.
        options o;
        std::ostringstream err;
        EXPECT_TRUE(parse_options(args, o, err));
        EXPECT_EQ(o.config, c.config);
        EXPECT_EQ(o.workdir, c.workdir);
        EXPECT_EQ(err.str(), "");
    }
}

TEST(Options, RejectedForms)
{
    // The messages name an option with one dash and without its value, however it was typed:
    // "--verbose=1" is reported as "-verbose".
    struct {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{"-x"}, "flag provided but not defined: -x\n"},
        {{"--verbose=1"}, "flag provided but not defined: -verbose\n"},
        {{"-c"}, "flag needs an argument: -c\n"},
        {{"-d", "w", "--c"}, "flag needs an argument: -c\n"},
        {{"-h"}, ""},
        {{"--help"}, ""},
        {{"---c"}, "bad flag syntax: ---c\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"./corvanis"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        options o;
        std::ostringstream err;
        EXPECT_FALSE(parse_options(args, o, err));
        EXPECT_EQ(err.str(), c.first_line + kUsage);
    }
}
