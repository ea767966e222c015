// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <string>

class tt_server;

// What a server needs of the configuration that lists it. The configuration implements it; the
// server layer sees only this, so it never depends on the configuration code.
// Callers never hold a server's lock while they call these: the configuration's lock comes first.
class server_owner {
public:
    virtual std::shared_ptr<tt_server> Server_active_read() = 0;
    // Makes `s` the active server (none when null) and saves; false when the save failed.
    virtual bool Server_active_set(std::shared_ptr<tt_server> s) = 0;
    // The global nickname.
    virtual std::string NickName_read() = 0;

protected:
    ~server_owner() = default;
};
