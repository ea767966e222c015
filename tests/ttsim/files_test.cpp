// SPDX-License-Identifier: GPL-3.0-or-later
// Channel file transfers as the recording shows them, over real connections.
#include <gtest/gtest.h>

#include "support/line_client.h"
#include "ttsim.h"

using namespace std::chrono_literals;

namespace {

// Reads lines until `end`; the lines before it.
std::vector<std::string> lines_until(line_client& c, const std::string& end)
{
    std::vector<std::string> out;
    // The loop also stops when read_line yields nothing, so a missing `end` shows up as a failed
    // comparison in the caller, which sees only the lines that did come.
    for (auto l = c.read_line(); l && *l != end; l = c.read_line())
        out.push_back(*l);
    return out;
}

} // namespace

// alice's connection asks for each transfer and gets an id for it; a second connection, which
// never logs in, names that id and carries the bytes. The steps build on each other: the file
// uploaded first is the one deleted last.
TEST(Files, UploadAndDownloadSpeakAsRecorded)
{
    ttsim::server srv;
    std::string err;
    ASSERT_TRUE(srv.load_config_file(TTSIM_WORLD, &err)) << err;
    ASSERT_TRUE(srv.start());
    line_client alice(srv.port());
    ASSERT_TRUE(alice.read_line());
    alice.send_line("login username=\"alice\" password=\"alicepass\" nickname=\"Alice\" clientname=\"Probe\" "
                    "protocol=\"5.1\" version=\"1.0\" id=1");
    lines_until(alice, "end id=1");
    alice.send_line("join chanid=2 password=\"\" id=2");
    lines_until(alice, "end id=2");

    alice.send_line("regsendfile chanid=2 filename=\"hello.txt\" filesize=26 id=3");
    EXPECT_EQ(lines_until(alice, "end id=3"),
              (std::vector<std::string>{"begin id=3", "fileaccepted transferid=1", "ok"}));
    line_client up(srv.port());
    ASSERT_TRUE(up.read_line()); // the welcome
    up.send("sendfile transferid=1\r\n");
    EXPECT_EQ(up.read_line(), "filedeliver filesize=26 filename=\"hello.txt\"");
    // The two writes, 19 and 7 bytes, make up the 26 announced in filesize, so the server has to
    // join them before it reports completion.
    up.send("hello from the raw ");
    up.send("client\n");
    EXPECT_EQ(up.read_line(), "filecompleted");
    // "end id=3" was already read, so this line belongs to no command of alice's: the finished
    // upload itself caused it.
    auto added = alice.read_line();
    ASSERT_TRUE(added);
    EXPECT_TRUE(ttsim::line_has("addfile", {{"filename", "hello.txt"}, {"filesize", "26"}, {"owner", "alice"},
                                            {"chanid", "2"}})(*added))
        << *added;
    EXPECT_EQ(srv.file_data(2, "hello.txt"), "hello from the raw client\n");

    // The upload is over, so its transfer id is free and this request gets 1 again.
    alice.send_line("regrecvfile chanid=2 filename=\"readme.txt\" id=4");
    EXPECT_EQ(lines_until(alice, "end id=4"),
              (std::vector<std::string>{"begin id=4", "fileaccepted transferid=1", "ok"}));
    line_client down(srv.port());
    ASSERT_TRUE(down.read_line());
    down.send("recvfile transferid=1\r\n");
    // The 42 bytes are the 41 characters compared below and the line end, which read_line takes
    // off.
    EXPECT_EQ(down.read_line(), "fileready transferid=1 filesize=42");
    down.send("filedeliver\r\n");
    EXPECT_EQ(down.read_line(), "This is a test file placed by the config.");

    // alice may not delete the file that the config placed, but may delete the one she uploaded.
    alice.send_line("deletefile chanid=2 filename=\"readme.txt\" id=5");
    EXPECT_EQ(lines_until(alice, "end id=5"),
              (std::vector<std::string>{"begin id=5", "error number=2006 message=\"Command not authorized\""}));
    alice.send_line("deletefile chanid=2 filename=\"hello.txt\" id=6");
    EXPECT_EQ(lines_until(alice, "end id=6"),
              (std::vector<std::string>{"begin id=6", "removefile filename=\"hello.txt\" chanid=2", "ok"}));
}
