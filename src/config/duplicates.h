// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <vector>

#include "config/config.h"

// The interactive removal of duplicate servers at start-up. Each returns true when the operator
// aborted.

// Two or more servers whose display names are equal ignoring letter case: one is renamed or removed.
bool Duplicate_servers_by_name(config& conf, const std::vector<server_ptr>& servers);
// Two or more servers that share resolved address and port: one is kept, the others removed.
bool Duplicate_servers_by_info(config& conf, const std::vector<server_ptr>& servers);

// The first server in list order that shares its name (ignoring letter case), or its resolved
// address and port, with another, together with all that share it, in list order; empty when
// there is none. The same answer as asking Server_find_name or Server_find_info for each server in
// turn, in linear time.
std::vector<server_ptr> first_duplicates_by_name(config& conf);
std::vector<server_ptr> first_duplicates_by_info(config& conf);
