// SPDX-License-Identifier: GPL-3.0-or-later
// Automatic subscriptions and automatic moving of users.
#include "server/tt_server.h"

void tt_server::AutoMove_config() {}

bool tt_server::AutoMove_enabled() { return false; }

void tt_server::AutoMove_clear() {}

void tt_server::automove(const std::shared_ptr<tt_user>&) {}

bool tt_server::autosubscribe(const std::shared_ptr<tt_user>&) { return false; }
