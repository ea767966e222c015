// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/tt_server.h"

#include <atomic>

#include "protocol/flags.h"
#include "util/text.h"

namespace {

// Counts the changes of every server's report view, so that a thread's copy is known stale.
std::atomic<std::uint64_t> view_gen{1};

} // namespace

// The release pairs with the acquire in report_view_read. One count serves all servers, so a
// change to one also makes threads reread the view of another.
void tt_server::view_changed() { view_gen.fetch_add(1, std::memory_order_release); }

const tt_server::report_view& tt_server::report_view_read()
{
    // A thread keeps one copy, for the server it asked about last; alternating between two servers
    // reads under the lock each time. t_gen starts at 0 and the count at 1, so the first call
    // always reads.
    thread_local const tt_server* t_server = nullptr;
    thread_local std::uint64_t t_gen = 0;
    thread_local report_view t_view;
    // Must be loaded before the view is copied. If 7 is loaded and a change makes it 8 before the
    // copy, the new data is merely labelled 7 and read once more; the other order could label old
    // data 8.
    const std::uint64_t gen = view_gen.load(std::memory_order_acquire);
    if (t_server != this || t_gen != gen) {
        // A change after the count was read makes the next look read again.
        std::lock_guard lock(m_);
        t_view = report_view_locked();
        t_server = this;
        t_gen = gen;
    }
    return t_view;
}

server_owner* tt_server::Config()
{
    std::lock_guard lock(m_);
    return config_;
}

void tt_server::Config_set(server_owner* owner)
{
    std::lock_guard lock(m_);
    config_ = owner;
    view_changed();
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
        view_changed();
        // Copied out because config_ may only be read under the lock, while the calls to the owner
        // come after its release.
        owner = config_;
    }
    // Our lock is released: the configuration's lock must never be taken while holding it.
    if (!owner)
        return;
    // The object is the same and only its name changed, so the owner is handed it again.
    std::shared_ptr<tt_server> active = owner->Server_active_read();
    if (active.get() == this)
        owner->Server_active_set(active);
}

void tt_server::conn_setting_set(std::string server_settings::*field, const std::string& value)
{
    std::lock_guard lock(m_);
    // Storing the same value again keeps the known addresses. The report view holds neither host
    // nor port, so it stays valid here.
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
    // "[2001:db8::1]" becomes "2001:db8::1". The view points into ip_, so the returned copy has to
    // be made before the lock is released.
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
    // One shared bit is enough: asking for 6 with rights 2 passes, as 6 & 2 is 2. Asking for 0
    // passes only if our rights are 0 as well; with rights 5 it fails.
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
