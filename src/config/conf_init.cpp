// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/conf_init.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/duplicates.h"
#include "config/config_prompts.h"
#include "config/server_prompts.h"
#include "console/console.h"
#include "util/files.h"
#include "util/version.h"

namespace {

// The current user's home directory: $HOME, else the password database; empty when unknown.
std::string home_dir()
{
    // A HOME that is set but empty counts as unset.
    if (const char* h = std::getenv("HOME"); h && *h)
        return h;
    std::vector<char> buf(16384);
    passwd pw;
    passwd* res = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and then leaves `res` null, so both are
    // tested. The strings of the entry lie in `buf`; the return copies the path before `buf` is
    // gone.
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir)
        return res->pw_dir;
    return {};
}

// Doubles the buffer from 4096 bytes for as long as getcwd answers ERANGE. Any other failure, such
// as a directory that has been deleted, gives an empty string.
std::string current_dir()
{
    std::vector<char> buf(4096);
    for (;;) {
        if (getcwd(buf.data(), buf.size()))
            return buf.data();
        if (errno != ERANGE)
            return {};
        buf.resize(buf.size() * 2);
    }
}

// Creates `path` and any missing parents with the bits 0755 (less the umask).
bool dir_make(const std::string& path, std::string& err)
{
    // Cuts the path at each slash and at its end: "/a/b" makes "/a" at pos 2 and "/a/b" at pos 4.
    // Starting at 1 keeps a leading slash from giving an empty part.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/')
            continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            err = std::strerror(errno);
            return false;
        }
    }
    // mkdir reports EEXIST for a plain file too, so only this check shows that the result is a
    // directory.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        err = std::strerror(ENOTDIR);
        return false;
    }
    return true;
}

// Moves out of the home directory, where the program's files would be strewn among the user's.
bool settle_working_dir()
{
    std::string p = current_dir();
    // An unknown current directory is no reason to stop: `wd` stays as it was and the start goes
    // on.
    if (p.empty())
        return true;
    std::string home = home_dir();
    if (home.empty() || p != home) {
        wd = p;
        return true;
    }
    console_write("WARNING: Current working directory and user home directory are identical:\r\n" + p +
                  "\r\nOperation not permitted. Attempting home directory change.");
    wd = p + "/Corvanis DuzuRodi Roz";
    std::string err;
    // `err` collects either failure. When dir_make fails, the && skips chdir and its message
    // stays; when chdir fails, the text comes from errno.
    if (dir_make(wd, err) && chdir(wd.c_str()) != 0)
        err = std::strerror(errno);
    if (!err.empty()) {
        console_write("Home directory change failed.\r\n" + err);
        return false;
    }
    console_write("Home directory change successful.");
    return true;
}

// Asks for what a server lacks. False when the operator aborted.
bool repair_server(config& conf, const server_ptr& s)
{
    // Read once, before any prompt, so both questions below depend on what was missing at the
    // start. A server lacking its name and its port is asked about twice.
    std::string name = s->DisplayName_read(), host = s->Host_read(), port = s->Tcpport_read();
    std::string complaint;
    if (name.empty() && host.empty() && port.empty())
        complaint = "Error: a server is missing connection information and a display name.";
    else if (name.empty())
        complaint = "Error: the server connecting to " + host + ":" + port + " has no display name.";
    else if (host.empty() || port.empty())
        complaint = "Error: the server called " + name + " has no connection information.";
    if (complaint.empty())
        return true;
    console_write(complaint + " Operation not permitted.");
    if (name.empty()) {
        // The prompts return true when the operator aborts. Each answer is saved at once, so
        // aborting at a later question does not lose it.
        if (Server_prompt_displayname(s, true))
            return false;
        conf.Write();
    }
    if (host.empty() || port.empty()) {
        if (Server_prompt_conn_info(s, true))
            return false;
        conf.Write();
    }
    return true;
}

// Resolves one duplicate at a time until none is left. False when the operator aborted.
bool remove_duplicates(config& conf)
{
    // The search runs again after each answer, because resolving one group can change the list and
    // make an earlier result stale.
    for (auto dup = first_duplicates_by_name(conf); !dup.empty(); dup = first_duplicates_by_name(conf))
        if (Duplicate_servers_by_name(conf, dup))
            return false;
    for (auto dup = first_duplicates_by_info(conf); !dup.empty(); dup = first_duplicates_by_info(conf))
        if (Duplicate_servers_by_info(conf, dup))
            return false;
    return true;
}

// The file stores only the active server's name; this turns it back into a record of the list. The
// lookup ignores letter case and the first match is taken. When nothing matches, the stored name
// is cleared and the file saved.
void restore_active_server(config& conf)
{
    std::string name = conf.Server_active_read_name();
    if (name.empty())
        return;
    auto found = conf.Server_find_name(name);
    if (!found.empty()) {
        conf.Server_active_set(found.front()); // takes the server's own spelling of the name
        return;
    }
    console_write("Notice: unable to find server " + name + ". Clearing active server.");
    conf.Server_active_clear();
}

} // namespace

std::unique_ptr<config> NewConfig(const std::string& fname)
{
    std::string data, err;
    mode_t mode = 0;
    switch (file_read_all(fname, config_max_size, data, err, &mode)) {
    case read_status::missing: {
        auto conf = std::make_unique<config>(fname);
        if (!conf->Write())
            return nullptr;
        console_write("Creating configuration file " + fname);
        if (Init_prompt(*conf)) {
            unlink(fname.c_str());
            return nullptr;
        }
        return conf;
    }
    case read_status::failed:
        console_write("Error reading configuration file " + fname + ": " + err);
        return nullptr;
    case read_status::ok:
        break;
    }
    config_file loaded;
    if (!config_parse(data, loaded, err)) {
        console_write("Error reading XML data in configuration file: " + err);
        return nullptr;
    }
    console_write("Loaded configuration from " + fname);
    const bool secrets = std::any_of(loaded.servers.begin(), loaded.servers.end(),
                                     [](const server_settings& s) {
                                         return !s.AccountPassword.empty() || !s.JoinChannelPassword.empty();
                                     });
    if (secrets && (mode & (S_IRGRP | S_IROTH)))
        console_write(fname + " can be read by other users and holds passwords; consider chmod 600 " + fname);
    auto conf = std::make_unique<config>(fname, std::move(loaded));
    conf->Disk_set(std::move(data));
    return conf;
}

bool conf_init(const std::string& fname)
{
    console_write("Welcome to the Corvanis DuzuRodi Roz, version " + Version + ".");
    // Done before settle_working_dir, so that the home directory check applies to a directory
    // given in `wd` as well.
    if (!wd.empty() && chdir(wd.c_str()) != 0) {
        console_write("Error changing working directory to " + wd + ".\r\n" + std::strerror(errno));
        return false;
    }
    if (!settle_working_dir())
        return false;
    console_write("Current working directory:\r\n" + wd);

    c = NewConfig(fname);
    if (!c)
        return false;
    config& conf = *c;

    // A snapshot, so the loop below stays valid even if the configuration's own list changes
    // meanwhile.
    const auto servers = conf.Servers_read();
    // The prompt returns true on abort while this function returns true on success, hence the
    // negation.
    if (servers.empty())
        return !Init_servers_prompt(conf);
    for (const auto& s : servers) {
        if (!repair_server(conf, s))
            return false;
        s->resolve(); // a host that cannot be found just takes no part in the address check
    }
    if (servers.size() >= 2 && !remove_duplicates(conf))
        return false;
    restore_active_server(conf);
    return true;
}
