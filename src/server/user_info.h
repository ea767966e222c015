// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "model/limits.h"
#include "model/user.h"
#include "protocol/codec.h"

// The fields of a user in a "loggedin" or "adduser" line; what is missing reads as empty or 0.
inline tt_user_info user_info_of(const tt_params& p)
{
    tt_user_info info;
    info.nickname = field_cut(p.text("nickname"));
    info.username = field_cut(p.text("username"));
    info.ip = field_cut(p.text("ipaddr"));
    info.version = field_cut(p.text("version"));
    info.clientname = field_cut(p.text("clientname"));
    info.statusmsg = field_cut(p.text("statusmsg"));
    info.usertype = teamtalk_param_int(p, "usertype").first;
    info.subscriptions_local = teamtalk_param_int(p, "sublocal").first;
    info.subscriptions_remote = teamtalk_param_int(p, "subpeer").first;
    info.statusmode = teamtalk_param_int(p, "statusmode").first;
    return info;
}
