// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/process.h"
#include "util/timestamp.h"

TEST(Files, WriteAppendsCreatesFoldersAndRefusesNothing)
{
    umask(022);
    temp_dir dir;
    const std::string f = dir.path() + "/a/b/c.log";
    EXPECT_EQ(file_write(f, ""), "Empty data.");
    EXPECT_FALSE(std::filesystem::exists(f));
    EXPECT_EQ(file_write(f, "one\r\n"), "");
    EXPECT_EQ(file_write(f, std::string("t\0o\r\n", 5)), "");
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), std::string("one\r\nt\0o\r\n", 10));
    struct stat st {};
    stat(f.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    stat((dir.path() + "/a/b").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(dir_create(""), "");
    EXPECT_EQ(dir_create("x"), "");
    EXPECT_EQ(dir_create(dir.path() + "/a"), "");
    EXPECT_NE(dir_create(f + "/d").find("Not a directory"), std::string::npos);
    EXPECT_NE(file_write(dir.path() + "/a", "x").find("Is a directory"), std::string::npos);
}

TEST(Files, TimestampHasOffsetAndZone)
{
    const std::time_t t = 1483621389; // 2017-01-05 13:03:09 UTC
    const struct {
        const char* tz;
        const char* want;
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2017-01-05  14:03:09 (+0100 CET)"},
        {"UTC0", "2017-01-05  13:03:09 (+0000 UTC)"},
        {"<+0530>-5:30", "2017-01-05  18:33:09 (+0530 +0530)"}, // no abbreviation: the offset again
        {"<-03>3", "2017-01-05  10:03:09 (-0300 -0300)"},
    };
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        EXPECT_EQ(log_timestamp(t), c.want) << c.tz;
    }
    unsetenv("TZ");
    tzset();
}
