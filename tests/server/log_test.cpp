// SPDX-License-Identifier: GPL-3.0-or-later
// Reports of a server: log files byte for byte, account-log names, and the console's markers.
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "server/recording_console.h"
#include "server/server_fixture.h"
#include "support/process.h"
#include "util/files.h"

namespace fs = std::filesystem;

namespace {

// A missing file gives an empty string, so comparing with a text that is not empty also proves
// that the file exists. Binary mode keeps the \r\n pairs as they were written.
std::string read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The structure starts zeroed and the result of stat is not looked at, so a missing path gives
// mode 0, which fails a comparison with 0600 or 0700.
mode_t mode_of(const fs::path& p)
{
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// Descriptors of this process open on files inside `folder`.
size_t open_fds_under(const fs::path& folder)
{
    size_t n = 0;
    // The iterator has a descriptor of its own in this list, but that one points at the /proc
    // folder and is not counted.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        fs::path target = fs::read_symlink(e.path(), ec);
        // Only files directly in the folder count. The kernel reports resolved paths, so the
        // folder must be given without symbolic links in it for the comparison to match.
        if (!ec && target.parent_path() == folder)
            ++n;
    }
    return n;
}

// The first is the time the fake owner starts with; the second is one second later, the smallest
// step that makes a new timestamp line due.
const std::string ts1 = "2017-01-05  14:03:09 (+0100 CET)";
const std::string ts2 = "2017-01-05  14:03:10 (+0100 CET)";

// The record is never started, so the tests drive its log calls directly. Making it creates no
// folders: the logs folder appears with the first write, which lets a test put something else in
// its place beforehand.
struct logs : testing::Test {
    temp_dir dir;
    fake_owner owner;
    recording_console con;
    std::shared_ptr<tt_server> s;
    fs::path home;

    void SetUp() override
    {
        // With this mask, a file created with mode 0666 would end up as 0644. The 0600 and 0700
        // found by the tests must therefore come from the log code and not from a strict umask
        // inherited by the process.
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
    // One timestamp line covers the first two entries, which share a second, and the changed time
    // puts another before the third. The critical flag of the second makes no difference in the
    // file.
    const std::string want = ts1 + "\r\nfirst\r\nline two\r\n\r\nsecond\r\n\r\n" + ts2 + "\r\nthird\r\n\r\n";
    EXPECT_EQ(read_file(home / "server.log"), want);
    EXPECT_EQ(mode_of(home / "server.log"), 0600u);
    EXPECT_EQ(mode_of(home), 0700u);
    EXPECT_EQ(mode_of(home.parent_path()), 0700u);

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
    // The name applies to the next Log_write_files only, so it has to be set again before each
    // entry meant for an account.
    s->Log_username_set("alice");
    s->Log_write_files("one");
    s->Log_write_files("not for alice"); // the target was used up
    s->Log_username_set("alice");
    s->Log_write_files("two");
    s->Log_username_set("bob");
    s->Log_write_files("three");
    // Each file remembers its own last timestamp: the second entry for alice needs no new line,
    // while the first one for bob gets one although the second is the same.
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
    // Slashes, nul bytes and percent signs are encoded wherever they stand, dots only when the
    // whole name is "." or "..". So "..." stays as it is and gives four dots before "log". The
    // name with the nul byte passes its length of 8, since the string would otherwise end after
    // three characters.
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
    // Walks the whole temporary folder, not just account_logs. Unencoded, "../../escape" would end
    // up as logs/escape.log, which this walk would find. The count of nine also shows that no two
    // names share a file.
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        if (e.is_regular_file()) {
            ++files;
            EXPECT_EQ(e.path().parent_path(), home / "account_logs") << e.path();
        }
    }
    EXPECT_EQ(files, std::size(cases));
}

TEST_F(logs, ServerNamesNeverSteerFoldersOrTheTerminal)
{
    using namespace std::string_literals;
    const fs::path logs_dir = fs::path(dir.path()) / "logs";
    // The folder name and the console marker treat the same name differently: the folder gets
    // percent codes, the marker keeps slashes and shows control characters as escapes. The name of
    // 300 characters takes its expected folder from file_name_encode itself, so that case checks
    // only that the two agree.
    const struct {
        std::string name, folder, marker;
    } cases[] = {
        {"Home", "Home", "[Home]: "}, // ordinary names keep their folders
        {"My server 2", "My server 2", "[My server 2]: "},
        {"../../escaped", "..%2F..%2Fescaped", "[../../escaped]: "},
        {"Home/.", "Home%2F.", "[Home/.]: "}, // not Home's folder
        {"..", "%2E%2E", "[..]: "},
        {"csi\xc2\x9b" "2J\x1b[0m", "csi%C2%9B2J%1B[0m", "[csi\\u009b2J\\x1b[0m]: "},
        {std::string(300, 'n'), file_name_encode(std::string(300, 'n')), "[" + std::string(300, 'n') + "]: "},
    };
    for (const auto& c : cases) {
        server_settings st;
        st.DisplayName = c.name;
        st.LogEvents = true;
        auto srv = make_server(st, &owner);
        con.clear();
        // The report is critical because no server is active here; an ordinary one would not be
        // shown. The marker appears each time, as the server differs from the one shown last.
        srv->Log_write("hello", true);
        EXPECT_EQ(con.messages(), std::vector<std::string>{c.marker + "hello"}) << c.folder;
        EXPECT_EQ(read_file(logs_dir / c.folder / "server.log"), ts1 + "\r\nhello\r\n\r\n") << c.folder;
    }
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
        if (e.is_regular_file()) {
            ++files;
            // Each log must lie exactly one folder below logs. A slash kept in a name would add a
            // level or leave the folder.
            EXPECT_EQ(e.path().parent_path().parent_path(), logs_dir) << e.path();
        }
    EXPECT_EQ(files, std::size(cases));

    // A link put in a log's place is reported, not followed.
    const fs::path elsewhere = fs::path(dir.path()) / "elsewhere";
    std::ofstream(elsewhere) << "kept";
    // The fixture's own record is also called Home but has written nothing so far, so its first
    // write has to open this path and meets the link.
    fs::remove(logs_dir / "Home" / "server.log");
    fs::create_symlink(elsewhere, logs_dir / "Home" / "server.log");
    con.clear();
    s->Log_write("redirected?", true);
    const auto shown = con.messages();
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown[0].find("Error writing to server log.\r\nopen "), std::string::npos) << shown[0];
    EXPECT_NE(shown[0].find("symbolic link"), std::string::npos) << shown[0];
    EXPECT_EQ(read_file(elsewhere), "kept");
}

TEST_F(logs, UnwritableLogIsReportedOnTheConsoleOnly)
{
    std::ofstream(dir.path() + "/logs") << "a file in the folder's place";
    // Being the active server, the record gets its ordinary reports shown.
    owner.active = s;
    s->Log_write("the report", false);
    auto shown = con.messages();
    // The log is tried first, so its error comes before the report. The error has already shown
    // the marker, and the report from the same server follows without one.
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
    // The empty line is dropped, so "a", "" and "b" become one report. Three sends give two
    // messages: the second repeats the text without a marker, and the one after the reset has
    // nothing to send.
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
    // The console is cleared before each step, but the time and server shown last carry over from
    // step to step and between calls of run. The expected markers therefore depend on the order of
    // the steps.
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
    // The hidden report must not use up the new timestamp: "six" is dropped, and "seven" still
    // gets the ts2 line. It has no server marker, since the last report shown came from the same
    // server.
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
    // The remembered value is the last timestamp line printed, which was the one before "seven".
    // "eight" came at a later time but was shown without a timestamp.
    EXPECT_EQ(owner.Timestamp_console_read(), ts2 + "\r\n") << "left alone while timestamps are off";
}

// A thread keeps its last look at a server's settings between reports; a change made on another
// thread must still count from the next report on.
TEST_F(logs, ReportsSeeSettingsChangedOnAnotherThread)
{
    // One long-lived thread makes every report, as a server's reader does.
    std::mutex m;
    std::condition_variable cv;
    std::function<void()> job;
    bool quit = false;
    // The job runs with the mutex held and is emptied afterwards, which is the signal that it is
    // done. As a waiting job is looked at before quit, one handed over earlier would still be run.
    std::thread worker([&] {
        std::unique_lock lk(m);
        for (;;) {
            cv.wait(lk, [&] { return job || quit; });
            if (!job)
                return;
            job();
            job = nullptr;
            cv.notify_all();
        }
    });
    auto report = [&](const std::string& text) {
        con.clear();
        std::unique_lock lk(m);
        // The job refers to the caller's text, which stays valid because report() does not return
        // before the worker has emptied the job.
        job = [&] { s->Log_write(text, false); };
        cv.notify_all();
        cv.wait(lk, [&] { return !job; });
        return con.messages();
    };
    using shown = std::vector<std::string>;
    s->DisplayEvents_set(true); // shown though another server is active
    EXPECT_EQ(report("a"), shown{"[Home]: a"});
    s->DisplayEvents_set(false);
    EXPECT_EQ(report("b"), shown{});
    s->DisplayEvents_set(true);
    s->Cmdid_set(7); // a command's reply: its events are not shown
    EXPECT_EQ(report("c"), shown{});
    s->Cmdid_set(0);
    // No marker, although two reports were suppressed since "a": only reports that were shown
    // count for the server seen last.
    EXPECT_EQ(report("d"), shown{"d"});
    s->DisplayName_set("Renamed");
    EXPECT_EQ(report("e"), shown{"[Renamed]: e"});
    s->LogEvents_set(false);
    report("f");
    {
        // Setting the flag under the mutex keeps it from falling between the worker's check and
        // its sleep, where the wake-up would be lost and join() would wait forever.
        std::lock_guard lk(m);
        quit = true;
        cv.notify_all();
    }
    worker.join();
    const std::string log = read_file(home / "server.log");
    // The line ends around the letter keep it from matching inside some other word in the log.
    EXPECT_NE(log.find("\r\nd\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\r\nf\r\n"), std::string::npos) << log;
}

TEST_F(logs, ConcurrentWritersKeepEntriesWholeAndComplete)
{
    // A second record of the same name appends to the same files through descriptors of its own,
    // as a second copy of the program would.
    auto twin = make_server(s->Settings_read(), &owner);
    constexpr int writers = 4, per_writer = 300;
    const std::string pad(3000, 'x'); // long entries, so a cut write would show
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            // The last writer uses the twin and the other three share one record, so both threads
            // on one descriptor and separate descriptors on one file are covered.
            tt_server& srv = w == writers - 1 ? *twin : *s;
            if (w == 0)
                srv.Log_batch(true); // holds its entries, as a reader with lines in hand does
            for (int i = 0; i < per_writer; ++i)
                srv.Log_write_files_as("alice", "w" + std::to_string(w) + " " + std::to_string(i) + " " + pad);
            if (w == 0)
                srv.Log_batch(false);
        });
    for (auto& t : threads)
        t.join();

    for (const fs::path& f : {home / "server.log", home / "account_logs" / "alice.log"}) {
        SCOPED_TRACE(f.string());
        const std::string text = read_file(f);
        // Holds the number expected next from each writer. Writers may interleave freely, but
        // within one writer a lost, doubled or reordered entry breaks the count.
        std::vector<int> next(writers, 0);
        for (size_t pos = 0; pos < text.size();) {
            // The padding has no line ends, so an empty line can only be the end of an entry. The
            // four characters are then stepped over.
            size_t end = text.find("\r\n\r\n", pos);
            ASSERT_NE(end, std::string::npos);
            std::string e = text.substr(pos, end - pos);
            pos = end + 4;
            // A timestamp line may stand before more than one entry, because the two records each
            // remember their own last timestamp for the same file.
            if (e.starts_with(ts1 + "\r\n"))
                e.erase(0, ts1.size() + 2);
            int w = -1, i = -1;
            ASSERT_EQ(std::sscanf(e.c_str(), "w%d %d", &w, &i), 2) << e.substr(0, 60);
            ASSERT_TRUE(w >= 0 && w < writers);
            EXPECT_EQ(i, next[w]) << "writer " << w;
            EXPECT_EQ(e, "w" + std::to_string(w) + " " + std::to_string(i) + " " + pad);
            next[w] = i + 1;
        }
        EXPECT_EQ(next, std::vector<int>(writers, per_writer));
    }
}

TEST_F(logs, AccountLogsStayWithinTheOpenBound)
{
    // Eight accounts take turns with at most three files open, so at least five are closed at any
    // time and the second round has to open files again. The bound is checked against the
    // process's real descriptors after each write, then against the record's own count.
    s->Log_account_limit_set(3);
    const fs::path folder = home / "account_logs";
    for (int round = 0; round < 2; ++round)
        for (int u = 0; u < 8; ++u) {
            s->Log_write_account_as("u" + std::to_string(u), "round " + std::to_string(round));
            EXPECT_LE(open_fds_under(folder), 3u);
        }
    EXPECT_EQ(s->Log_account_open_count(), 3u);
    // Closed files are opened again and appended to, and keep their timestamp memory.
    for (int u = 0; u < 8; ++u)
        EXPECT_EQ(read_file(folder / ("u" + std::to_string(u) + ".log")), ts1 + "\r\nround 0\r\n\r\nround 1\r\n\r\n")
            << u;
}

TEST_F(logs, AccountLogFilesAreBoundedAndStateOfClosedOnesForgotten)
{
    s->Log_account_files_max_set(3);
    s->Log_account_limit_set(2);
    const fs::path folder = home / "account_logs";
    // The first three accounts use up the allowed files; u3 to u9 go to the server log only. Seven
    // accounts are turned away, yet the notice is expected once.
    for (int u = 0; u < 10; ++u)
        s->Log_write_files_as("u" + std::to_string(u), "entry " + std::to_string(u));
    s->Log_write_files_as("u0", "u0 again"); // a known account still gets its entries
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    // A directory iterator gives names in no particular order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"u0.log", "u1.log", "u2.log"}));
    EXPECT_EQ(read_file(folder / "u0.log"), ts1 + "\r\nentry 0\r\n\r\nu0 again\r\n\r\n");
    const std::string full = "This server has reached the limit of 3 account logs. Entries of further accounts go "
                             "to the server log only.";
    EXPECT_EQ(con.count(full), 1u);
    const std::string main_log = read_file(home / "server.log");
    EXPECT_NE(main_log.find("entry 9\r\n"), std::string::npos);
    // Equal first and last positions mean at most one occurrence, as both are npos when there is
    // none. The check after it rules that out.
    EXPECT_EQ(main_log.find(full), main_log.rfind(full));
    EXPECT_NE(main_log.find(full), std::string::npos);

    // Once their second has passed, closed files are no longer remembered; the open ones are.
    EXPECT_EQ(s->Log_account_known_count(), 3u);
    owner.timestamp_set(ts2);
    s->Log_write_files_as("u1", "later"); // closes u2 in this second
    owner.timestamp_set("2017-01-05  14:03:11 (+0100 CET)");
    s->Log_write_files_as("u1", "latest");
    // After "u0 again" the open files are u2 and u0, and writing to u1 closes u2. Once the time
    // moves on, u2 is forgotten and u0 and u1 remain. Its memory served only to leave out a
    // repeated timestamp within the same second, and a later entry needs a new line anyway.
    EXPECT_EQ(s->Log_account_known_count(), 2u);
    EXPECT_EQ(read_file(folder / "u1.log"), ts1 + "\r\nentry 1\r\n\r\n" + ts2 + "\r\nlater\r\n\r\n" +
                                                "2017-01-05  14:03:11 (+0100 CET)\r\nlatest\r\n\r\n");
}

TEST_F(logs, RotatedOrRemovedLogIsOpenedAgain)
{
    const fs::path log = home / "server.log";
    const struct {
        const char* what;
        std::function<void()> rotate;
        fs::path kept; // where the entries before the rotation stay, if anywhere
    } cases[] = {
        {"renamed", [&] { fs::rename(log, home / "server.log.1"); }, home / "server.log.1"},
        {"removed", [&] { fs::remove(log); }, {}},
        {"folder removed", [&] { fs::remove_all(dir.path() + "/logs"); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Opens the log, so the record holds a descriptor to the old file when the path changes
        // under it.
        s->Log_write_files("before");
        ASSERT_TRUE(fs::exists(log));
        c.rotate();
        int n = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Entries may still go to the old file until the record looks at the path again, so the
        // loop writes until the log reappears. It runs at least once, as the path has just been
        // taken away, and the last entry written is the one that ends the new file.
        while (!fs::exists(log) && std::chrono::steady_clock::now() < deadline) {
            s->Log_write_files("after " + std::to_string(n++));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(fs::exists(log));
        const std::string now = read_file(log);
        EXPECT_TRUE(now.ends_with("after " + std::to_string(n - 1) + "\r\n\r\n")) << now;
        EXPECT_EQ(mode_of(log), 0600u);
        EXPECT_EQ(mode_of(home), 0700u);
        if (!c.kept.empty()) {
            const std::string old = read_file(c.kept);
            EXPECT_TRUE(old.starts_with(ts1 + "\r\nbefore\r\n\r\n")) << old;
            // Only the renamed file can still be read. Each entry must be in exactly one of the
            // two files, and the line ends in the search text keep "after 1" from matching "after
            // 11".
            const std::string both = old + now;
            for (int i = 0; i < n; ++i) {
                const std::string e = "after " + std::to_string(i) + "\r\n\r\n";
                EXPECT_EQ(both.find(e), both.rfind(e)) << e;
                EXPECT_NE(both.find(e), std::string::npos) << e;
            }
        }
    }
}

TEST_F(logs, WriteFailureIsReportedOnceAndWritingResumes)
{
    s->Log_recheck_set(std::chrono::milliseconds(0)); // the path is looked at before every write
    auto entry = [&](const std::string& text) {
        s->Log_username_set("alice");
        s->Log_write_files(text);
    };
    // Replaces the logs folder by a plain file, so neither the folder nor a log in it can be made
    // until that file is gone.
    auto break_folder = [&] {
        // Works as root too, where permission bits deny nothing.
        fs::remove_all(dir.path() + "/logs");
        std::ofstream(dir.path() + "/logs") << "in the way";
    };
    const std::string server_err = "Error writing to server log.\r\n";
    const std::string account_err = "Error writing to account log.\r\n";
    entry("one");
    break_folder();
    entry("two");
    entry("three");
    entry("four");
    // Three entries failed for each log, but only the first failure is reported.
    EXPECT_EQ(con.count(server_err), 1u);
    EXPECT_EQ(con.count(account_err), 1u);

    // The folder is made again, and what could not be written comes first.
    fs::remove(dir.path() + "/logs");
    entry("five");
    // "one" is missing because it was deleted with the folder, not because a write failed. There
    // is no timestamp line either: the record still remembers the one written with "one", and the
    // time has not changed.
    const std::string later = "two\r\n\r\nthree\r\n\r\nfour\r\n\r\nfive\r\n\r\n";
    EXPECT_EQ(read_file(home / "server.log"), later);
    EXPECT_EQ(read_file(home / "account_logs" / "alice.log"), later);
    EXPECT_EQ(mode_of(home / "account_logs"), 0700u);
    EXPECT_EQ(mode_of(home / "account_logs" / "alice.log"), 0600u);
    EXPECT_EQ(con.count(server_err), 1u);

    // A failure after a success is reported again, once.
    break_folder();
    entry("six");
    entry("seven");
    // The success of "five" ended the first failure, so "six" is reported anew while "seven" stays
    // silent, which makes two reports in all.
    EXPECT_EQ(con.count(server_err), 2u);
    EXPECT_EQ(con.count(account_err), 2u);
}

TEST_F(logs, HeldEntriesAreWrittenBeforeAnyoneCouldMissThem)
{
    const struct {
        const char* what;
        // Takes the pointer by reference, so that a case can drop the test's own hold on the
        // record and end it.
        std::function<void(std::shared_ptr<tt_server>&)> release;
        std::string tail; // what the server log gets after the held entry
    } cases[] = {
        {"shutdown", [](auto& srv) { srv->Shutdown(); }, ""},
        {"the reader waits", [](auto& srv) { srv->Log_batch(false); }, ""},
        {"the record ends", [](auto& srv) { srv.reset(); }, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server_settings st = s->Settings_read();
        // Each case gets a name and thus a folder of its own, so a log left by an earlier case
        // cannot pass for an entry written too early.
        st.DisplayName = "Held" + std::to_string(n++);
        auto srv = make_server(st, &owner);
        const fs::path folder = fs::path(dir.path()) / "logs" / st.DisplayName;
        srv->Log_batch(true);
        srv->Log_username_set("alice");
        srv->Log_write_files("held");
        EXPECT_FALSE(fs::exists(folder / "server.log")) << "not held";
        c.release(srv);
        // Read without waiting: the held entry must be in both files by the time the release
        // returns.
        EXPECT_EQ(read_file(folder / "server.log"), ts1 + "\r\nheld\r\n\r\n" + c.tail);
        EXPECT_EQ(read_file(folder / "account_logs" / "alice.log"), ts1 + "\r\nheld\r\n\r\n");
        s->Log_batch(false); // this thread holds for no record any more
    }
}
