// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/conf_init.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "config/duplicates.h"
#include "config_fixture.h"
#include "support/scripted_console.h"
#include "ttsim.h"

using namespace cfgtest;

namespace {

// It is the first message of a start, and several tests compare the whole console output with it,
// so one changed character here or in the program fails them together.
const std::string welcome = "Welcome to the Corvanis DuzuRodi Roz, version 0.07Radiv3.";

// Sets an environment variable for one test and restores it.
struct env_guard {
    // `old` means something only while `had` is true. The flag is needed because a variable that
    // is unset differs from one that is set to an empty string.
    std::string name, old;
    bool had;
    env_guard(const char* n, const std::string& value) : name(n)
    {
        // The old value is copied into `old` before setenv runs, since setenv may invalidate the
        // pointer that getenv returned.
        const char* o = getenv(n);
        had = o != nullptr;
        if (had)
            old = o;
        setenv(n, value.c_str(), 1);
    }
    // A variable that did not exist before is removed rather than set to empty, so later tests in
    // the same process find the environment as it was.
    ~env_guard()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// Fixture for whole starts. A test writes config.xml in the temporary directory, scripts the
// answers, runs conf_init and then checks the console messages, the configuration in `c` and the
// file on disk. A test that starts several times clears `wd` in between.
class ConfInit : public in_temp_dir {
protected:
    // The lines every start writes before the configuration is read.
    std::vector<std::string> head() const
    {
        // One element is one console message, not one screen line: the second holds a CR LF of its
        // own. Indexes into `con.out` therefore count messages, with 0 the welcome, 1 the
        // directory and 2 the next message after them.
        return {welcome, "Current working directory:\r\n" + dir.path.string()};
    }
    std::vector<std::string> loaded() const
    {
        auto v = head();
        v.push_back("Loaded configuration from config.xml");
        return v;
    }
    // The console lines from `from` on.
    static std::vector<std::string> tail(const scripted_console& con, size_t from)
    {
        // The clamp keeps the start iterator inside the vector. With two messages and `from` = 3
        // the result is empty, and the caller's comparison fails instead of reading past the end.
        return {con.out.begin() + static_cast<long>(std::min(from, con.out.size())), con.out.end()};
    }
    std::vector<std::string> server_names() const
    {
        // The names come in list order, so comparing the result also checks that renaming or
        // removing a server leaves the others in their places.
        std::vector<std::string> out;
        for (const auto& s : c->Servers_read())
            out.push_back(s->DisplayName_read());
        return out;
    }
};

// Accepts any answer flow that ends with these lines, in this order, among the console output.
void expect_in_order(const std::vector<std::string>& out, const std::vector<std::string>& want)
{
    // Counts the wanted lines matched so far. Lines must match whole, and others may stand between
    // them: for output a, x, b and wanted a, b it goes 1, 1, 2.
    size_t at = 0;
    for (const auto& line : out)
        if (at < want.size() && line == want[at])
            ++at;
    // After a failure `at` is the index of the first wanted line that was not found in its turn.
    // The streamed text, with the lambda that joins the screen, is evaluated only when the check
    // fails.
    EXPECT_EQ(at, want.size()) << "missing: " << (at < want.size() ? want[at] : "") << "\nscreen:\n"
                               << [&] {
                                      std::string s;
                                      for (const auto& l : out)
                                          s += l + "\n---\n";
                                      return s;
                                  }();
}

} // namespace

namespace {

// Keeps what the configuration file holds at each read, to see every answer saved as it is given.
struct file_watching_console : scripted_console {
    using scripted_console::scripted_console;
    // files[n] is the file after n answers have been dealt with, because the entry is added as
    // read n + 1 begins.
    std::vector<std::string> files;
    read_result read_line() override
    {
        // The snapshot must come before the base class hands out the answer. Taken afterwards it
        // would still show the same file, but it would no longer mark the moment the question is
        // waiting.
        files.push_back(read_file("config.xml"));
        return scripted_console::read_line();
    }
};

// The answers of a whole first run; the server questions need `port`.
std::vector<std::string> first_run_answers(const std::string& port)
{
    // The order is the order of the questions, and the tests rely on positions in this list of 26:
    // index 1 is the nickname, 9 the first menu choice, 15 the beep and 22 the port. A new
    // question needs its answer here and new numbers in both first run tests.
    return {"yes", "Corv", "yes", "yes",       // global nickname, used by default
            "yes",                             // timestamps
            "yes", "yes", "no",                // connect on start, on loss, not when kicked
            "yes", "1", "17",                  // default subscriptions: private messages
            "no", "yes", "no", "no", "yes",    // displayed events, the last one the beep
            "yes", "no",                       // logging, not per account
            "yes",                             // use the defaults on server creation
            "Home", "yes", "127.0.0.1", port, "bot", "secret", "yes"};
}

} // namespace

// Runs a complete first start against a simulated server, which has to listen before the questions
// begin because the new server is tried with a real connection.
TEST_F(ConfInit, FirstRunSavesEachAnswerAsItIsGiven)
{
    ttsim::server srv;
    ASSERT_TRUE(srv.start());
    file_watching_console con(first_run_answers(std::to_string(srv.port())));
    ASSERT_TRUE(conf_init("config.xml")) << con.screen();
    // As many reads as scripted answers: no question was repeated and no answer was left over. The
    // snapshots below can then be indexed by answer number.
    EXPECT_EQ(con.reads, 26);
    ASSERT_EQ(con.files.size(), 26u);
    // Written empty before the first question, and private to its owner.
    EXPECT_EQ(con.files[0], config_format({}));
    // The file will hold passwords, so the permission bits must be exactly read and write for the
    // owner, whatever the umask is.
    struct stat st {};
    stat("config.xml", &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Each row names the number of answers after which the text must have appeared. The nickname
    // has 3, not 2, because the entry "Corv" is followed by a "yes" before it is saved.
    const struct {
        size_t read; // the file as this question is asked
        const char* holds;
    } saved[] = {
        {3, "<NickName>Corv</NickName>"},
        {4, "<useGlobalNickName>true</useGlobalNickName>"},
        {5, "<displayEventTimestamp>true</displayEventTimestamp>"},
        {6, "<autoConnectOnStart>true</autoConnectOnStart>"},
        {13, "<automaticSubscriptions>1</automaticSubscriptions>"}, // with the next save after the menu
        {16, "<beepOnCriticalServerEvents>true</beepOnCriticalServerEvents>"},
        {19, "<useOnServerCreate>true</useOnServerCreate>"},
    };
    for (const auto& s : saved) {
        // Both sides are needed to tie a save to its answer. For the row with 4, files[3] must
        // lack the text and files[4] must have it; the second check alone would also pass for a
        // value written too early.
        EXPECT_EQ(con.files[s.read - 1].find(s.holds), std::string::npos) << s.holds << " before its answer";
        EXPECT_NE(con.files[s.read].find(s.holds), std::string::npos) << s.holds;
    }
    auto want = head();
    // The messages are compared whole, so the odd line breaks, the missing space before "Enter"
    // and the bell character in the beep question are part of what is expected.
    want.insert(want.end(), {"Creating configuration file config.xml",
                             "\r\nEach server can individually have its own nickname set if desired, and such "
                             "nicknames will be used in place of the global nickname used across all servers without "
                             "a nickname set. Do you wish to set the global nickname?Enter yes, no, or abort to cancel.",
                             "Setting default options for server creation.",
                             "\r\n\aWould you like to hear a beep on critical events from servers like the one just "
                             "sent to the console window?\r\nEnter yes, no, or abort to cancel.",
                             "There are currently no configured servers, and at least one is required.",
                             "Test connection successful.", "Active server set to Home"});
    expect_in_order(con.out, want);

    // The server took the defaults just given, and the whole result is on disk.
    config_file f;
    // The result is read back from disk through the parser, so these checks cover what the next
    // start would load and not just what is in memory.
    std::string err;
    ASSERT_TRUE(config_parse(read_file("config.xml"), f, err)) << err;
    EXPECT_EQ(f.settings.Nickname, "Corv");
    EXPECT_TRUE(f.settings.UseGlobalNickName && f.settings.DisplayTimestamp && f.settings.UseDefaults);
    EXPECT_EQ(f.settings.AutoSubscriptions, 1);
    ASSERT_EQ(f.servers.size(), 1u);
    const server_settings& home = f.servers[0];
    EXPECT_EQ(home.DisplayName, "Home");
    // The one server is active, so the first command need not ask for it.
    EXPECT_EQ(f.settings.ActiveServer, "Home");
    // Compares the server objects and not their names: the active server has to be the very entry
    // in the list.
    EXPECT_EQ(c->Server_active_read(), c->Servers_read().at(0));
    EXPECT_EQ(home.Tcpport, std::to_string(srv.port()));
    EXPECT_EQ(home.AccountPassword, "secret");
    EXPECT_TRUE(home.UseGlobalNickName);
    EXPECT_EQ(home.AutoSubscriptions, 1);
    // None of the server's own questions asked about these switches. The values come from the
    // "yes", "yes", "no" given for the defaults, which shows that they were copied into the new
    // server.
    EXPECT_TRUE(home.AutoConnectOnStart && home.AutoConnectOnDisconnect && !home.AutoConnectOnKick);
    // Of the five display answers "no", "yes", "no", "no", "yes", the second is the status updates
    // and the last the beep.
    EXPECT_TRUE(home.DisplayStatusUpdates && home.BeepOnCriticalEvents && !home.DisplayEvents);
    EXPECT_TRUE(home.LogEvents && !home.LogEventsAccount);
    // The servers are shut down while the simulator and the scripted console still exist, as both
    // are destroyed when the test returns.
    for (const auto& s : c->Servers_read())
        s->Shutdown();
}

// Cuts the first run short at different depths. Wherever it stops, conf_init must fail and remove
// the file it has been filling, or the next start would load a half-answered configuration.
TEST_F(ConfInit, FirstRunAbortedDeletesTheFile)
{
    ttsim::server srv;
    ASSERT_TRUE(srv.start());
    const auto all = first_run_answers(std::to_string(srv.port()));
    const struct {
        const char* what;
        size_t answered; // answers given before the abort
        // Null means that no word is typed and the script simply runs out, which must cancel the
        // start just as the word does. The upper case spelling shows that case does not matter,
        // even where free text is expected.
        const char* abort;
    } cases[] = {
        {"input ends at once", 0, nullptr},
        {"at the nickname entry", 1, "ABORT"},
        {"in the subscriptions menu", 9, "abort"},
        {"at the beep question", 15, "abort"},
        {"in the server questions", 22, "abort"},
        {"input ends at the last question", 25, nullptr},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // Takes the first `answered` entries, so the next read is the question that gets aborted:
        // 15 passes indexes 0 to 14 and stops at the beep.
        std::vector<std::string> answers(all.begin(), all.begin() + static_cast<long>(tc.answered));
        if (tc.abort)
            answers.push_back(tc.abort);
        scripted_console con(answers);
        EXPECT_FALSE(conf_init("config.xml"));
        EXPECT_FALSE(fs::exists("config.xml"));
        // The one extra read is the abort word or the end of the input. A higher count would mean
        // that questions went on after the cancellation.
        EXPECT_EQ(con.reads, static_cast<int>(tc.answered) + 1);
        if (tc.abort) {
            // Checked just for a typed abort; the rows that end with the input make no claim about
            // the last message.
            EXPECT_EQ(con.out.back(), "Aborted.");
        }
        c.reset();
    }
}

// The console has no answers, so a question would meet the end of the input and stop the start.
// Success together with exactly the loaded() messages shows that a complete file loads silently.
TEST_F(ConfInit, LoadsACompleteConfiguration)
{
    scripted_console con;
    write_file("config.xml", config_xml(server_xml("only", "127.0.0.1", "10333")));
    EXPECT_TRUE(conf_init("config.xml"));
    EXPECT_EQ(con.out, loaded());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Servers_read().at(0)->Ip_read(), "127.0.0.1");
    // A server points back to the configuration it belongs to. It must be the object now held in
    // `c`, not one that was used while loading.
    EXPECT_EQ(c->Servers_read().at(0)->Config(), c.get());
}

// The warning needs both a password in the file, be it for the account or for the channel, and a
// read bit for the group or for others.
TEST_F(ConfInit, FileOthersCanReadIsWarnedAboutWhenItHoldsPasswords)
{
    const std::string warning =
        "config.xml can be read by other users and holds passwords; consider chmod 600 config.xml";
    const std::string with_pw = config_xml(server_xml("a", "127.0.0.1", "1", "<password>pw</password>"));
    const std::string without = config_xml(server_xml("a", "127.0.0.1", "1"));
    const std::string channel_pw = config_xml(
        server_xml("a", "127.0.0.1", "1", "<joinChannel>/x/</joinChannel><joinChannelPassword>pw</joinChannelPassword>"));
    const struct {
        // Refers to the strings above instead of copying them, so they have to stay declared
        // before the table and outlive it.
        const std::string& xml;
        mode_t mode;
        bool warned;
    } cases[] = {
        {with_pw, 0644, true}, {with_pw, 0640, true}, {with_pw, 0604, true},
        {with_pw, 0600, false}, {with_pw, 0400, false}, {without, 0644, false},
        {channel_pw, 0644, true}, {channel_pw, 0600, false},
    };
    for (const auto& t : cases) {
        write_file("config.xml", t.xml);
        // The mode is set explicitly because the one a new file gets depends on the umask.
        chmod("config.xml", t.mode);
        scripted_console con;
        // Calls the loader directly, without the rest of the start, so the welcome and directory
        // messages are not part of the expected output.
        EXPECT_TRUE(NewConfig("config.xml")) << std::oct << t.mode;
        auto want = std::vector<std::string>{"Loaded configuration from config.xml"};
        if (t.warned)
            want.push_back(warning);
        EXPECT_EQ(con.out, want) << std::oct << t.mode;
        struct stat st {};
        stat("config.xml", &st);
        // The wider mask also covers the set-id and sticky bits: loading may warn about the mode
        // but must not change any of it.
        EXPECT_EQ(st.st_mode & 07777, t.mode) << "left as it is";
        // Gives write permission back, since after the 0400 row an ordinary user could not open
        // the file to write the next one.
        chmod("config.xml", 0600);
    }
}

// Covers paths that are no ordinary file, a file over the size limit and contents the parser
// refuses. The start must report the reason and end without writing, so that a user can still mend
// the file by hand.
TEST_F(ConfInit, FileThatCannotBeReadIsLeftUntouched)
{
    // The explicit length keeps the zero bytes, at which a plain C string would end. The literal
    // is split after \x7f because the E that follows would otherwise be read as another hex digit.
    const std::string garbage = std::string("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe", 13);
    // The FIFO row also guards against a hang: opening a FIFO for reading normally blocks until a
    // writer appears, so the loader has to find out what kind of file it has first.
    struct {
        std::function<void()> make;
        std::string message;
    } cases[] = {
        {[] { fs::create_directory("config.xml"); },
         "Error reading configuration file config.xml: Is a directory"},
        {[] { mkfifo("config.xml", 0600); }, "Error reading configuration file config.xml: not a regular file"},
        {[] {
             // ftruncate sets the length without writing data, so the 50 << 20 = 52428800 bytes
             // cost next to no disk space yet lie well above the 4 MiB limit.
             int fd = open("config.xml", O_CREAT | O_WRONLY, 0600);
             EXPECT_EQ(ftruncate(fd, 50 << 20), 0);
             close(fd);
         },
         "Error reading configuration file config.xml: the file is larger than 4 MiB"},
        {[&] { write_file("config.xml", garbage); },
         "Error reading XML data in configuration file: not well-formed (invalid token) at line 1, column 1"},
        {[] { write_file("config.xml", "<config><servers><server><debug>yes</debug></server></servers></config>"); },
         "Error reading XML data in configuration file: element config/servers/server/debug at line 1: \"yes\" is "
         "not a boolean (true or false)"},
        {[] { write_file("config.xml", ""); }, "Error reading XML data in configuration file: no element found at line 1, column 1"},
        {[] { write_file("config.xml", "<settings/>"); },
         "Error reading XML data in configuration file: the root element is \"settings\", not \"config\""},
    };
    for (auto& t : cases) {
        // remove_all and not remove, as the same call must clear whatever the previous row left, a
        // directory included.
        fs::remove_all("config.xml");
        t.make();
        // The contents are kept just for small regular files. Testing the type first avoids asking
        // for the size of a directory or FIFO, and reading the FIFO here would block the test.
        const bool small = fs::is_regular_file("config.xml") && fs::file_size("config.xml") < 4096;
        const auto size = fs::is_regular_file("config.xml") ? fs::file_size("config.xml") : 0;
        const std::string before = small ? read_file("config.xml") : "";
        auto mtime = fs::last_write_time("config.xml");
        scripted_console con;
        EXPECT_FALSE(conf_init("config.xml"));
        auto want = head();
        want.push_back(t.message);
        EXPECT_EQ(con.out, want);
        // Catches a rewrite with identical contents too, which the comparison of the text below
        // could not notice.
        EXPECT_EQ(fs::last_write_time("config.xml"), mtime) << t.message;
        if (small) {
            EXPECT_EQ(read_file("config.xml"), before);
        } else if (size) {
            EXPECT_EQ(fs::file_size("config.xml"), size);
        }
        // Exactly one entry in the directory: no temporary or backup file may remain beside
        // config.xml.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
        // A start can leave its directory in `wd`, where the next one would take it for a
        // requested working directory.
        wd.clear();
    }
}

// Each row leaves out a different part of a server. A missing name is complained about and asked
// for first, even when the host or port is missing as well.
TEST_F(ConfInit, IncompleteServersAreAskedForWhatTheyLack)
{
    const std::string name_q = "Enter the display name for the server. This will be used when displaying logged events, "
                               "and if the server is inactive, to set the server to be the active server, or select "
                               "the server in certain commands.\r\nEnter abort to cancel.";
    struct {
        // In the complaint the host and port are joined by a colon, so "example.org:" lacks its
        // port and ":10333" its host. When a host is present, the question offers to change it
        // instead of asking for it from nothing.
        std::string name, host, port, complaint, question;
    } cases[] = {
        {"", "", "", "Error: a server is missing connection information and a display name.", name_q},
        {"", "example.org", "", "Error: the server connecting to example.org: has no display name.", name_q},
        {"", "", "10333", "Error: the server connecting to :10333 has no display name.", name_q},
        {"Home", "", "10333", "Error: the server called Home has no connection information.",
         "Enter the server's hostname.\r\nEnter abort to cancel."},
        {"Home", "example.org", "", "Error: the server called Home has no connection information.",
         "\r\nThe current hostname is example.org. Would you like to change it?\r\nEnter yes, no, or abort to cancel."},
    };
    for (const auto& t : cases) {
        // The complete server comes first and must draw no complaint, which would show up as an
        // extra message below.
        write_file("config.xml", config_xml(server_xml("fine", "127.0.0.1", "1") + server_xml(t.name, t.host, t.port)));
        // The input ends at the first question: that aborts the start.
        scripted_console con;
        EXPECT_FALSE(conf_init("config.xml"));
        // Skips the welcome, directory and loaded messages. The rest must be exactly the complaint
        // and one question, so nothing is printed after the input ends.
        EXPECT_EQ(tail(con, 3), (std::vector<std::string>{t.complaint + " Operation not permitted.", t.question}));
        wd.clear();
    }
}

// The second server lacks both name and port. The answers give the name, confirm it, keep the host
// that is there and supply the port, after which the connection is tried.
TEST_F(ConfInit, RepairedServerIsSavedAndTheStartGoesOn)
{
    ttsim::server srv;
    ASSERT_TRUE(srv.start());
    const std::string port = std::to_string(srv.port());
    write_file("config.xml", config_xml(server_xml("fine", "127.0.0.1", "1") + server_xml("", "127.0.0.1", "")));
    scripted_console con({"Fixed", "y", "n", port});
    EXPECT_TRUE(conf_init("config.xml"));
    expect_in_order(con.out, {"Error: the server connecting to 127.0.0.1: has no display name. Operation not permitted.",
                              "Attempting test connection.", "Test connection successful."});
    EXPECT_EQ(server_names(), (std::vector<std::string>{"fine", "Fixed"}));
    const std::string saved = read_file("config.xml");
    EXPECT_NE(saved.find("<name>Fixed</name>"), std::string::npos);
    EXPECT_NE(saved.find("<port>" + port + "</port>"), std::string::npos);
    // The trial connection does not stay open after the repair. Index 1 shows that the repaired
    // server kept its place behind "fine".
    EXPECT_FALSE(c->Servers_read().at(1)->connected());
}

// The script picks the second server and tries a taken name, an empty one and the taken name in
// another case before "Office". It then declines the confirmation, which leads back to the menu,
// and goes through the rename again.
TEST_F(ConfInit, DuplicateNamesRenameRefusesAnyCaseOfATakenName)
{
    write_file("config.xml", config_xml(server_xml("Home", "127.0.0.1", "1") + server_xml("home", "127.0.0.2", "1",
                                                                                           "<password>pw</password>")));
    chmod("config.xml", 0600); // no warning about its bits
    scripted_console con({"2", "y", "HOME", "", "hOmE", "Office", "no", "2", "yes", "Office", "y"});
    EXPECT_TRUE(conf_init("config.xml"));
    const std::string menu = "Please select a server to rename or remove from the following menu.\r\n"
                             "[1]: Home (127.0.0.1:1)\r\n[2]: home (127.0.0.2:1)\r\nEnter abort to cancel.";
    const std::string ask = "Enter a new name for the server, or abort to cancel.\r\nEnter abort to cancel.";
    // The output is compared message by message up to the second menu, so the refusals, the masked
    // password and the return to the menu after "no" are all fixed in their order.
    auto want = loaded();
    want.insert(want.end(), {
        "2 servers have been found that are named Home\r\nThe duplicates must be renamed or removed, as all server "
        "names must be unique. Server name checking is case insensitive.",
        menu,
        "This server has the following information:\r\nName: home\r\nHost: 127.0.0.2\r\nTCP port: 1\r\n"
        "Password: ********\r\nAutomatically connect on start: no\r\nAutomatically reconnect on disconnect: no\r\n"
        "Automatically reconnect when kicked: no\r\nDisplay extended connection info: no\r\n"
        "Display status updates: no\r\nDisplay subscription updates: no\r\nDisplay server events if inactive: no\r\n"
        "Beep on critical server events: no\r\nLog server events: no",
        "\r\nWould you like to rename the server?\r\nEnter yes, no, or abort to cancel.",
        ask,
        "A server with the name HOME already exists.",
        ask,
        "An empty value is not supported.",
        ask,
        "A server with the name hOmE already exists.",
        ask,
        "\r\nDo you wish to rename the server to Office?\r\nEnter yes, no, or abort to cancel.",
        menu,
    });
    // The clamp lets a start that printed too little fail the comparison instead of copying past
    // the end.
    std::vector<std::string> first(con.out.begin(), con.out.begin() + static_cast<long>(std::min(want.size(), con.out.size())));
    EXPECT_EQ(first, want);
    expect_in_order(con.out, {"Server renamed to Office"});
    EXPECT_EQ(con.out.back(), "Server renamed to Office");
    EXPECT_EQ(server_names(), (std::vector<std::string>{"Home", "Office"}));
    EXPECT_NE(read_file("config.xml").find("<name>Office</name>"), std::string::npos);
}

// The two names differ just in the case of letters outside ASCII, so folding ASCII letters alone
// would miss them. Declining both rename and removal leads back to the menu, and with one of the
// two gone the names are unique again.
TEST_F(ConfInit, DuplicateNamesRemovalEndsTheResolution)
{
    write_file("config.xml", config_xml(server_xml("Ünï", "127.0.0.1", "1") + server_xml("x", "127.0.0.3", "1") +
                                        server_xml("üNÏ", "127.0.0.2", "1")));
    scripted_console con({"1", "n", "n", "1", "no", "yes"});
    EXPECT_TRUE(conf_init("config.xml"));
    expect_in_order(con.out, {"2 servers have been found that are named Ünï\r\nThe duplicates must be renamed or "
                              "removed, as all server names must be unique. Server name checking is case insensitive.",
                              "\r\nDo you wish to remove the server?Enter yes, no, or abort to cancel.",
                              "\r\nDo you wish to remove the server?Enter yes, no, or abort to cancel.",
                              "Server removed."});
    EXPECT_EQ(con.out.back(), "Server removed.");
    EXPECT_EQ(server_names(), (std::vector<std::string>{"x", "üNÏ"}));
    // The search is by bytes, so the remaining "üNÏ" does not match it.
    EXPECT_EQ(read_file("config.xml").find("Ünï"), std::string::npos);
}

// Servers that lead to the same place cannot be settled by renaming: the user picks the one to
// keep and the others go. The second row first declines server 3 and then keeps server 2, which
// removes s1 and s3.
TEST_F(ConfInit, DuplicateAddressesKeepOne)
{
    struct {
        int count;
        std::vector<std::string> answers;
        std::string title_part, report;
        std::vector<std::string> left;
    } cases[] = {
        {2, {"2", "y"}, "The other server will be removed.", "1 server removed.", {"s2"}},
        {3, {"3", "n", "2", "yes"}, "The other servers will be removed.", "2 servers removed.", {"s2"}},
    };
    for (const auto& t : cases) {
        std::string servers;
        for (int i = 1; i <= t.count; ++i)
            servers += server_xml("s" + std::to_string(i), "127.0.0.1", "10333");
        // Another port, and a host that cannot resolve, are never duplicates.
        servers += server_xml("other port", "127.0.0.1", "010333");
        // A host label may have at most 63 characters, so this one of 64 cannot resolve on any
        // network. The two servers that use it have the same host and port and must still both
        // survive.
        const std::string unresolvable = std::string(64, 'x') + ".invalid";
        servers += server_xml("lost1", unresolvable, "10333") + server_xml("lost2", unresolvable, "10333");
        write_file("config.xml", config_xml(servers));
        scripted_console con(t.answers);
        EXPECT_TRUE(conf_init("config.xml"));
        expect_in_order(con.out, {std::to_string(t.count) +
                                      " servers have been found that are connecting to the same place.\r\nThe duplicates "
                                      "must be removed, as multiple connections to the same server are not permitted.",
                                  "\r\nIs this the server you wish to keep?\r\nEnter yes, no, or abort to cancel.",
                                  t.report});
        EXPECT_EQ(con.out.back(), t.report);
        // Message 4 is the menu: 0 to 2 are the usual start, and 3 announces the duplicates. Its
        // title has to use the singular for one server to remove and the plural for two.
        EXPECT_NE(con.out.at(4).find(t.title_part), std::string::npos) << con.out.at(4);
        auto want = t.left;
        want.insert(want.end(), {"other port", "lost1", "lost2"});
        EXPECT_EQ(server_names(), want);
        wd.clear();
    }
}

// Stops at the menu, at the rename question, at the name entry and, with no answers, at the end of
// the input. The file is written once before the loop, so each run relies on the one before having
// left the duplicates in it.
TEST_F(ConfInit, AbortedResolutionStopsTheStart)
{
    write_file("config.xml", config_xml(server_xml("a", "127.0.0.1", "1") + server_xml("A", "127.0.0.2", "1")));
    for (const auto& answers : std::vector<std::vector<std::string>>{{"abort"}, {"1", "abort"}, {"1", "y", "abort"}, {}}) {
        scripted_console con(answers);
        EXPECT_FALSE(conf_init("config.xml"));
        wd.clear();
    }
    // The same for duplicate addresses, where the abort comes at the question whether to keep the
    // chosen server.
    write_file("config.xml", config_xml(server_xml("a", "127.0.0.1", "1") + server_xml("b", "127.0.0.1", "1")));
    scripted_console con({"1", "abort"});
    EXPECT_FALSE(conf_init("config.xml"));
}

// A lone server must not be matched with itself. Such a mistake would ask a question, and the read
// count would no longer be 0.
TEST_F(ConfInit, ASingleServerIsNeverADuplicateOfItself)
{
    write_file("config.xml", config_xml(server_xml("a", "127.0.0.1", "1")));
    scripted_console con;
    EXPECT_TRUE(conf_init("config.xml"));
    EXPECT_EQ(con.reads, 0);
}

// The stored active name is looked up without regard to case. A match is saved again in the
// server's own spelling, and a name that matches no server is dropped with a notice.
TEST_F(ConfInit, ActiveServerIsRestoredInItsOwnSpellingOrCleared)
{
    const std::string servers = server_xml("Home", "127.0.0.1", "1");
    {
        write_file("config.xml", config_xml(servers, "<ActiveServer>hOME</ActiveServer>"));
        scripted_console con;
        EXPECT_TRUE(conf_init("config.xml"));
        EXPECT_EQ(con.out, loaded());
        EXPECT_EQ(c->Server_active_read(), c->Servers_read().at(0));
        EXPECT_NE(read_file("config.xml").find("<ActiveServer>Home</ActiveServer>"), std::string::npos);
    }
    wd.clear();
    {
        write_file("config.xml", config_xml(servers, "<ActiveServer>gone</ActiveServer>"));
        scripted_console con;
        EXPECT_TRUE(conf_init("config.xml"));
        auto want = loaded();
        want.push_back("Notice: unable to find server gone. Clearing active server.");
        EXPECT_EQ(con.out, want);
        // An unknown name leaves no active server rather than falling back to the one that is
        // configured.
        EXPECT_EQ(c->Server_active_read(), nullptr);
        // The element is left out altogether, not written empty.
        EXPECT_EQ(read_file("config.xml").find("ActiveServer"), std::string::npos);
    }
}

TEST_F(ConfInit, StartedInTheHomeDirectoryMovesIntoItsOwnFolder)
{
    // Makes the temporary directory the home directory as well, so the two are identical without
    // touching the real one. The guard puts HOME back when the test ends.
    env_guard home("HOME", dir.path.string());
    ::umask(022);
    scripted_console con;
    EXPECT_FALSE(conf_init("config.xml")); // a first run, ended by the end of input
    const std::string moved = dir.path.string() + "/Corvanis DuzuRodi Roz";
    EXPECT_EQ(std::vector<std::string>(con.out.begin(), con.out.begin() + 5),
              (std::vector<std::string>{welcome,
                                        "WARNING: Current working directory and user home directory are identical:\r\n" +
                                            dir.path.string() + "\r\nOperation not permitted. Attempting home directory change.",
                                        "Home directory change successful.", "Current working directory:\r\n" + moved,
                                        "Creating configuration file config.xml"}));
    // `wd` must follow the move and hold the absolute path of the new folder.
    EXPECT_EQ(wd, moved);
    EXPECT_EQ(fs::current_path(), moved);
    EXPECT_FALSE(fs::exists(moved + "/config.xml")); // created there, then deleted by the abort
    struct stat st {};
    stat(moved.c_str(), &st);
    // The umask of 022 set above takes the write bits from group and others, so the result does
    // not depend on the environment the test runs in.
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // A file in the way of the folder stops the start.
    fs::current_path(dir.path);
    fs::remove_all(moved);
    write_file(moved, "");
    wd.clear();
    scripted_console again;
    EXPECT_FALSE(conf_init("config.xml"));
    EXPECT_EQ(again.out.back(), "Home directory change failed.\r\nNot a directory");
}

// A relative directory in `wd` is entered before the file is opened, since config.xml exists just
// in "sub", and is then stored as an absolute path.
TEST_F(ConfInit, WorkingDirectoryOption)
{
    fs::create_directory("sub");
    write_file("sub/config.xml", config_xml(server_xml("a", "127.0.0.1", "1")));
    {
        wd = "sub";
        scripted_console con;
        EXPECT_TRUE(conf_init("config.xml"));
        EXPECT_EQ(wd, dir.path.string() + "/sub");
        EXPECT_EQ(con.out.at(1), "Current working directory:\r\n" + wd);
    }
    // Goes back up so that "missing" is looked up in the temporary directory and not below "sub".
    fs::current_path(dir.path);
    {
        wd = "missing";
        scripted_console con;
        EXPECT_FALSE(conf_init("config.xml"));
        // Exactly two messages: a failed change ends the start before the current directory is
        // reported or a configuration is looked for or created there.
        EXPECT_EQ(con.out, (std::vector<std::string>{welcome, "Error changing working directory to missing.\r\nNo such "
                                                              "file or directory"}));
    }
}

// An empty server list loads without error, but the start cannot go on until one server exists.
// Aborting here must keep the file, unlike the abort of a first run.
TEST_F(ConfInit, LoadedFileWithoutServersAsksForOne)
{
    write_file("config.xml", config_xml(""));
    scripted_console con({"abort"});
    EXPECT_FALSE(conf_init("config.xml"));
    auto want = loaded();
    want.push_back("There are currently no configured servers, and at least one is required.");
    expect_in_order(con.out, want);
    EXPECT_EQ(con.out.back(), "Aborted.");
    EXPECT_TRUE(fs::exists("config.xml")) << "only a new file is deleted";
}
