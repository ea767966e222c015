// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/file_cmds.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/communication_cmds.h"
#include "commands/live_commands_fixture.h"
#include "server/transfer.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using cmdtest::live_commands;
namespace fs = std::filesystem;

namespace {

// Checks listing, downloading, uploading and deleting channel files by moving real bytes between a
// simulated server and temporary folders. A test logs the bot in, puts it in channel 2, places
// files on one side, runs a command and compares the messages, the bytes and the folder's content.
// Transfers go on after the command has returned, so tests wait for the closing message, and for
// the count of running transfers to reach zero before they look for leftovers. Faults and time
// limits set by a test are reset in TearDown().
std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    // A file that can't be opened gives an empty string, the same as an empty file, so comparisons
    // need content that isn't empty.
    all << in.rdbuf();
    return all.str();
}

void put(const std::string& path, const std::string& data)
{
    // The stream closes when the function returns, so the data is in the file before a command
    // reads it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

// Bytes that a shifted or dropped block would change.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    // The product repeats every 256 bytes, so the block number is added: byte 0 is 0, but byte
    // 4096 is 1. The blocks themselves repeat only after 1 MiB, more than any size used here.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
    return s;
}

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to make comparisons
    // stable.
    std::sort(out.begin(), out.end());
    return out;
}

struct FileCommands : live_commands {
    temp_dir files; // ttsim's folder of channel files
    temp_dir local; // where the bot downloads to and uploads from

    void SetUp() override
    {
        live_commands::SetUp();
        srv.set_files_dir(files.path());
    }
    void TearDown() override
    {
        live_commands::TearDown();
        srv.set_transfer_faults({});
        // The limits are not part of the fixture; without this reset, a test's 300 ms limit would
        // carry over to the tests after it.
        transfer_limits_set({});
    }

    // Logs the bot in to `account` and puts it in /Lobby/, where readme.txt is.
    void in_lobby(const std::string& account = "bot")
    {
        login(account);
        join(bot, 2);
    }
    // A file the server has and the bot knows about.
    void server_file(const std::string& name, const std::string& data)
    {
        // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling
        // test goes on.
        ASSERT_NE(srv.add_file_data(2, name, data, "alice"), 0);
        // The bot learns of the file a little later than the server has it, and the commands need
        // it in the bot's own copy of the channel.
        ASSERT_TRUE(eventually([&] { return home->Channel_find_id(2)->File_find_name(name).has_value(); }));
    }
    std::string at(const std::string& name) const { return local.path() + "/" + name; }
};

} // namespace

TEST_F(FileCommands, ListShowsEachFileAndTheTotal)
{
    in_lobby();
    server_file("notes.txt", std::string(2048, 'n'));
    scripted_console con;
    cmd_files("");
    const std::string shown = con.screen();
    EXPECT_NE(shown.find("Files in /Lobby/:\r\nreadme.txt, 42 bytes, from admin, uploaded 2026-01-02"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\r\nnotes.txt, 2.0 KiB, from alice, uploaded "), std::string::npos) << shown;
    // 2048 and 42 bytes make 2090, which is 2.04 KiB and shown as 2.0.
    EXPECT_NE(shown.find("2 files, 2.0 KiB in all."), std::string::npos) << shown;

    scripted_console other;
    cmd_files("/away/");
    EXPECT_EQ(other.out.back(), "Only an administrator can reach the files of a channel the bot isn't in.");
}

TEST_F(FileCommands, AChannelNotChosenIsNotCalledMissing)
{
    in_lobby();
    {
        scripted_console con({"n"});
        cmd_files("lobby"); // /Lobby/ and /Lobby/Games/
        // The text matches two channels and the operator turns down the choice, so the message
        // must not claim that the channel doesn't exist.
        EXPECT_EQ(con.out.back(), "No channel selected. Aborted.") << con.screen();
    }
    {
        scripted_console con({"y"});
        cmd_files("99");
        const std::string shown = con.screen();
        EXPECT_NE(shown.find("channel 99 doesn't exist."), std::string::npos) << shown;
        // The number was already reported as missing, so the closing message must not say it a
        // second time in other words.
        EXPECT_EQ(shown.find("The channel 99"), std::string::npos) << "said once: " << shown;
        EXPECT_EQ(con.out.back(), "No channel selected. Aborted.");
    }
    scripted_console con;
    cmd_files("/nowhere/");
    EXPECT_EQ(con.out.back(), "The channel /nowhere/ doesn't exist.");
}

TEST_F(FileCommands, DownloadGetsEveryByteAndLeavesNoTemporaryFile)
{
    in_lobby();
    // The three extra bytes make the size uneven, so a short last block has to be handled too.
    const std::string data = pattern(700 * 1024 + 3);
    server_file("data.bin", data);
    {
        scripted_console con;
        cmd_download("data.bin " + local.path());
    }
    ASSERT_TRUE(events->wait_for("Downloaded data.bin (700.0 KiB) in ")) << events->screen();
    EXPECT_EQ(slurp(at("data.bin")), data);
    // Exactly one name is left, so a temporary file used on the way would be noticed.
    EXPECT_EQ(names_in(local.path()), std::vector<std::string>{"data.bin"});
    EXPECT_TRUE(events->wait_for("Downloading data.bin (700.0 KiB) from /Lobby/ to "));
    // The recorded file, by channel and name, under a name of our choice.
    {
        scripted_console con;
        // The target is a folder in the first download and a full file path here, which also sets
        // the name to save under.
        cmd_download("/Lobby/readme.txt " + at("copy.txt"));
    }
    ASSERT_TRUE(events->wait_for("Downloaded readme.txt (42 bytes) in ")) << events->screen();
    EXPECT_EQ(slurp(at("copy.txt")), "This is a test file placed by the config.\n");
}

TEST_F(FileCommands, ServerNamesNeverPickTheFolderNorCarryControls)
{
    // Both kinds of slash separate folders, and only the last part of the name is kept. Each
    // control character becomes one underscore, also the one that takes two bytes in UTF-8, while
    // other letters such as the accented one stay. A name with nothing usable left, such as ".."
    // or "dir/", is saved as "download".
    const struct {
        std::string_view from_server, saved;
    } cases[] = {
        {"../../etc/passwd", "passwd"},
        {"a\\b\\c.txt", "c.txt"},
        {"bell\a\x1b[2J\nname.txt", "bell__[2J_name.txt"},
        {"c1\xc2\x9b" "x", "c1_x"},
        {"..", "download"},
        {"dir/", "download"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_name_local(c.from_server), c.saved) << c.from_server;

    in_lobby();
    server_file("../up\x1b" "name", "evil");
    scripted_console con;
    // The part after /Lobby/ is the file's whole name on the server, slash included; it must not
    // be taken for a path.
    cmd_download("/Lobby/../up\x1b" "name " + local.path());
    ASSERT_TRUE(con.wait_for("Downloaded ")) << con.screen();
    EXPECT_EQ(names_in(local.path()), std::vector<std::string>{"up_name"});
    EXPECT_EQ(slurp(at("up_name")), "evil");
}

TEST_F(FileCommands, AnExistingFileIsReplacedOnlyWhenTheOperatorAgrees)
{
    in_lobby();
    put(at("readme.txt"), "mine");
    {
        scripted_console con({"n"});
        cmd_download("readme.txt " + local.path());
        EXPECT_EQ(con.out.back(), "Download cancelled.");
        // Refusing the question leaves the operator's own file with its old content.
        EXPECT_EQ(slurp(at("readme.txt")), "mine");
    }
    EXPECT_TRUE(sent("regrecvfile").empty()) << "nothing is asked of the server before the answer";
    {
        scripted_console con({"y"});
        cmd_download("readme.txt " + local.path());
    }
    ASSERT_TRUE(events->wait_for("Downloaded readme.txt")) << events->screen();
    EXPECT_EQ(slurp(at("readme.txt")), "This is a test file placed by the config.\n");
}

TEST_F(FileCommands, ABrokenDownloadLeavesNoFileAndSaysWhy)
{
    in_lobby();
    server_file("big.bin", pattern(300000));
    const struct {
        ttsim::transfer_faults fault;
        const char* said;
    } cases[] = {
        {{100000, false, 0}, "Download of big.bin failed: connection lost after 100000 of 300000 bytes."},
        {{-1, false, 5}, "Download of big.bin failed: the server sent more bytes than it announced."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        srv.set_transfer_faults(c.fault);
        scripted_console con;
        cmd_download("big.bin " + local.path());
        ASSERT_TRUE(con.wait_for(c.said)) << con.screen();
        // The folder is looked at only when no transfer runs any more. A file left by the first
        // row would also bring up the question about replacing it in the second.
        ASSERT_TRUE(eventually([] { return transfers_running() == 0; }));
        EXPECT_TRUE(names_in(local.path()).empty());
    }
}

TEST_F(FileCommands, AStalledDownloadEndsAtItsLimit)
{
    in_lobby();
    server_file("slow.bin", pattern(5000));
    // The server sends 1000 of the 5000 bytes and then goes quiet with the connection still open,
    // so only a time limit can end the download.
    srv.set_transfer_faults({1000, true, 0});
    // The first value is the longest silence allowed, short here so that the test ends quickly.
    transfer_limits_set({300ms, 5s});
    scripted_console con;
    cmd_download("slow.bin " + local.path());
    ASSERT_TRUE(con.wait_for("Download of slow.bin failed: nothing came from the server within 300 milliseconds."))
        << con.screen();
    ASSERT_TRUE(eventually([] { return transfers_running() == 0; }));
    EXPECT_TRUE(names_in(local.path()).empty());
}

TEST_F(FileCommands, ShuttingDownStopsTransfersAndRemovesTheirFiles)
{
    in_lobby();
    server_file("held.bin", pattern(5000));
    srv.set_transfer_faults({1000, true, 0});
    scripted_console con;
    cmd_download("held.bin " + local.path());
    // One running transfer and one file in the folder show that there is something to stop and
    // something to remove.
    ASSERT_TRUE(eventually([&] { return transfers_running() == 1 && names_in(local.path()).size() == 1; }));
    // The bytes have begun to come: the download waits inside the transfer.
    ASSERT_TRUE(eventually([&] {
        // The transfer has a connection of its own, so the lines of every user are searched and
        // not only the bot's.
        for (const auto& u : srv.users())
            for (const auto& l : srv.lines_from(u.id))
                if (l == "filedeliver")
                    return true;
        return false;
    }));
    // Nobody cancels the download itself: shutting the server down has to end its transfers too.
    home->Shutdown();
    ASSERT_TRUE(con.wait_for("Download of held.bin failed: the transfer was stopped.")) << con.screen();
    ASSERT_TRUE(eventually([] { return transfers_running() == 0; }));
    EXPECT_TRUE(names_in(local.path()).empty());
}

TEST_F(FileCommands, UploadSendsEveryByteAndTheFileAppears)
{
    in_lobby();
    const std::string data = pattern(400 * 1024 + 7);
    put(at("up.bin"), data);
    {
        scripted_console con;
        cmd_upload(at("up.bin"));
    }
    ASSERT_TRUE(events->wait_for("Uploaded up.bin (400.0 KiB) in ")) << events->screen();
    EXPECT_EQ(srv.file_data(2, "up.bin"), data);
    EXPECT_TRUE(fs::exists(files.path() + "/2")) << "ttsim keeps it in its folder";
    EXPECT_TRUE(events->wait_for("File added to /Lobby/.\r\nFilename: up.bin\r\nFile owner: bot"));
    // The id differs from run to run, so it is copied from the sent line. Everything before it is
    // really compared, including the size: 400 * 1024 + 7 = 409607.
    EXPECT_EQ(last_sent("regsendfile"), "regsendfile chanid=2 filename=\"up.bin\" filesize=409607 id=" +
                                            last_sent("regsendfile").substr(last_sent("regsendfile").rfind('=') + 1));
}

TEST_F(FileCommands, UploadRefusesWhatCannotGo)
{
    in_lobby();
    put(at("big.bin"), std::string(200, 'b'));
    put(at("readme.txt"), "again");
    auto lobby = srv.channel(2);
    lobby->diskquota = 100;
    ASSERT_TRUE(srv.update_channel(*lobby));
    // The bot must know the new quota before the uploads, because the free space in the last row
    // is worked out from it: 100 less the 42 bytes of readme.txt leaves 58.
    ASSERT_TRUE(eventually([&] { return home->Channel_find_id(2)->Quota_read() == 100; }));
    const struct {
        std::string param;
        std::string said;
    } cases[] = {
        {at("missing.txt"), "The file " + at("missing.txt") + " doesn't exist."},
        {local.path(), local.path() + " is a folder, not a file."},
        {"/dev/null", "/dev/null is not a regular file."},
        {at("readme.txt"), "There is already a file readme.txt in /Lobby/."},
        {at("big.bin"), "The file big.bin (200 bytes) is larger than the free space of /Lobby/ (58 bytes)."},
    };
    for (const auto& c : cases) {
        scripted_console con;
        cmd_upload(c.param);
        EXPECT_EQ(con.out.back(), c.said);
    }
    // Every row must be turned down before the server is asked for an upload.
    EXPECT_TRUE(sent("regsendfile").empty());
}

TEST_F(FileCommands, RefusalsOfRightsAreShown)
{
    ttsim::account limited = ttsim::plain_account("limited", "pw");
    // Takes just the upload right away from the default set, so the refusal can have no other
    // cause.
    limited.rights = ttsim::kDefaultUserRights & ~ttsim::kRightUploadFiles;
    srv.add_account(limited);
    in_lobby("limited");
    put(at("up.bin"), "x");
    {
        scripted_console con;
        cmd_upload(at("up.bin"));
        EXPECT_EQ(con.out.back(), "You don't have the right to upload files.");
    }
    // Whose file may be deleted is the server's to say, as it said in the recording.
    scripted_console con({"y"});
    cmd_deletefile("readme.txt");
    EXPECT_NE(con.screen().find("Failed to delete file: Command not authorized"), std::string::npos)
        << con.screen() << events->screen();
    EXPECT_EQ(con.out.back(), "Command unsuccessful.");
}

TEST_F(FileCommands, DeleteAsksAndRemovesTheFile)
{
    in_lobby();
    // Added directly and not through server_file(), because that makes alice the owner and here
    // the bot has to own the file.
    ASSERT_NE(srv.add_file_data(2, "mine.txt", "x", "bot"), 0);
    ASSERT_TRUE(eventually([&] { return home->Channel_find_id(2)->File_find_name("mine.txt").has_value(); }));
    {
        scripted_console con({"n"});
        cmd_deletefile("mine.txt");
        EXPECT_EQ(con.out.back(), "Aborted.");
    }
    // After the "n" the server must still have the file, or the deletion below would prove
    // nothing.
    EXPECT_TRUE(srv.file_data(2, "mine.txt"));
    scripted_console con({"y"});
    cmd_deletefile("mine.txt");
    EXPECT_EQ(con.out.back(), "Command successful.");
    EXPECT_FALSE(srv.file_data(2, "mine.txt"));
    // The bot's own list has to lose the file as well, so a later listing doesn't show it.
    EXPECT_FALSE(home->Channel_find_id(2)->File_find_name("mine.txt"));
}

TEST_F(FileCommands, WithoutATerminalProgressIsPlainLinesAtMostEachTenth)
{
    in_lobby();
    server_file("slow.bin", pattern(200000));
    // The pause of 100 ms stretches the download so that several progress lines fall due.
    srv.set_transfer_faults({-1, false, 0, 100ms}); // about two seconds
    scripted_console con;
    cmd_download("slow.bin " + local.path());
    ASSERT_TRUE(con.wait_for("Downloaded slow.bin (195.3 KiB) in ")) << con.screen();
    std::vector<std::string> progress;
    for (const auto& m : con.messages())
        if (m.starts_with("slow.bin: "))
            progress.push_back(m);
    ASSERT_GE(progress.size(), 2u) << con.screen();
    EXPECT_LE(progress.size(), 10u) << con.screen();
    int last = -1;
    for (const auto& m : progress) {
        EXPECT_EQ(m.find('\x1b'), std::string::npos) << "never redrawn";
        EXPECT_NE(m.find(" of 195.3 KiB, "), std::string::npos) << m;
        // The prefix "slow.bin: " is 10 characters long, so the number starts right after it and
        // stoi stops at the first character that isn't a digit.
        const int percent = std::stoi(m.substr(10));
        // Each line must lie in a higher tenth than the one before: after 23 percent the next
        // needs at least 30. For the first line last is -1, and -1 / 10 is 0 in C++, so any
        // percentage from 0 up is accepted.
        EXPECT_GE(percent / 10, last / 10 + (last < 0 ? 0 : 1)) << "one line per tenth at most: " << m;
        last = percent;
    }
    EXPECT_EQ(slurp(at("slow.bin")), pattern(200000));
}
