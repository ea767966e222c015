// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/registry.h"

#include <algorithm>
#include <exception>
#include <iostream>

#include "util/text.h"

// Keeps the table of console commands and runs their handlers by name. Names are matched exactly,
// and an exception from a handler is reported on standard error instead of reaching the caller of
// Exec. The maps have no lock, so filling must be over before other threads read them.
Commands commands;

void Commands::Add(const std::string& cmd, handler f)
{
    if (cmd_.count(cmd))
        return;
    cmd_.emplace(cmd, std::move(f));
    cmdorder_.push_back(cmd);
    std::sort(cmdorder_.begin(), cmdorder_.end());
}

void Commands::AddHelp(const std::string& cmd, std::vector<std::string> help)
{
    if (help.empty() || cmdhelp_.count(cmd))
        return;
    cmdhelp_.emplace(cmd, std::move(help));
}

std::string Commands::HelpText(const std::string& cmd) const
{
    auto it = cmdhelp_.find(cmd);
    if (it == cmdhelp_.end())
        return {};
    const auto& help = it->second;
    std::string out = "Command: " + cmd + "\r\nDescription: " + help[0];
    if (help.size() > 1) {
        out += "\r\nExamples:\r\n";
        out += str_join(std::vector<std::string>(help.begin() + 1, help.end()), "\r\n");
    }
    return out;
}

void report_panic(std::string_view prefix)
{
    std::string what;
    try {
        // Rethrows the exception in flight to learn its type; called outside a catch block, this
        // would terminate the program.
        throw;
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {
        what = "unknown fault";
    }
    std::cerr << prefix << what << std::endl;
}

bool Commands::Exec(const std::string& cmd, const std::string& param) const
{
    auto it = cmd_.find(cmd);
    if (it == cmd_.end())
        return false;
    try {
        it->second(param);
    } catch (...) {
        // The result is the same false as for an unknown name; Has tells the two apart.
        report_panic();
        return false;
    }
    return true;
}
