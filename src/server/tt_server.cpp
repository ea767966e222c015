// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/tt_server.h"

#include "protocol/flags.h"
#include "util/text.h"

server_owner* tt_server::Config()
{
    std::lock_guard lock(m_);
    return config_;
}

void tt_server::Config_set(server_owner* owner)
{
    std::lock_guard lock(m_);
    config_ = owner;
}

server_settings tt_server::Settings_read()
{
    std::lock_guard lock(m_);
    return s_;
}

void tt_server::DisplayName_set(const std::string& name)
{
    if (name.empty())
        return;
    server_owner* owner = nullptr;
    {
        std::lock_guard lock(m_);
        if (str_lower(name) == str_lower(s_.DisplayName))
            return;
        s_.DisplayName = name;
        owner = config_;
    }
    // Our lock is released: the configuration's lock must never be taken while holding it.
    if (!owner)
        return;
    std::shared_ptr<tt_server> active = owner->Server_active_read();
    if (active.get() == this)
        owner->Server_active_set(active);
}

void tt_server::conn_setting_set(std::string server_settings::*field, const std::string& value)
{
    std::lock_guard lock(m_);
    if (s_.*field == value)
        return;
    s_.*field = value;
    ip_.clear();
    address_.clear();
}

void tt_server::Host_set(const std::string& host) { conn_setting_set(&server_settings::Host, host); }

void tt_server::Tcpport_set(const std::string& port) { conn_setting_set(&server_settings::Tcpport, port); }

std::string tt_server::AutoSubscriptions_read_str()
{
    return teamtalk_flags_subscriptions_str(AutoSubscriptions_read());
}

std::string tt_server::Ip_read()
{
    std::lock_guard lock(m_);
    std::string_view ip = ip_;
    if (ip.starts_with('['))
        ip.remove_prefix(1);
    if (ip.ends_with(']'))
        ip.remove_suffix(1);
    return std::string(ip);
}

bool tt_server::User_rights_check(std::int64_t rights)
{
    std::lock_guard lock(m_);
    if (user_type_ == 2)
        return true;
    if ((rights != 0 || user_rights_ != 0) && (rights & user_rights_) == 0)
        return false;
    return true;
}

std::int64_t tt_server::Cmdid_add()
{
    std::lock_guard lock(m_);
    return ++cmdid_add_;
}

void tt_server::Reconnect_backoff_set(reconnect_backoff b)
{
    std::lock_guard lock(m_);
    backoff_ = b;
}
