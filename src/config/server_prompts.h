// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/config.h"

// The guided questions for one server's settings. Each returns true when the operator aborted;
// answers given before the abort stay stored. With `changeprompt` false (a server being created),
// values already present are kept without a question and the defaults may be copied; with it
// true each present value is shown with the question whether to change it.

// Asks for every setting of a new server and adds it to `conf` (nothing is added on abort).
bool Server_add_prompt(config& conf);
// Runs every question below in turn, then asks whether the result is correct; no runs them again
// as change questions.
bool Server_modify_prompt(const server_ptr& s, bool changeprompt);

// The display name, unique ignoring letter case.
bool Server_prompt_displayname(const server_ptr& s, bool changeprompt);
// Host and port; a change is looked up and test-connected, and a location that another server
// already uses is refused. A server that takes the connection but sends no welcome may be made
// encrypted, and a certificate that does not verify may be trusted, when the operator says so.
bool Server_prompt_conn_info(const server_ptr& s, bool changeprompt);

struct prompt_change {
    bool changed = false;
    bool aborted = false;
};
prompt_change Server_prompt_host(const server_ptr& s, bool changeprompt);
prompt_change Server_prompt_port(const server_ptr& s, bool changeprompt);

// The account name and password; the password is read without echo and never shown.
bool Server_prompt_account_info(const server_ptr& s, bool changeprompt);

// Copied from the defaults for a new server when the configuration says so, asked otherwise.
// The channel to join at every login and its password (asked without echo); only with
// `changeprompt`, so a new server is set up as before.
bool Server_prompt_joinchannel(const server_ptr& s, bool changeprompt);
bool Server_prompt_autoconnect_info(const server_ptr& s, bool changeprompt);
bool Server_prompt_events_info(const server_ptr& s, bool changeprompt);
bool Server_prompt_log_info(const server_ptr& s, bool changeprompt);
// The yes/no questions behind them.
bool Server_prompt_autoconnect_info_prompts(const server_ptr& s);
bool Server_prompt_events_info_prompts(const server_ptr& s);
bool Server_prompt_log_info_prompts(const server_ptr& s);

// Whether `port` is a decimal number from 1 to 65535 (leading zeros allowed).
bool port_valid(std::string_view port);
