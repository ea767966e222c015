// SPDX-License-Identifier: GPL-3.0-or-later
// The real program with a configuration file: how it starts, ends and saves.
#include <sys/wait.h>

#include "config/config_file.h"
#include "config/config_fixture.h"

using namespace cfgtest;

namespace {

// Runs the real program in a temporary folder and checks its exit status, its output and the
// configuration file it leaves. Each test writes a configuration, calls run() and then reads the
// results; run() returns after the program has ended, so the files are complete by then. Both
// output streams go to out.txt in the same folder and come back as one text.
struct run_result {
    int status = -1;
    std::string out;
};

// Runs the program in `dir` with standard input from /dev/null, so it ends after start-up.
run_result run(const temp_dir& dir, const std::string& args = "")
{
    // The paths are quoted to keep blanks in them whole, while `args` stays bare so that the shell
    // splits "-d conf -c my.xml" into four words.
    std::string cmd = "cd '" + dir.path.string() + "' && '" CORVANIS_BIN "' " + args + " </dev/null >out.txt 2>&1";
    int rc = std::system(cmd.c_str());
    run_result r;
    // Otherwise the status stays -1, which matches no expected value.
    if (WIFEXITED(rc))
        r.status = WEXITSTATUS(rc);
    r.out = read_file(dir / "out.txt");
    return r;
}

} // namespace

TEST(ProgramConfig, UnreadableConfigurationEndsWithStatusOne)
{
    temp_dir dir;
    const std::string bad = "<config><displayEventTimestamp>yes</displayEventTimestamp></config>";
    write_file(dir / "config.xml", bad);
    run_result r = run(dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Error reading XML data in configuration file: element config/displayEventTimestamp at "
                         "line 1: \"yes\" is not a boolean"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Shutdown complete."), std::string::npos);
    // A refused file must survive byte for byte, not be replaced by a save.
    EXPECT_EQ(read_file(dir / "config.xml"), bad);
}

TEST(ProgramConfig, ConfigurationIsSavedOnceMoreAtShutdown)
{
    temp_dir dir;
    fs::create_directory(dir.path / "conf");
    // Written by hand in a layout of its own; the save at shutdown puts it in the program's layout.
    write_file(dir / "conf/my.xml", "<config><servers><server><name>a</name><host>127.0.0.1</host><port>1</port>"
                                    "</server></servers></config>");
    // The name after -c is looked up inside the folder given with -d, so conf/my.xml is read and
    // saved.
    run_result r = run(dir, "-d conf -c my.xml");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Loaded configuration from my.xml"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Currently not connected to any servers."), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("Shutdown complete.\n") || r.out.ends_with("Shutdown complete.\r\n")) << r.out;
    config_file f;
    std::string err;
    ASSERT_TRUE(config_parse(read_file(dir / "conf/my.xml"), f, err)) << err;
    // Formatting the parsed file gives back the same bytes only when the program has rewritten it
    // in its own layout.
    EXPECT_EQ(read_file(dir / "conf/my.xml"), config_format(f));
    EXPECT_EQ(f.servers.at(0).DisplayName, "a");
}

TEST(ProgramConfig, NoticeOnlyWhenNoServerConnectsAtStart)
{
    temp_dir dir;
    // No server is started for this: the setting alone has to keep the notice away.
    write_file(dir / "config.xml", "<config><servers><server><name>a</name><host>127.0.0.1</host><port>1</port>"
                                   "<autoConnectOnStart>true</autoConnectOnStart></server></servers></config>");
    run_result r = run(dir);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Currently not connected"), std::string::npos) << r.out;
}
