// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/config.h"
#include "config/conf_init.h"

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>

#include "config_fixture.h"
#include "console/progress.h"
#include "support/scripted_console.h"

using namespace cfgtest;

namespace {

// Checks the configuration object against a real file in the test's folder: a setter runs, then
// the XML text on disk, the value in memory and the console output are compared with what is
// expected. Every test creates its scripted_console before its config, so messages land in the
// script's out list. Server tests attach records with Server_add, then look at lookup, renaming,
// the active server and removal. Later tests look at the save itself: permission bits, symbolic
// links and failures. The last one mixes renames, lookups, saves and active-server changes on
// three threads.
server_ptr make_server(const std::string& name, const std::string& host = "127.0.0.1", const std::string& port = "10333")
{
    server_settings s;
    s.DisplayName = name;
    s.Host = host;
    s.Tcpport = port;
    return std::make_shared<tt_server>(s);
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so a
// regular file's 0100600 compares equal to 0600.
mode_t mode_of(const std::string& p)
{
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// The order of the list is kept, so comparing the result checks the order of servers as well as
// which ones are there.
std::vector<std::string> names(const std::vector<server_ptr>& list)
{
    std::vector<std::string> out;
    for (const auto& s : list)
        out.push_back(s->DisplayName_read());
    return out;
}

using Config = in_temp_dir;

} // namespace

TEST_F(Config, SettersSaveOnlyWhenTheValueChanges)
{
    scripted_console con;
    config conf("config.xml");
    ASSERT_TRUE(conf.Write());
    const std::string sentinel = "<config>sentinel</config>";

    // A setter given the value it holds leaves the file alone.
    write_file("config.xml", sentinel);
    conf.Disk_set(sentinel); // as if loaded: no other program's version to keep
    EXPECT_TRUE(conf.LogEvents_set(false));
    EXPECT_TRUE(conf.NickName_set(""));
    EXPECT_EQ(read_file("config.xml"), sentinel);

    // A change saves at once.
    EXPECT_TRUE(conf.LogEvents_set(true));
    EXPECT_NE(read_file("config.xml").find("<logServerEvents>true</logServerEvents>"), std::string::npos);

    // Automatic subscriptions are stored without a save and reach the file with the next one.
    write_file("config.xml", sentinel);
    conf.Disk_set(sentinel); // as if loaded: no other program's version to keep
    conf.AutoSubscriptions_set(3);
    EXPECT_EQ(conf.AutoSubscriptions_read(), 3);
    EXPECT_EQ(conf.AutoSubscriptions_read_str(), "private messages, channel messages");
    EXPECT_EQ(read_file("config.xml"), sentinel);
    EXPECT_TRUE(conf.NickName_set("Al"));
    const std::string saved = read_file("config.xml");
    EXPECT_NE(saved.find("<automaticSubscriptions>3</automaticSubscriptions>"), std::string::npos);
    EXPECT_NE(saved.find("<NickName>Al</NickName>"), std::string::npos);

    // Console state is never stored.
    conf.Timestamp_console_set("now");
    EXPECT_EQ(conf.Timestamp_console_read(), "now");
    EXPECT_EQ(read_file("config.xml"), saved);
    EXPECT_TRUE(con.out.empty());
}

// The console's transfer progress follows the setting from the load on and with every change.
TEST_F(Config, PlainProgressReachesTheConsoleOnLoadAndOnChange)
{
    scripted_console con;
    config_file loaded;
    loaded.settings.PlainProgress = true;
    auto conf = std::make_unique<config>("config.xml", loaded);
    EXPECT_TRUE(progress_plain());
    EXPECT_TRUE(conf->PlainProgress_set(false));
    EXPECT_FALSE(progress_plain());
    EXPECT_EQ(read_file("config.xml").find("plainProgress"), std::string::npos);
    EXPECT_TRUE(conf->PlainProgress_set(true));
    EXPECT_TRUE(progress_plain());
    EXPECT_NE(read_file("config.xml").find("<plainProgress>true</plainProgress>"), std::string::npos);
    // A fresh configuration starts from the default.
    conf = std::make_unique<config>("other.xml");
    EXPECT_FALSE(progress_plain());
    EXPECT_TRUE(con.out.empty());
}

// The one look a console report takes at the shared state: shown or not, and the timestamp line
// once per change of the time; a new active server names the next report.
TEST_F(Config, ConsoleReportBeginning)
{
    scripted_console con;
    config conf("config.xml");
    auto a = make_server("A"), b = make_server("B");
    ASSERT_TRUE(conf.Server_add(a));
    ASSERT_TRUE(conf.Server_add(b));
    ASSERT_TRUE(conf.Server_active_set(a));
    std::string ts;
    EXPECT_FALSE(conf.Console_report_begin(b.get(), false, ts)) << "not the active server";
    EXPECT_TRUE(conf.Console_report_begin(b.get(), true, ts));
    EXPECT_EQ(ts, "") << "timestamps are off";
    EXPECT_TRUE(conf.Console_report_begin(a.get(), false, ts));

    ASSERT_TRUE(conf.DisplayTimestamp_set(true));
    conf.Timestamp_console_set("");
    EXPECT_TRUE(conf.Console_report_begin(a.get(), false, ts));
    EXPECT_TRUE(ts.ends_with("\r\n")) << ts;
    EXPECT_EQ(conf.Timestamp_console_read(), ts);
    conf.Timestamp_console_set(ts); // the same second: no line
    EXPECT_TRUE(conf.Console_report_begin(a.get(), false, ts));
    EXPECT_TRUE(ts.empty() || ts == conf.Timestamp_console_read()) << "a line only when the second changed";

    // Switching the active server makes the next report of any server carry its name.
    console_write_report("", "A", "one");
    console_write_report("", "A", "two");
    ASSERT_TRUE(conf.Server_active_set(b));
    console_write_report("", "A", "three");
    EXPECT_EQ(con.out, (std::vector<std::string>{"[A]: one", "two", "[A]: three"}));
}

TEST_F(Config, ServerListAddRemoveAndFind)
{
    scripted_console con;
    config conf("config.xml");
    // The first two share one address and port, and the first and third differ only in letter
    // case. Server_add accepts them all, because it refuses only a record that is already listed.
    auto a = make_server("Straße"), b = make_server("STRASSE"), d = make_server("straße", "::1", "10333");
    EXPECT_TRUE(conf.Server_add(a));
    EXPECT_FALSE(conf.Server_add(a)) << "one record is listed once";
    EXPECT_TRUE(conf.Server_add(b));
    EXPECT_TRUE(conf.Server_add(d));
    EXPECT_EQ(a->Config(), &conf);
    EXPECT_TRUE(conf.Server_exists(a));
    EXPECT_FALSE(conf.Server_exists(make_server("Straße"))) << "identity, not name";

    // Unicode lower-casing: ß stays ß, so STRASSE is another name.
    EXPECT_EQ(names(conf.Server_find_name("STRAßE")), (std::vector<std::string>{"Straße", "straße"}));
    EXPECT_EQ(names(conf.Server_find_name("strasse")), (std::vector<std::string>{"STRASSE"}));
    // The whole name has to match; the beginning of one finds nothing.
    EXPECT_TRUE(conf.Server_find_name("Stra").empty());

    // By address: resolved address and port text, both exact; an empty address matches nothing.
    EXPECT_TRUE(conf.Server_find_info("127.0.0.1", "10333").empty()) << "nothing is resolved yet";
    // resolve() returns the error text, so an empty string means success.
    for (const auto& s : conf.Servers_read())
        EXPECT_EQ(s->resolve(), "");
    EXPECT_EQ(names(conf.Server_find_info("127.0.0.1", "10333")), (std::vector<std::string>{"Straße", "STRASSE"}));
    EXPECT_EQ(names(conf.Server_find_info("::1", "10333")), (std::vector<std::string>{"straße"}));
    // 010333 is the same number as 10333 but a different text, so it does not match.
    EXPECT_TRUE(conf.Server_find_info("127.0.0.1", "010333").empty());
    EXPECT_TRUE(conf.Server_find_info("", "10333").empty());

    // Taken before the removal, so that the size check below can show that the returned list is a
    // copy of its own.
    auto snapshot = conf.Servers_read();
    EXPECT_TRUE(conf.Server_remove(b));
    EXPECT_FALSE(conf.Server_remove(b));
    EXPECT_TRUE(b->Shutdown_read()) << "a removed server is shut down";
    EXPECT_EQ(names(conf.Servers_read()), (std::vector<std::string>{"Straße", "straße"}));
    EXPECT_EQ(snapshot.size(), 3u) << "a snapshot is not disturbed";

    // Loading the saved file into a second config shows that the removal reached the disk and that
    // the order of the servers survives a save and a load.
    config back("config.xml", [] {
        config_file f;
        std::string err;
        config_parse(read_file("config.xml"), f, err);
        return f;
    }());
    EXPECT_EQ(names(back.Servers_read()), (std::vector<std::string>{"Straße", "straße"}));
}

TEST_F(Config, ActiveServerFollowsRenamesAndGoesWithItsRemoval)
{
    scripted_console con;
    config conf("config.xml");
    auto a = make_server("alpha"), b = make_server("beta");
    conf.Server_add(a);
    conf.Server_add(b);
    EXPECT_TRUE(conf.Server_active_set(a));
    EXPECT_EQ(conf.Server_active_read(), a);
    EXPECT_NE(read_file("config.xml").find("<ActiveServer>alpha</ActiveServer>"), std::string::npos);

    a->DisplayName_set("Gamma");
    EXPECT_EQ(conf.Server_active_read_name(), "Gamma");
    EXPECT_NE(read_file("config.xml").find("<ActiveServer>Gamma</ActiveServer>"), std::string::npos);

    // A change of letter case only, or an empty name, changes nothing.
    a->DisplayName_set("GAMMA");
    a->DisplayName_set("");
    EXPECT_EQ(a->DisplayName_read(), "Gamma");

    // Renaming another server leaves the active one alone.
    b->DisplayName_set("delta");
    EXPECT_EQ(conf.Server_active_read_name(), "Gamma");

    // Removing another server leaves it active; removing the active one clears it, in the file too.
    EXPECT_TRUE(conf.Server_remove(b));
    EXPECT_EQ(conf.Server_active_read(), a);
    EXPECT_TRUE(conf.Server_remove(a));
    EXPECT_EQ(conf.Server_active_read(), nullptr);
    EXPECT_EQ(conf.Server_active_read_name(), "");
    EXPECT_EQ(read_file("config.xml").find("ActiveServer"), std::string::npos);
}

TEST_F(Config, NewFileIsPrivateAndReplacedFilesKeepTheirBits)
{
    scripted_console con;
    ::umask(022);
    config conf("config.xml");
    ASSERT_TRUE(conf.Write());
    // Under umask 022 a plain creation with 0666 would give 0644, so 0600 shows that the save asks
    // for a private file itself.
    EXPECT_EQ(mode_of("config.xml"), 0600u);

    // 0640 is neither the mode of a new file, 0600, nor what the umask would give, 0644. Finding
    // it after the save means the bits were taken over from the old file.
    chmod("config.xml", 0640);
    conf.NickName_set("x");
    EXPECT_EQ(mode_of("config.xml"), 0640u);
    EXPECT_NE(read_file("config.xml").find("<NickName>x</NickName>"), std::string::npos);

    // No temporary file is left behind.
    int entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path)) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1);
}

TEST_F(Config, SaveThroughASymbolicLinkKeepsTheLink)
{
    scripted_console con;
    fs::create_directory("real");
    write_file("real/target.xml", "old");
    fs::create_symlink("real/target.xml", "config.xml");
    config conf("config.xml");
    EXPECT_TRUE(conf.NickName_set("linked"));
    // Renaming a finished file over the link's own name would replace the link by a regular file
    // and leave the target old, so both ends are checked.
    EXPECT_TRUE(fs::is_symlink("config.xml"));
    EXPECT_NE(read_file("real/target.xml").find("<NickName>linked</NickName>"), std::string::npos);

    // A link to a file that does not exist yet creates the file at the link's target.
    fs::create_symlink("real/new.xml", "dangling.xml");
    config fresh("dangling.xml");
    EXPECT_TRUE(fresh.Write());
    EXPECT_TRUE(fs::is_symlink("dangling.xml"));
    EXPECT_TRUE(fs::is_regular_file("real/new.xml"));
    EXPECT_EQ(mode_of("real/new.xml"), 0600u);
}

TEST_F(Config, FailedSaveKeepsTheOldFileAndSaysWhy)
{
    fs::create_directory("ro");
    write_file("ro/config.xml", "old content");
    chmod("ro/config.xml", 0644);
    chmod(dir.path.c_str(), 0755);
    // This comes after the file is written, because a folder without write permission takes no new
    // entries. The 0755 on the parent lets the unprivileged child reach it.
    chmod("ro", 0555);
    // Root writes into any folder, so the save runs in a child without privileges.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group is changed first, since after setuid the process would no longer have the
        // right to do it. A run that is not root skips both calls.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        scripted_console con;
        config conf("ro/config.xml");
        bool saved = conf.NickName_set("new");
        bool said = con.out == std::vector<std::string>{"Error creating configuration file ro/config.xml: Permission denied"};
        bool kept = conf.NickName_read() == "new"; // the change stays in memory for the next save
        // The child reports through its exit code, as failed expectations in it would not reach
        // the parent's results. The first problem wins: 11 saved after all, 12 wrong message, 13
        // change lost. _exit also skips the clean-up that belongs to the parent.
        _exit(saved ? 11 : !said ? 12 : !kept ? 13 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Write permission is given back so that the folder's content can be deleted afterwards.
    chmod("ro", 0755);
    EXPECT_EQ(read_file("ro/config.xml"), "old content");
    EXPECT_EQ(std::distance(fs::directory_iterator("ro"), fs::directory_iterator()), 1);
}

TEST_F(Config, AnotherProgramsEditIsKeptBesideTheFile)
{
    write_file("config.xml", config_xml(server_xml("a", "127.0.0.1", "1")));
    scripted_console con;
    auto conf = NewConfig("config.xml");
    ASSERT_TRUE(conf);
    con.out.clear();
    const std::string kept = "config.xml was changed by another program while this one ran. That version is kept "
                             "as config.xml.changed.";

    // Saves of our own changes alone say nothing.
    ASSERT_TRUE(conf->NickName_set("one"));
    ASSERT_TRUE(conf->NickName_set("two"));
    EXPECT_TRUE(con.out.empty());
    EXPECT_FALSE(fs::exists("config.xml.changed"));

    // An edit by hand is kept before our save replaces it, and only once.
    const std::string by_hand = config_xml(server_xml("edited", "127.0.0.1", "1"));
    write_file("config.xml", by_hand);
    ASSERT_TRUE(conf->NickName_set("three"));
    EXPECT_EQ(con.out, std::vector<std::string>{kept});
    EXPECT_EQ(read_file("config.xml.changed"), by_hand);
    EXPECT_EQ(mode_of("config.xml.changed"), 0600u);
    EXPECT_NE(read_file("config.xml").find("<NickName>three</NickName>"), std::string::npos);
    ASSERT_TRUE(conf->NickName_set("four"));
    EXPECT_EQ(con.out.size(), 1u);

    // An edit that wrote what we would write anyway loses nothing.
    conf->UseDefaults_set(true); // saves
    const std::string ours = conf->Xml_read();
    conf->AutoSubscriptions_set(0); // no save, no change
    write_file("config.xml", ours);
    fs::remove("config.xml.changed");
    ASSERT_TRUE(conf->Write());
    EXPECT_EQ(con.out.size(), 1u);
    EXPECT_FALSE(fs::exists("config.xml.changed"));

    // Where the other version cannot be kept, ours does not replace it.
    write_file("config.xml", by_hand);
    fs::create_directory("config.xml.changed");
    EXPECT_FALSE(conf->NickName_set("five"));
    ASSERT_EQ(con.out.size(), 2u);
    EXPECT_EQ(con.out[1], "config.xml was changed by another program, and that version cannot be kept as "
                          "config.xml.changed: Is a directory. The configuration is not saved.");
    EXPECT_EQ(read_file("config.xml"), by_hand);
}

TEST_F(Config, SaveIntoAMissingFolderOrOverAFolderFails)
{
    scripted_console con;
    config missing("no/such/config.xml");
    EXPECT_FALSE(missing.Write());
    fs::create_directory("taken.xml");
    config folder("taken.xml");
    EXPECT_FALSE(folder.Write());
    // The whole list is compared, so each failed save must report exactly once, with the system's
    // own reason at the end.
    EXPECT_EQ(con.out, (std::vector<std::string>{
                           "Error creating configuration file no/such/config.xml: No such file or directory",
                           "Error creating configuration file taken.xml: Is a directory",
                       }));
}

// Renames of the active server, lookups, saves and active-server changes from several threads at
// once: they must neither deadlock nor race (the thread sanitizer checks the lock order).
TEST_F(Config, ConcurrentUseKeepsTheLockOrder)
{
    scripted_console con;
    config conf("config.xml");
    auto a = make_server("a0"), b = make_server("b");
    conf.Server_add(a);
    conf.Server_add(b);
    conf.Server_active_set(a);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // A rename goes from the server into its config, while the lookups below go from the
        // config into its servers. Opposite directions like these are where a wrong lock order
        // would deadlock.
        for (int i = 1; i <= 50; ++i)
            a->DisplayName_set("a" + std::to_string(i));
    });
    threads.emplace_back([&] {
        while (!stop) {
            // The result is ignored, since whether a1 exists at this moment depends on timing.
            conf.Server_find_name("a1");
            conf.Server_find_info("127.0.0.1", "10333");
        }
    });
    threads.emplace_back([&] {
        while (!stop) {
            (void)a->Info_str();
            conf.Server_active_set(a);
        }
    });
    // Only the renaming thread ends by itself. The other two loop until stop is set, so joining
    // one of them first would hang.
    threads[0].join();
    stop = true;
    threads[1].join();
    threads[2].join();
    conf.Write();
    EXPECT_EQ(conf.Server_active_read_name(), "a50");
    EXPECT_NE(read_file("config.xml").find("<ActiveServer>a50</ActiveServer>"), std::string::npos);
}
