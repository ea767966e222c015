// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ostream>
#include <string>
#include <vector>

struct options {
    std::string config = "config.xml"; // -c
    std::string workdir;               // -d
};

// Parses the command line (args[0] is the invocation name). On a bad command line, or -h/-help,
// writes the reason and the option list to `err` and returns false: the process then exits with 2.
bool parse_options(const std::vector<std::string>& args, options& out, std::ostream& err);
