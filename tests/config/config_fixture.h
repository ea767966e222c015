// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "config/config.h"

namespace cfgtest {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end of the test.
struct temp_dir {
    fs::path path;
    temp_dir()
    {
        std::string tmpl = (fs::temp_directory_path() / "corvanis-cfg-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        path = fs::canonical(tmpl);
    }
    ~temp_dir()
    {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

inline std::string read_file(const std::string& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string& p, const std::string& data)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

inline std::string golden_path() { return (fs::path(__FILE__).parent_path() / "data" / "golden.xml").string(); }

// Runs a test inside its own folder, with the program's globals reset before and after.
class in_temp_dir : public ::testing::Test {
protected:
    void SetUp() override
    {
        old_cwd_ = fs::current_path();
        fs::current_path(dir.path);
        c.reset();
        wd.clear();
    }
    void TearDown() override
    {
        c.reset();
        wd.clear();
        fs::current_path(old_cwd_);
    }

    temp_dir dir;

private:
    fs::path old_cwd_;
};

// A configuration file with the given servers' XML inside "servers" and `head` before "defaults".
inline std::string config_xml(const std::string& servers, const std::string& head = "")
{
    return "<config>" + head + "<servers>" + servers + "</servers></config>";
}

inline std::string server_xml(const std::string& name, const std::string& host, const std::string& port,
                              const std::string& extra = "")
{
    return "<server><name>" + name + "</name><host>" + host + "</host><port>" + port + "</port>" + extra +
           "</server>";
}

} // namespace cfgtest
