// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// The console commands: name to handler and help. Filled at start-up, read-only afterwards.
class Commands {
public:
    using handler = std::function<void(const std::string& param)>;

    // The first registration of a name wins.
    void Add(const std::string& cmd, handler f);
    // Ignored when `help` is empty or the name already has help.
    void AddHelp(const std::string& cmd, std::vector<std::string> help);
    // "Command: ", "Description: " and any examples, joined by CR LF; empty without help.
    std::string HelpText(const std::string& cmd) const;
    // Runs the handler, catching any fault; false when there is no handler or it faulted.
    bool Exec(const std::string& cmd, const std::string& param) const;

    bool Has(const std::string& cmd) const { return cmd_.count(cmd) != 0; }
    bool HasHelp(const std::string& cmd) const { return cmdhelp_.count(cmd) != 0; }
    // Every registered name, in ascending byte order.
    const std::vector<std::string>& Names() const { return cmdorder_; }

private:
    std::map<std::string, handler> cmd_;
    std::vector<std::string> cmdorder_;
    std::map<std::string, std::vector<std::string>> cmdhelp_;
};

extern Commands commands;

// Writes "PANIC " and the description of the exception in flight on standard error.
void report_panic(std::string_view prefix = "PANIC ");
