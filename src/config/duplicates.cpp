// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/duplicates.h"

#include <string>
#include <unordered_map>

#include "console/questions.h"
#include "util/text.h"

namespace {

// Finds servers that share a name or a resolved address and port, and has the operator settle one
// such group on the console. The finders reduce each server to a key string and return the first
// group with more than one member; the prompts take such a group and build a menu whose positions
// match it, so a chosen index selects the server directly. One call of a prompt deals with one
// group at most, and the name prompt changes a single server, so a caller must search again until
// the result is empty.
std::vector<std::string> menu_items(const std::vector<server_ptr>& servers)
{
    std::vector<std::string> items;
    for (const auto& s : servers)
        items.push_back(s->DisplayName_read() + " (" + s->Host_read() + ":" + s->Tcpport_read() + ")");
    return items;
}

// Groups the servers by `key` (an empty key joins no group) and returns the group of the first
// server whose group has more than one member.
template <class Key>
std::vector<server_ptr> first_group(const std::vector<server_ptr>& list, Key key)
{
    // The keys in list order, one per server, empty ones included. The map has no useful order of
    // its own, so this list decides which group comes first: for keys b, a, a, b the answer is the
    // first and fourth server.
    std::vector<std::string> keys;
    std::unordered_map<std::string, std::vector<server_ptr>> groups;
    for (const auto& s : list) {
        keys.push_back(key(s));
        if (!keys.back().empty())
            groups[keys.back()].push_back(s);
    }
    // Testing for an empty key first also keeps the [] lookup from adding a group, as each other
    // key already has one.
    for (const auto& k : keys)
        if (!k.empty() && groups[k].size() > 1)
            return groups[k];
    return {};
}

} // namespace

// Lower-casing makes "Home" and "HOME" one key. Servers with empty names count as duplicates of
// each other, since their key is still one character long.
std::vector<server_ptr> first_duplicates_by_name(config& conf)
{
    // Names never start with a NUL, so the prefix keeps an empty name apart from "no key".
    return first_group(conf.Servers_read(),
                       [](const server_ptr& s) { return std::string(1, '\0') + str_lower(s->DisplayName_read()); });
}

std::vector<server_ptr> first_duplicates_by_info(config& conf)
{
    return first_group(conf.Servers_read(), [](const server_ptr& s) {
        std::string ip = s->Ip_read();
        // A server without a resolved address gets the empty key and so is never reported. The NUL
        // marks where the address ends; without it, different pairs such as "ab" with "c" and "a"
        // with "bc" would give the same key.
        return ip.empty() ? ip : ip + '\0' + s->Tcpport_read();
    });
}

// Returns false after one server was renamed or removed, even if several others still share the
// name. Refusing both changes, or the final confirmation, leads back to the menu.
bool Duplicate_servers_by_name(config& conf, const std::vector<server_ptr>& servers)
{
    if (servers.empty())
        return false;
    console_write(std::to_string(servers.size()) + " servers have been found that are named " +
                  servers.front()->DisplayName_read() +
                  "\r\nThe duplicates must be renamed or removed, as all server names must be unique. Server name "
                  "checking is case insensitive.");
    const std::vector<std::string> items = menu_items(servers);
    for (;;) {
        menu_result m = console_read_menu("Please select a server to rename or remove from the following menu.\r\n", items);
        if (m.aborted)
            return true;
        const server_ptr& s = servers[static_cast<size_t>(m.index)];
        console_write("This server has the following information:\r\n" + s->Info_str());
        confirm_result rename = console_read_confirm("Would you like to rename the server?\r\n");
        if (rename.aborted)
            return true;
        if (!rename.answer) {
            confirm_result remove = console_read_confirm("Do you wish to remove the server?");
            if (remove.aborted)
                return true;
            if (remove.answer) {
                conf.Server_remove(s);
                console_write("Server removed.");
                return false;
            }
            continue;
        }
        std::string entry;
        // Repeats until the entry is neither empty nor the name of a configured server, so the
        // rename can't create a new duplicate.
        for (;;) {
            read_result r = console_read_prompt("Enter a new name for the server, or abort to cancel.");
            if (!r.ok())
                return true;
            entry = r.line;
            if (entry.empty())
                console_write("An empty value is not supported.");
            else if (!conf.Server_find_name(entry).empty())
                console_write("A server with the name " + entry + " already exists.");
            else
                break;
        }
        confirm_result sure = console_read_confirm("Do you wish to rename the server to " + entry + "?\r\n");
        if (sure.aborted)
            return true;
        if (sure.answer) {
            s->DisplayName_set(entry);
            console_write("Server renamed to " + entry);
            // The new name was set on the server object, so the configuration is written
            // explicitly here.
            conf.Write();
            return false;
        }
    }
}

bool Duplicate_servers_by_info(config& conf, const std::vector<server_ptr>& servers)
{
    if (servers.empty())
        return false;
    console_write(std::to_string(servers.size()) +
                  " servers have been found that are connecting to the same place.\r\nThe duplicates must be "
                  "removed, as multiple connections to the same server are not permitted.");
    // The wording follows the number that will go: with two servers one is removed, with three or
    // more several are.
    const std::string title = std::string("Please select a server to keep. The ") +
                              (servers.size() > 2 ? "other servers" : "other server") + " will be removed.\r\n";
    const std::vector<std::string> items = menu_items(servers);
    for (;;) {
        menu_result m = console_read_menu(title, items);
        if (m.aborted)
            return true;
        // A reference into `servers`, which must therefore be a list of its own that removing
        // servers from the configuration doesn't alter.
        const server_ptr& keep = servers[static_cast<size_t>(m.index)];
        console_write("This server has the following information:\r\n" + keep->Info_str());
        confirm_result yes = console_read_confirm("Is this the server you wish to keep?\r\n");
        if (yes.aborted)
            return true;
        if (!yes.answer)
            continue;
        int removed = 0;
        for (const auto& s : servers) {
            // Compares the pointers, not names or addresses, because the entries of this group are
            // alike in address and port.
            if (s == keep)
                continue;
            conf.Server_remove(s);
            ++removed;
        }
        console_write(std::to_string(removed) + " server" + (removed > 1 ? "s" : "") + " removed.");
        return false;
    }
}
