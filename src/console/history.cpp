// SPDX-License-Identifier: GPL-3.0-or-later
// The command line history across runs: readline's list, read from and written to one file.
#include "console/history.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <readline/history.h>

#include "util/file_save.h"

namespace {

// A line longer than this in the file is not a command anyone typed.
constexpr std::size_t kLineLimit = 64u << 10;

std::mutex m; // guards the three below, set from the main thread while the editor runs
std::string file;
bool load_due = false;
std::function<bool(std::string_view)> filter;

std::atomic<bool> reading_command{false};

} // namespace

std::string history_path_for(const std::string& config_path)
{
    std::string p = config_path;
    const std::size_t slash = p.rfind('/');
    const std::size_t dot = p.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        p.resize(dot);
    return p + ".history";
}

void history_file_set(std::string path)
{
    std::lock_guard l(m);
    file = std::move(path);
    load_due = !file.empty();
}

void history_filter_set(std::function<bool(std::string_view line)> keep)
{
    std::lock_guard l(m);
    filter = std::move(keep);
}

void history_reading_command(bool on) { reading_command = on; }

void history_start()
{
    using_history();
    stifle_history(history_limit);
}

void history_load_pending()
{
    std::string path;
    std::function<bool(std::string_view)> keep;
    {
        std::lock_guard l(m);
        if (!load_due)
            return;
        load_due = false;
        path = file;
        keep = filter;
    }
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // A file edited by hand is filtered like the typing.
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.size() > kLineLimit || (keep && !keep(line)))
            continue;
        add_history(line.c_str());
    }
}

void history_keep(const std::string& line)
{
    if (line.empty() || !reading_command)
        return;
    std::function<bool(std::string_view)> keep;
    {
        std::lock_guard l(m);
        keep = filter;
    }
    if (keep && !keep(line))
        return;
    add_history(line.c_str());
}

bool history_save()
{
    std::string path;
    {
        std::lock_guard l(m);
        if (load_due)
            return true;
        path = file;
    }
    if (path.empty())
        return true;
    std::string data;
    for (const std::string& line : history_lines())
        data.append(line).push_back('\n');
    save_result r = file_save_atomic(path, data);
    if (!r) {
        const std::string msg = "Unable to save the command history to " + path + ": " + r.err + ".\n";
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, msg.data(), msg.size());
        return false;
    }
    // A file made by hand, or by an older run, may be readable by others: it holds what was typed.
    ::chmod(path.c_str(), S_IRUSR | S_IWUSR);
    return true;
}

std::vector<std::string> history_lines()
{
    std::vector<std::string> out;
    for (HIST_ENTRY** e = history_list(); e && *e; ++e)
        out.emplace_back((*e)->line);
    return out;
}
