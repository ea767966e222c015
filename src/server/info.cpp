// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/tt_server.h"

namespace {

// Stands for any stored password, whatever its length.
constexpr const char* password_mask = "********";

void line(std::string& out, const char* label, const std::string& value)
{
    out += label;
    out += value;
    out += "\r\n";
}

const char* yes_no(bool b) { return b ? "yes" : "no"; }

} // namespace

// Picks the first name that isn't empty: the server's own nickname, the global one if its use is
// enabled, then the account name. With no nickname, an empty global one and account "bot1", the
// result is "bot1". It is empty only when the account name is empty too.
std::string tt_server::NickName_in_use()
{
    std::string nick = NickName_read();
    if (nick.empty() && UseGlobalNickName_read()) {
        // Asked without our lock held: the configuration's lock comes first.
        if (server_owner* owner = Config())
            nick = owner->NickName_read();
    }
    return nick.empty() ? AccountName_read() : nick;
}

// Builds the settings listing, leaving out optional entries that are empty. Passwords show only as
// the fixed mask, so neither their text nor their length gets out. It calls NickName_in_use, so
// the caller must not hold this server's lock.
std::string tt_server::Info_str()
{
    std::string out;
    line(out, "Name: ", DisplayName_read());
    line(out, "Host: ", Host_read());
    line(out, "TCP port: ", Tcpport_read());
    if (Encrypted_read()) {
        line(out, "Connection: ", "encrypted (TLS)");
        std::string fp = Fingerprint_read();
        if (!fp.empty())
            line(out, "Trusted certificate fingerprint: ", fp);
    }
    // This is the name after the fallbacks, so a server without any nickname shows its account
    // name here and again as the username.
    std::string nick = NickName_in_use();
    if (!nick.empty())
        line(out, "Nickname: ", nick);
    std::string account = AccountName_read();
    if (!account.empty())
        line(out, "Username: ", account);
    if (!AccountPassword_read().empty())
        line(out, "Password: ", password_mask);
    // The channel password is mentioned only together with a channel; one stored without a channel
    // is not listed.
    if (std::string join = JoinChannel_read(); !join.empty()) {
        line(out, "Channel to join at login: ", join);
        if (!JoinChannelPassword_read().empty())
            line(out, "Channel password: ", password_mask);
    }
    line(out, "Automatically connect on start: ", yes_no(AutoConnectOnStart_read()));
    line(out, "Automatically reconnect on disconnect: ", yes_no(AutoConnectOnDisconnect_read()));
    line(out, "Automatically reconnect when kicked: ", yes_no(AutoConnectOnKick_read()));
    std::string subs = AutoSubscriptions_read_str();
    if (!subs.empty())
        line(out, "Current automatic local subscriptions: ", subs);
    line(out, "Display extended connection info: ", yes_no(DisplayExtendedConnInfo_read()));
    line(out, "Display status updates: ", yes_no(DisplayStatusUpdates_read()));
    line(out, "Display subscription updates: ", yes_no(DisplaySubscriptionUpdates_read()));
    line(out, "Display server events if inactive: ", yes_no(DisplayEvents_read()));
    line(out, "Beep on critical server events: ", yes_no(BeepOnCriticalEvents_read()));
    // Read once, so that the two lines agree. The per-account setting is left out when logging is
    // off, since Log_write_account writes nothing unless both are on.
    bool log = LogEvents_read();
    line(out, "Log server events: ", yes_no(log));
    if (log)
        line(out, "Log events per user account: ", yes_no(LogEventsAccount_read()));
    return out;
}
