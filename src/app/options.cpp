// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/options.h"

namespace {

// One row per option. def is only printed in the usage text and never stored, so an option that is
// not given leaves its field as the caller set it.
struct option_def {
    const char* name;
    const char* usage;
    const char* def;
    std::string options::*field;
};

// In alphabetical order, as the option list shows them.
const option_def kOptions[] = {
    {"c", "Name or full path to configuration file.", "config.xml", &options::config},
    {"d", "Working directory.", "", &options::workdir},
};

void print_usage(const std::string& prog, std::ostream& err)
{
    err << "Usage of " << prog << ":\n";
    for (const auto& o : kOptions) {
        err << "  -" << o.name << " string\n    \t" << o.usage;
        // An empty default is left out of the usage text, as for -d.
        if (*o.def)
            err << " (default \"" << o.def << "\")";
        err << "\n";
    }
}

} // namespace

// Returns false after printing the usage, for a help request as well as for an error. Options
// before the failing one are already stored in out by then; when an option is repeated, the last
// value wins.
bool parse_options(const std::vector<std::string>& args, options& out, std::ostream& err)
{
    const std::string prog = args.empty() ? "corvanis" : args[0];
    auto fail = [&](const std::string& why) {
        if (!why.empty())
            err << why << "\n";
        print_usage(prog, err);
        return false;
    };
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a[0] != '-')
            break; // the first argument that is not an option ends them; the rest is ignored
        // One or two hyphens mean the same: -c and --c both give the name "c".
        size_t hyphens = a[1] == '-' ? 2 : 1;
        if (hyphens == 2 && a.size() == 2)
            break; // "--" ends the options
        std::string name = a.substr(hyphens);
        if (name.empty() || name[0] == '-' || name[0] == '=')
            return fail("bad flag syntax: " + a);
        std::string value;
        bool has_value = false;
        // Only the first '=' splits, so -c=a=b stores "a=b". has_value tells -c=, an explicit
        // empty value, from a bare -c.
        if (size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            has_value = true;
        }
        const option_def* def = nullptr;
        for (const auto& o : kOptions)
            if (name == o.name)
                def = &o;
        // Help is recognised only after the table finds no match, and prints the usage without an
        // error line.
        if (!def) {
            if (name == "h" || name == "help")
                return fail("");
            return fail("flag provided but not defined: -" + name);
        }
        // The next argument is taken whatever it looks like: -c -d stores "-d" in config.
        // Advancing i keeps it from being read again as an option.
        if (!has_value) {
            if (i + 1 >= args.size())
                return fail("flag needs an argument: -" + name);
            value = args[++i];
        }
        out.*(def->field) = value;
    }
    return true;
}
