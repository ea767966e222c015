// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/config_cmds.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "commands/params.h"
#include "commands/select.h"
#include "config/config_prompts.h"
#include "config/menus.h"
#include "config/server_prompts.h"
#include "console/console.h"
#include "console/questions.h"
#include "console/registry.h"
#include "util/text.h"

namespace {

// The first word of `param` and the text after the space that ends it. A text that begins with a
// space has an empty first word.
void split_first(const std::string& param, std::string& first, std::string& rest)
{
    // Without a space, find returns npos and substr takes the whole text, so "nick" gives "nick"
    // and an empty rest. Only one space is removed: in "nick  Bob" the second space stays at the
    // front of rest.
    const size_t sp = param.find(' ');
    first = param.substr(0, sp);
    rest = sp == std::string::npos ? "" : param.substr(sp + 1);
}

// The switch a "config" word names: true for one of `on`, false for one of `off` (letter case
// aside); otherwise says the value is not known, shows the help and gives nothing.
std::optional<bool> switch_word(const std::string& value, std::initializer_list<std::string_view> on,
                                std::initializer_list<std::string_view> off)
{
    const std::string v = str_lower(value);
    for (std::string_view w : on)
        if (v == w)
            return true;
    for (std::string_view w : off)
        if (v == w)
            return false;
    console_write("Unrecognized value: " + value);
    console_write(commands.HelpText("config"));
    return std::nullopt;
}

void config_timestamp(config& conf, const std::string& value)
{
    const bool old = conf.DisplayTimestamp_read();
    if (value.empty()) {
        if (DisplayTimestamp_prompt(conf))
            return;
    } else {
        const std::optional<bool> w = switch_word(value, {"y", "yes"}, {"n", "no"});
        if (!w)
            return;
        const bool want = *w;
        if (want == old) {
            console_write(old ? "Timestamps being displayed already." : "Timestamps aren't being displayed already.");
            return;
        }
        conf.DisplayTimestamp_set(want);
    }
    const bool now = conf.DisplayTimestamp_read();
    if (now)
        console_write(old ? "Timestamps being displayed already." : "Displaying timestamps on server events.");
    else
        console_write(old ? "No longer displaying timestamps on server events."
                          : "Timestamps aren't being displayed already.");
}

const char* progress_state(bool plain)
{
    return plain ? "Transfer progress is shown as plain lines."
                 : "Transfer progress is redrawn in place on a terminal.";
}

// Plain lines suit screen readers; redrawn lines suit a sighted reader on a terminal.
void config_progress(config& conf, const std::string& value)
{
    const bool old = conf.PlainProgress_read();
    if (value.empty()) {
        console_write(progress_state(old));
        return;
    }
    const std::optional<bool> w = switch_word(value, {"plain"}, {"redrawn"});
    if (!w)
        return;
    const bool want = *w;
    if (want == old) {
        console_write(std::string("Unchanged. ") + progress_state(old));
        return;
    }
    conf.PlainProgress_set(want);
    console_write(progress_state(want));
}

// Changes the global nickname, from the typed value or by prompt, then offers to pass it on to
// connected servers. The comparison with the old nickname is exact, so a change of letter case
// alone counts as a new one.
void config_nick(config& conf, const std::string& value)
{
    const std::string old = conf.NickName_read();
    if (!value.empty()) {
        if (value == old) {
            console_write("Global nickname already set to " + value + ". Unchanged.");
            return;
        }
        conf.NickName_set(value);
        if (UseGlobalNickName_prompt(conf))
            return;
    } else if (NickName_prompt(conf)) {
        return;
    }
    const std::string now = conf.NickName_read();
    // The prompt path has no equality check of its own, so an unchanged nickname is caught here,
    // before a change is reported or a server is touched.
    if (now == old)
        return;
    console_write(old.empty() ? "The global nickname is now " + now + "."
                              : "The global nickname has been changed from " + old + " to " + now + ".");
    // Once the nickname has been emptied there is no name to send to the servers.
    if (now.empty())
        return;
    // The servers connected under the global nickname still carry the old one.
    std::vector<server_ptr> using_global;
    for (const auto& s : conf.Servers_read())
        if (s->connected() && s->NickName_read().empty() && s->UseGlobalNickName_read())
            using_global.push_back(s);
    if (using_global.empty())
        return;
    const bool one = using_global.size() == 1;
    confirm_result q = console_read_confirm(std::to_string(using_global.size()) +
                                            (one ? " server is" : " servers are") + " connected and " +
                                            (one ? "is" : "are") +
                                            " configured to use the global nickname. Would you like to update " +
                                            (one ? "it" : "them") + " now?\r\n");
    if (q.aborted)
        return;
    if (!q.answer) {
        console_write("Aborted.");
        return;
    }
    std::size_t changed = 0;
    // One server's failure doesn't stop the rest. With three servers and one false result, changed
    // is 2 and the message speaks of "2 servers".
    for (const auto& s : using_global)
        if (s->cmd_changenick(now))
            ++changed;
    if (changed == 0)
        console_write("The nickname wasn't changed on any of the servers.");
    else
        console_write("The nickname was successfully changed on " + std::to_string(changed) + " server" +
                      (changed == 1 ? "" : "s") + ".");
}

// "server add" with its parameters: name, host, port, account, password and nickname, as many as
// given. The given values are checked and the missing ones asked for.
void server_add_with(config& conf, const std::vector<std::string>& params)
{
    // The server is built apart from the configuration and joins it only through Server_add, so
    // stopping at the prompt adds nothing.
    auto s = std::make_shared<tt_server>();
    s->Config_set(&conf);
    using setter = void (*)(tt_server&, const std::string&);
    // Parameter i goes to fields[i], so the order of this table is the order in which arguments
    // are typed: "home example.org 10333" fills the display name, the host and the TCP port.
    static constexpr setter fields[] = {
        [](tt_server& srv, const std::string& v) { srv.DisplayName_set(v); },
        [](tt_server& srv, const std::string& v) { srv.Host_set(v); },
        [](tt_server& srv, const std::string& v) { srv.Tcpport_set(v); },
        [](tt_server& srv, const std::string& v) { srv.AccountName_set(v); },
        [](tt_server& srv, const std::string& v) { srv.AccountPassword_set(v); },
        [](tt_server& srv, const std::string& v) { srv.NickName_set(v); },
    };
    // Both limits are needed: with fewer than six parameters the later setters aren't called, and
    // a seventh would index past the table, so extra ones are ignored.
    for (size_t i = 0; i < params.size() && i < std::size(fields); ++i)
        fields[i](*s, params[i]);
    if (Server_modify_prompt(s, false))
        return;
    if (!conf.Server_add(s)) {
        console_write("Failed to add server.");
        return;
    }
    console_write("Server added.");
    s->Startup(s->AutoConnectOnStart_read());
}

// Removes one server after showing its details and asking for confirmation. A null s means that
// none was named and opens the menu; if that gives null too, nothing is removed.
void server_delete(config& conf, server_ptr s)
{
    if (!s)
        s = server_menu(conf.Servers_read());
    if (!s)
        return;
    console_write("This server has the following information.\r\n" + s->Info_str());
    confirm_result q = console_read_confirm("Is this the server you wish to remove?\r\n");
    if (q.aborted)
        return;
    if (!q.answer) {
        console_write("Aborted.");
        return;
    }
    conf.Server_remove(s); // a failed save is reported by the save itself
    console_write("Server removed.");
}

// Modifies one server or all of them. A server or "all" from the command line skips the first
// question; with neither, the answer decides between all servers and a menu.
void server_change(config& conf, server_ptr s, bool all)
{
    if (!s && !all) {
        confirm_result q = console_read_confirm("Do you wish to modify configuration values for all servers?\r\n");
        if (q.aborted)
            return;
        all = q.answer;
        // If the menu returns null, both branches below are passed over and the command ends
        // without writing the configuration.
        if (!all)
            s = server_menu(conf.Servers_read());
    }
    if (all) {
        confirm_result q = console_read_confirm(
            "WARNING: modifying all servers configuration values will change the selected value to the setting you "
            "specify for all available servers. Are you sure this is what you want to do?\r\n");
        if (q.aborted)
            return;
        if (!q.answer) {
            console_write("Aborted.");
            return;
        }
        if (servers_modify_menu_prompt(conf))
            return;
    } else if (s) {
        console_write("This server has the following information.\r\n" + s->Info_str());
        confirm_result q = console_read_confirm("Is this the server you wish to modify?\r\n");
        if (q.aborted)
            return;
        if (!q.answer) {
            console_write("Aborted.");
            return;
        }
        if (server_modify_menu_prompt(s))
            return;
    } else {
        return;
    }
    // Reached only after one of the two modify menus has returned false. An abort, a refusal or a
    // missing choice returns earlier, without this write.
    conf.Write();
    console_write("Command complete.");
}

} // namespace

void cmd_config(const std::string& param)
{
    if (!c)
        return;
    config& conf = *c;
    if (param.empty()) {
        if (!NickName_prompt(conf) && !DisplayTimestamp_prompt(conf) && !Defaults_prompt(conf))
            console_write("Command complete.");
        return;
    }
    std::string typed, value;
    split_first(param, typed, value);
    const std::string option = str_lower(typed);
    if (option.empty()) {
        console_write("Error: empty option value unsupported.");
        console_write(commands.HelpText("config"));
    } else if (option == "default" || option == "defaults") {
        if (!conf_modify_menu_prompt(conf))
            console_write("Command complete.");
    } else if (option == "timestamp" || option == "timestamps") {
        config_timestamp(conf, value);
    } else if (option == "progress") {
        config_progress(conf, value);
    } else if (option == "nick" || option == "nickname") {
        config_nick(conf, value);
    } else {
        console_write("Unrecognized option: " + typed);
        console_write(commands.HelpText("config"));
    }
}

void cmd_server(const std::string& param)
{
    if (!c)
        return;
    config& conf = *c;
    std::string sub, rest;
    split_first(param, sub, rest);
    sub = str_lower(sub);
    std::vector<std::string> params;
    // Only adding takes several parameters, so only here is the text split with quotes. Clearing
    // rest keeps the lookup below from searching for the new server's parameters as an existing
    // name.
    if ((sub == "add" || sub == "create") && param.find(' ') != std::string::npos) {
        params = stringSeperateParam(rest, " ", "\"");
        rest.clear();
    }
    if (sub.empty()) {
        std::vector<std::string> items;
        // The first word is empty when nothing was typed or the text begins with a space. In the
        // second case rest can name an existing server, and adding is then not offered.
        if (rest.empty())
            items.emplace_back("Add a server");
        items.emplace_back("Modify one server or configuration options for all servers");
        items.emplace_back("Remove server");
        menu_result m = console_read_menu("Please select from the available options.\r\n", items);
        if (m.aborted)
            return;
        // The lower-cased first word of the chosen item becomes the subcommand: "Remove server"
        // gives "remove". Rewording an item must therefore keep a first word that the branches
        // below accept. Taking the word from items also keeps the index right when the first item
        // is left out.
        std::string ignored;
        split_first(str_lower(items.at(static_cast<size_t>(m.index))), sub, ignored);
    }
    server_ptr chosen;
    // The whole rest is one name, so spaces in it need no quotes. Only the exact lower-case "all"
    // skips the lookup; "ALL" is searched for as a server name.
    if (!rest.empty() && rest != "all") {
        auto found = conf.Server_find_name(rest);
        if (found.empty()) {
            console_write("The server " + rest + " doesn't exist.");
            return;
        }
        chosen = found.front();
    }
    if (sub == "add" || sub == "create") {
        // A bare "server add" leaves params empty, as does one followed only by spaces, and both
        // go to the full prompt.
        if (!params.empty()) {
            server_add_with(conf, params);
        } else if (!Server_add_prompt(conf)) {
            console_write("Server added.");
        }
    } else if (sub == "del" || sub == "delete" || sub == "remove") {
        server_delete(conf, chosen);
    } else if (sub == "change" || sub == "modify" || sub == "mod") {
        server_change(conf, chosen, rest == "all");
    } else {
        console_write("Unrecognized parameter: " + sub);
        console_write(commands.HelpText("server"));
    }
}
