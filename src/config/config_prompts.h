// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/config.h"
#include "console/questions.h"

// The guided questions about the configuration as a whole: the first run, the global nickname,
// the timestamps, the defaults for new servers and the settings of all servers at once. Each
// returns true when the operator aborted; answers given before the abort stay stored. The setters
// of the configuration save the file as each answer is given.

// The first run: the global nickname, timestamps, defaults, then a first server.
bool Init_prompt(config& conf);
// Asks for a first server when none is configured.
bool Init_servers_prompt(config& conf);

bool NickName_prompt(config& conf);
// Whether new servers use the global nickname; only asked while one is set.
bool UseGlobalNickName_prompt(config& conf);
bool DisplayTimestamp_prompt(config& conf);

// The defaults for new servers: every part below in turn.
bool Defaults_prompt(config& conf);
bool AutoConnectInfo_prompt(config& conf);
bool AutoSubscriptions_prompt(config& conf);
bool EventsInfo_prompt(config& conf);
bool LogInfo_prompt(config& conf);
bool UseDefaults_prompt(config& conf);

// Whether a value just given to every server becomes the default too.
confirm_result SetDefaultValue_prompt();
confirm_result SetDefaultValues_prompt();

// One setting for every configured server, then offered as the default. The servers are changed
// before the default question, so aborting that leaves them changed.
bool Servers_AutoConnectOnStart_prompt(config& conf);
bool Servers_AutoConnectOnDisconnect_prompt(config& conf);
bool Servers_AutoConnectOnKick_prompt(config& conf);
bool Servers_DisplayExtendedConnInfo_prompt(config& conf);
bool Servers_DisplayStatusUpdates_prompt(config& conf);
bool Servers_DisplaySubscriptionUpdates_prompt(config& conf);
bool Servers_DisplayEvents_prompt(config& conf);
bool Servers_BeepOnCriticalEvents_prompt(config& conf);
bool Servers_LogInfo_prompt(config& conf);
// Sets every server's automatic subscriptions and can give them to the users present on the
// connected servers, in the background on each server's task threads.
bool Servers_AutoSubscriptions_prompt(config& conf);
// Every server uses the global nickname, or keeps the nickname it has now as its own.
bool Servers_UseGlobalNickName_prompt(config& conf);
