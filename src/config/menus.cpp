// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/menus.h"

#include <functional>
#include <string>
#include <vector>

#include "config/config_prompts.h"
#include "config/prompts.h"
#include "config/server_prompts.h"
#include "console/console.h"
#include "console/questions.h"

namespace {

// Offers menus of options and runs the prompt behind the chosen one. Each menu is a list of texts
// paired with callables; one shared runner shows the texts, calls the entry at the returned index
// and passes its result on. A menu is shown once per call, so a caller that wants it to reappear
// must call again, guided by the bool result.
constexpr const char* menu_title = "Please select the options you wish to modify.\r\n";

struct menu_item {
    const char* text;
    std::function<bool()> run;
};

// The texts are copied in the order of the items, so the menu's index fits both lists. An abort
// runs nothing and gives true; otherwise the result is the chosen prompt's own.
bool run_menu(const std::vector<menu_item>& items)
{
    std::vector<std::string> texts;
    texts.reserve(items.size());
    for (const auto& i : items)
        texts.emplace_back(i.text);
    menu_result m = console_read_menu(menu_title, texts);
    if (m.aborted)
        return true;
    // at() throws std::out_of_range for an index outside the list instead of calling through a bad
    // entry.
    return items.at(static_cast<size_t>(m.index)).run();
}

} // namespace

bool server_modify_menu_prompt(const server_ptr& server)
{
    if (!server)
        return true;
    // Turns a server prompt into a callable without arguments. `server` is captured by reference,
    // which holds because the callables are used only during the run_menu call below; `prompt`
    // must be copied, as it is gone once the outer lambda returns.
    auto change = [&server](bool (*prompt)(const server_ptr&, bool)) {
        return [&server, prompt] { return prompt(server, true); };
    };
    return run_menu({
        {"All server options.", change(Server_modify_prompt)},
        {"Display name.", change(Server_prompt_displayname)},
        {"Connection information.", change(Server_prompt_conn_info)},
        {"Account information.", change(Server_prompt_account_info)},
        {"Nickname.", change(Server_prompt_nickname)},
        {"Autoconnect information.", change(Server_prompt_autoconnect_info)},
        {"Automatic subscriptions information.", change(Server_prompt_autosubscriptions)},
        {"Displayed events information.", change(Server_prompt_events_info)},
        {"Log information.", change(Server_prompt_log_info)},
        {"Channel to join at login.", change(Server_prompt_joinchannel)},
        {"Done.",
         [] {
             console_write("Command complete.");
             // Done gives true here, the same result as an abort or a missing server, whereas Done
             // in the menu for all servers gives false.
             return true;
         }},
    });
}

// An empty server list ends with true before any menu is shown, because each setting offered would
// have no server to act on.
bool servers_modify_menu_prompt(config& conf)
{
    if (conf.Servers_read().empty()) {
        console_write("No servers are available to modify configuration options for. Aborted.");
        return true;
    }
    auto all = [&conf](bool (*prompt)(config&)) { return [&conf, prompt] { return prompt(conf); }; };
    return run_menu({
        {"Autoconnect on program start", all(Servers_AutoConnectOnStart_prompt)},
        {"Reconnect on connection loss", all(Servers_AutoConnectOnDisconnect_prompt)},
        {"Reconnect if kicked", all(Servers_AutoConnectOnKick_prompt)},
        {"Set automatic user subscriptions", all(Servers_AutoSubscriptions_prompt)},
        {"Display server events", all(Servers_DisplayEvents_prompt)},
        {"Display extended connection information", all(Servers_DisplayExtendedConnInfo_prompt)},
        {"Display status updates", all(Servers_DisplayStatusUpdates_prompt)},
        {"Display subscription updates", all(Servers_DisplaySubscriptionUpdates_prompt)},
        {"Beep on critical events", all(Servers_BeepOnCriticalEvents_prompt)},
        {"Logging information", all(Servers_LogInfo_prompt)},
        {"Use global nickname", all(Servers_UseGlobalNickName_prompt)},
        {"Done.", [] { return false; }},
    });
}

// Has no Done entry: the menu is left by choosing a prompt or by aborting.
bool conf_modify_menu_prompt(config& conf)
{
    auto run = [&conf](bool (*prompt)(config&)) { return [&conf, prompt] { return prompt(conf); }; };
    return run_menu({
        {"All default options.", run(Defaults_prompt)},
        {"Autoconnect information.", run(AutoConnectInfo_prompt)},
        {"Autosubscriptions.", run(AutoSubscriptions_prompt)},
        {"Displayed information.", run(EventsInfo_prompt)},
        {"Log information.", run(LogInfo_prompt)},
        {"Use defaults on server creation.", run(UseDefaults_prompt)},
    });
}
