// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/process.h"
#include "util/timestamp.h"

// Exercises the helpers behind the log files: appending to a file, turning a name into a file
// name, stamping the time and finding the umask. file_write and dir_create return an error text,
// and an empty string means success. Tests that touch the disk work in a temp_dir, while umask and
// TZ belong to the whole process and affect whatever runs after a change.
TEST(Files, WriteAppendsCreatesFoldersAndRefusesNothing)
{
    // This mask alone would allow 0644 files and 0755 folders, so the 0600 and 0700 found below
    // must come from the helpers.
    umask(022);
    temp_dir dir;
    const std::string f = dir.path() + "/a/b/c.log";
    EXPECT_EQ(file_write(f, ""), "Empty data.");
    EXPECT_FALSE(std::filesystem::exists(f));
    EXPECT_EQ(file_write(f, "one\r\n"), "");
    // The explicit length keeps the NUL; without it the string would end after "t".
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
    // `f` is a regular file by now, so no folder can be made beneath it.
    EXPECT_NE(dir_create(f + "/d").find("Not a directory"), std::string::npos);
    EXPECT_NE(file_write(dir.path() + "/a", "x").find("Is a directory"), std::string::npos);
}

TEST(Files, LinkInTheFilesPlaceIsRefusedNotFollowed)
{
    temp_dir dir;
    const std::string target = dir.path() + "/elsewhere";
    std::ofstream(target) << "kept";
    const std::string link = dir.path() + "/server.log";
    // The link points to an existing file, so following it would succeed and add to "kept"; the
    // test needs both the error and the unchanged target.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string err = file_write(link, "redirected\r\n");
    EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;
    std::ifstream in(target);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, "kept");
}

TEST(Files, NamesBecomeOneSafeFileName)
{
    using namespace std::string_literals;
    // The names are std::string because one contains a NUL, which the s suffix preserves.
    const struct {
        std::string name, file;
    } cases[] = {
        // Slashes, dots and "%" are seen through the logs' own tests.
        {"nul\0bel\a"s, "nul%00bel%07"},
        {"del\x7f", "del%7F"},
        {"csi\xc2\x9b[2J", "csi%C2%9B[2J"}, // a C1 control, as UTF-8
        {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},  // not a control
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_name_encode(c.name), c.file) << c.name;

    // Long names are cut at a character boundary and keep a mark of the whole name.
    const std::string a300(300, 'a');
    const std::string cut = file_name_encode(a300);
    EXPECT_EQ(cut.size(), file_name_max);
    EXPECT_EQ(cut.substr(0, file_name_max - 17), a300.substr(0, file_name_max - 17));
    // The last 17 bytes of a cut name are the "~" and a 16-byte mark.
    EXPECT_EQ(cut[file_name_max - 17], '~');
    // Both names agree up to the cut, so only the mark can tell them apart.
    EXPECT_NE(file_name_encode(a300 + "b"), cut);
    // A name of exactly the maximum length is not cut and gets no mark.
    EXPECT_EQ(file_name_encode(std::string(file_name_max, 'a')), std::string(file_name_max, 'a'));
    std::string wide;
    for (int i = 0; i < 150; ++i)
        wide += "ë/"; // 2 bytes, then an escape of 3
    // Encoded in full this would be 150 times 5, or 750 bytes, so it has to be cut.
    const std::string w = file_name_encode(wide);
    EXPECT_LE(w.size(), file_name_max);
    const std::string head = w.substr(0, w.find('~'));
    // Neither an escape nor a character is split.
    EXPECT_TRUE(head.ends_with("%2F") || head.ends_with("ë")) << head;
    // Whole pairs take 5 bytes each, so the head's length leaves 0 after "%2F" and 2 after a final
    // "ë"; any other remainder means something was split.
    EXPECT_EQ(head.size() % 5, head.ends_with("ë") ? 2u : 0u) << head;
    temp_dir dir;
    EXPECT_EQ(file_write(dir.path() + "/" + file_name_encode(std::string(5000, 'x')) + ".log", "fits"), "");
}

TEST(Files, TimestampHasOffsetAndZone)
{
    const std::time_t t = 1483621389; // 2017-01-05 13:03:09 UTC
    // In a TZ string the sign counts west of Greenwich, so "CET-1" is an hour ahead and prints
    // +0100. The date is in January, so the summer rule does not apply.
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
        // The C library takes up the changed TZ here.
        tzset();
        EXPECT_EQ(log_timestamp(t), c.want) << c.tz;
    }
    unsetenv("TZ");
    tzset();
}

TEST(Files, UmaskIsReadFromTheStatusText)
{
    // The digits are octal: "0077" is 077, and "0089" is no number at all, so it gives no mask.
    const struct {
        const char* status;
        std::optional<mode_t> mask;
    } cases[] = {
        {"Name:\tcorvanis\nUmask:\t0077\nState:\tR (running)\n", 077},
        {"Name:\tx\nUmask:\t0022", 022},
        {"Umask:\t0002\n", 02},
        {"Name:\tUmask:\t0077\nState:\tR\n", std::nullopt}, // only at the start of a line
        {"Umask:\t\n", std::nullopt},
        {"Umask:\t0089\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& t : cases)
        EXPECT_EQ(umask_from_status(t.status), t.mask) << t.status;
    // Reading it leaves it as it was.
    const mode_t before = ::umask(027);
    EXPECT_EQ(umask_current(), 027);
    // umask returns the mask it replaces, so this call checks that 027 was still set and puts the
    // earlier mask back.
    EXPECT_EQ(::umask(before), 027);
}
