// SPDX-License-Identifier: GPL-3.0-or-later
// Automatic subscriptions and automatic moving of users.
#include "server/tt_server.h"

void tt_server::AutoMove_config()
{
    std::lock_guard lock(m_);
    if (autoMoveFrom_ == 0)
        autoMoveFrom_ = s_.AutoMoveFrom;
    if (autoMoveTo_ == 0)
        autoMoveTo_ = s_.AutoMoveTo;
}

bool tt_server::AutoMove_enabled()
{
    AutoMove_config();
    if (AutoMoveTo_read() != 0)
        return true;
    if (AutoMoveFrom_read() != 0) {
        Log_write("Incorrect automove settings found. Disabling automatic user moving.", true);
        AutoMove_clear();
    }
    return false;
}

void tt_server::AutoMove_clear()
{
    std::lock_guard lock(m_);
    autoMoveFrom_ = 0;
    autoMoveTo_ = 0;
    s_.AutoMoveFrom = 0;
    s_.AutoMoveTo = 0;
}

void tt_server::automove(const std::shared_ptr<tt_user>&) {}

bool tt_server::autosubscribe(const std::shared_ptr<tt_user>&) { return false; }
