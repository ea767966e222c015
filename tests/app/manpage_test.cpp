// SPDX-License-Identifier: GPL-3.0-or-later
// The manual page against the program: its command list is the command table's, its options are
// the option parser's, and its title names this version.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/options.h"
#include "commands/table.h"
#include "console/registry.h"
#include "util/version.h"

namespace {

std::string read_page()
{
    std::ifstream in(CORVANIS_MANPAGE);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Text as man macros print it: no control word at a line start, backslashes and hyphens escaped.
std::string roff_text(const std::string& s)
{
    std::string out;
    for (char ch : s) {
        if (ch == '\\')
            out += "\\e";
        else if (ch == '-')
            out += "\\-";
        else
            out += ch;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\''))
        out.insert(0, "\\&");
    return out;
}

// The page's command list: every registered name with the first line of its help.
std::string command_section()
{
    Commands reg;
    commands_register(reg);
    std::string out;
    for (const std::string& name : reg.Names()) {
        const std::string help = reg.HelpText(name);
        const std::string tag = "Description: ";
        std::string first = help.substr(std::min(help.find(tag), help.size()));
        first = first.substr(first.empty() ? 0 : tag.size());
        first = first.substr(0, first.find_first_of("\r\n"));
        out += ".TP\n.B " + name + "\n" + roff_text(first) + "\n";
    }
    return out;
}

TEST(ManPage, ListsEveryCommandWithItsHelp)
{
    const std::string page = read_page();
    ASSERT_FALSE(page.empty()) << "cannot read " << CORVANIS_MANPAGE;
    const std::string begin = ".\\\" begin commands\n", end = ".\\\" end commands\n";
    const size_t b = page.find(begin), e = page.find(end);
    ASSERT_NE(b, std::string::npos);
    ASSERT_NE(e, std::string::npos);
    const std::string expected = command_section();
    // On a change to the command table, the text to put between the markers is printed here.
    EXPECT_EQ(page.substr(b + begin.size(), e - b - begin.size()), expected);

    Commands reg;
    commands_register(reg);
    ASSERT_FALSE(reg.Names().empty());
    for (const std::string& name : reg.Names())
        EXPECT_NE(page.find(".B " + name + "\n"), std::string::npos) << name;
}

TEST(ManPage, DescribesEveryOptionAndThisVersion)
{
    const std::string page = read_page();
    std::ostringstream usage;
    options o;
    EXPECT_FALSE(parse_options({"corvanis", "-h"}, o, usage));
    std::istringstream lines(usage.str());
    int seen = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  -", 0) == 0) {
            const std::string flag = line.substr(3, line.find(' ', 3) - 3);
            EXPECT_NE(page.find(".BI \\-" + flag + " "), std::string::npos) << "-" << flag;
            ++seen;
        }
    EXPECT_GT(seen, 0);
    EXPECT_NE(page.find(".B \\-h\n"), std::string::npos);
    EXPECT_NE(page.find(".TH CORVANIS 1 "), std::string::npos);
    EXPECT_NE(page.find("\"corvanis " + Version + "\""), std::string::npos);
}

} // namespace

// What Tab does depends on ~/.inputrc: the page says so, as README does.
TEST(ManPage, SaysTabInsertsItselfUnlessBound)
{
    const std::string page = read_page();
    const std::string section = page.substr(std::min(page.find(".SS Tab completion"), page.size()));
    EXPECT_NE(section.find("Tab inserts a tab, unless"), std::string::npos) << section;
    EXPECT_NE(section.find("TAB: complete"), std::string::npos) << section;
    EXPECT_NE(section.find("With the binding, Tab at the command prompt"), std::string::npos) << section;
}
