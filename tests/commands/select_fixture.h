// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "config/config_fixture.h"

namespace seltest {

// A configuration in a fresh folder, as the global `c`, with servers added by name.
class with_config : public cfgtest::in_temp_dir {
protected:
    void SetUp() override
    {
        in_temp_dir::SetUp();
        c = std::make_unique<config>("config.xml");
    }

    server_ptr add_server(const std::string& name)
    {
        server_settings st;
        st.DisplayName = name;
        st.Host = "127.0.0.1";
        st.Tcpport = "10333";
        auto s = std::make_shared<tt_server>(st);
        c->Server_add(s);
        return s;
    }
};

} // namespace seltest
