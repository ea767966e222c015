// SPDX-License-Identifier: GPL-3.0-or-later
// Reports of a server: log files byte for byte, account-log names, and the console's markers.
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "server/recording_console.h"
#include "server/server_fixture.h"
#include "support/process.h"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

mode_t mode_of(const fs::path& p)
{
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

const std::string ts1 = "2017-01-05  14:03:09 (+0100 CET)";
const std::string ts2 = "2017-01-05  14:03:10 (+0100 CET)";

struct logs : testing::Test {
    temp_dir dir;
    fake_owner owner;
    recording_console con;
    std::shared_ptr<tt_server> s;
    fs::path home;

    void SetUp() override
    {
        umask(022);
        owner.wd = dir.path();
        server_settings st;
        st.DisplayName = "Home";
        st.LogEvents = true;
        st.LogEventsAccount = true;
        s = make_server(st, &owner);
        home = fs::path(dir.path()) / "logs" / "Home";
    }
};

} // namespace

TEST_F(logs, ServerLogEntriesByteForByte)
{
    s->Log_write("\r\n\nfirst\r\nline two\r\n\r\n", false); // line ends at both ends go, inner ones stay
    s->Log_write("second", true);
    owner.timestamp_set(ts2);
    s->Log_write("third", false);
    const std::string want = ts1 + "\r\nfirst\r\nline two\r\n\r\nsecond\r\n\r\n" + ts2 + "\r\nthird\r\n\r\n";
    EXPECT_EQ(read_file(home / "server.log"), want);
    EXPECT_EQ(mode_of(home / "server.log"), 0644u);
    EXPECT_EQ(mode_of(home), 0755u);
    EXPECT_EQ(mode_of(home.parent_path()), 0755u);

    // A new connection starts with a timestamp line again, even within the same second.
    s->init_vars();
    s->Log_write("fourth", false);
    EXPECT_EQ(read_file(home / "server.log"), want + ts2 + "\r\nfourth\r\n\r\n");

    // Without LogEvents nothing is written.
    s->LogEvents_set(false);
    EXPECT_FALSE(s->Log_write_main("fifth"));
    EXPECT_EQ(read_file(home / "server.log"), want + ts2 + "\r\nfourth\r\n\r\n");
}

TEST_F(logs, AccountLogsTakeTheNamedAccountOnce)
{
    s->Log_username_set("alice");
    s->Log_write_files("one");
    s->Log_write_files("not for alice"); // the target was used up
    s->Log_username_set("alice");
    s->Log_write_files("two");
    s->Log_username_set("bob");
    s->Log_write_files("three");
    EXPECT_EQ(read_file(home / "account_logs" / "alice.log"), ts1 + "\r\none\r\n\r\ntwo\r\n\r\n");
    EXPECT_EQ(read_file(home / "account_logs" / "bob.log"), ts1 + "\r\nthree\r\n\r\n");
    EXPECT_EQ(read_file(home / "server.log"),
              ts1 + "\r\none\r\n\r\nnot for alice\r\n\r\ntwo\r\n\r\nthree\r\n\r\n");

    // Account logs only come with the server log; the target then stays for later.
    s->LogEvents_set(false);
    s->Log_username_set("carol");
    s->Log_write_files("four");
    EXPECT_FALSE(fs::exists(home / "account_logs" / "carol.log"));
    EXPECT_EQ(s->Log_username_read(), "carol");
    // An empty user name writes no account log.
    s->LogEvents_set(true);
    s->Log_username_set("");
    EXPECT_FALSE(s->Log_write_account("five"));
}

TEST_F(logs, AccountLogNamesStayInsideTheirFolder)
{
    const struct {
        std::string user, file;
    } cases[] = {
        {"..", "%2E%2E.log"},
        {".", "%2E.log"},
        {"../../escape", "..%2F..%2Fescape.log"},
        {"/etc/passwd", "%2Fetc%2Fpasswd.log"},
        {std::string("nul\0byte", 8), "nul%00byte.log"},
        {"50%2F", "50%252F.log"}, // stays apart from the name "50/"
        {"50/", "50%2F.log"},
        {"...", "....log"},
        {"Zoë", "Zoë.log"},
    };
    for (const auto& c : cases) {
        s->Log_username_set(c.user);
        EXPECT_TRUE(s->Log_write_account("hello")) << c.file;
        EXPECT_EQ(read_file(home / "account_logs" / c.file), ts1 + "\r\nhello\r\n\r\n") << c.file;
    }
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        if (e.is_regular_file()) {
            ++files;
            EXPECT_EQ(e.path().parent_path(), home / "account_logs") << e.path();
        }
    }
    EXPECT_EQ(files, std::size(cases));
}

TEST_F(logs, UnwritableLogIsReportedOnTheConsoleOnly)
{
    std::ofstream(dir.path() + "/logs") << "a file in the folder's place";
    owner.active = s;
    s->Log_write("the report", false);
    auto shown = con.messages();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].starts_with("[Home]: Error writing to server log.\r\nmkdir " + dir.path() + "/logs"))
        << shown[0];
    EXPECT_NE(shown[0].find("Not a directory"), std::string::npos) << shown[0];
    EXPECT_EQ(shown[1], "the report");
    EXPECT_EQ(read_file(dir.path() + "/logs"), "a file in the folder's place");
}

TEST_F(logs, BufferedLinesBecomeOneReport)
{
    s->LogEvents_set(false);
    owner.active = s;
    s->Log("a");
    s->Log("");
    s->Log("b");
    s->Log_send();
    s->Log_send(); // sending does not empty the buffer
    s->Log_reset();
    s->Log_send();
    EXPECT_EQ(con.messages(), (std::vector<std::string>{"[Home]: a\r\nb", "a\r\nb"}));
}

TEST_F(logs, ConsoleMarkers)
{
    server_settings st;
    st.DisplayName = "Other";
    auto other = make_server(st, &owner);
    owner.active = s;
    owner.display_timestamp = true;
    s->LogEvents_set(false);
    s->BeepOnCriticalEvents_set(true);

    struct step {
        std::shared_ptr<tt_server> srv;
        std::string text;
        bool critical;
        std::string shown; // empty: nothing is shown
    };
    auto run = [&](const std::vector<step>& steps) {
        for (const auto& st : steps) {
            con.clear();
            st.srv->Log_write(st.text, st.critical);
            auto m = con.messages();
            if (st.shown.empty())
                EXPECT_TRUE(m.empty()) << st.text;
            else
                EXPECT_EQ(m, std::vector<std::string>{st.shown}) << st.text;
        }
    };
    run({
        {s, "one", false, ts1 + "\r\n[Home]: one"},
        {s, "two", false, "two"},                   // same second, same server: no markers
        {s, "three", true, "\athree"},              // a beep before a critical report
        {other, "hidden", false, ""},               // not active, DisplayEvents off
        {other, "four", true, "[Other]: four"},     // critical: always shown; no beep set here
        {s, "five", false, "[Home]: five"},         // back to the first server
        {s, "bell \a and \x1b[2J", false, "bell \\x07 and \\x1b[2J"}, // server text never drives the terminal
    });
    owner.timestamp_set(ts2);
    s->Cmdid_set(3); // a command's reply is in progress: only critical reports
    run({
        {s, "six", false, ""},
        {s, "seven", true, ts2 + "\r\n\aseven"},
    });
    s->Cmdid_set(0);
    other->DisplayEvents_set(true);
    owner.display_timestamp = false;
    owner.timestamp_set("2017-01-05  14:03:11 (+0100 CET)");
    run({
        {other, "eight", false, "[Other]: eight"},
    });
    EXPECT_EQ(owner.Timestamp_console_read(), ts2 + "\r\n") << "left alone while timestamps are off";
}
