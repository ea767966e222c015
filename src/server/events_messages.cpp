// SPDX-License-Identifier: GPL-3.0-or-later
// Delivered text messages; Message_info decides what is shown and logged.
#include "model/limits.h"
#include "protocol/codec.h"
#include "server/tt_server.h"

bool tt_server::on_messagedeliver(const tt_params& p)
{
    auto id = [&p](std::string_view key) { return teamtalk_param_int(p, key).first; };
    Message_info(id("type"), User_find_id(id("srcuserid")), User_find_id(id("destuserid")),
                 Channel_find_id(id("chanid")), field_cut(p.text("content")));
    return true;
}
