// SPDX-License-Identifier: GPL-3.0-or-later
// The ttsim program as terminal tests run it: a child process that prints its port.
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/line_client.h"
#include "support/process.h"

// Starts the built program as a child process, reads the port from its output and talks to it as a
// network client would. The child struct owns the process and the read ends of its two pipes, and
// its destructor cleans up when a test leaves early. Tests check both the text and the exit
// status: 0 for a normal stop, 1 for a bad configuration, 2 for bad arguments. The environment
// declared here is handed on to the child.
extern char** environ;

namespace {

// A child with its standard output and error on pipes.
struct child {
    // -1 means there is no process: the pipes or the spawn failed, or wait() has already collected
    // it.
    pid_t pid = -1;
    int out = -1, err = -1;

    // `in`, when given, becomes the child's standard input.
    explicit child(std::vector<std::string> args, int in = -1)
    {
        int o[2], e[2];
        // Close-on-exec keeps the child from inheriting stray pipe ends. The copies that dup2
        // makes on 1 and 2 lose the flag, so they survive the exec.
        if (pipe2(o, O_CLOEXEC) < 0 || pipe2(e, O_CLOEXEC) < 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (in >= 0)
            posix_spawn_file_actions_adddup2(&fa, in, 0);
        posix_spawn_file_actions_adddup2(&fa, o[1], 1);
        posix_spawn_file_actions_adddup2(&fa, e[1], 2);
        // These pointers lead into `args`, which is a by-value parameter and so outlives the spawn
        // call.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group numbered like the child's pid, so signalling the group does
        // not reach the test runner.
        posix_spawnattr_setpgroup(&attr, 0);
        if (posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        ::close(o[1]);
        ::close(e[1]);
        // The write ends were closed above because a copy left open here would keep read_line from
        // seeing the end of the output after the child exits.
        out = o[0];
        err = e[0];
    }
    ~child()
    {
        end_process_group(pid);
        ::close(out);
        ::close(err);
    }

    // Everything on `fd` up to the first LF, or up to its end.
    static std::string read_line(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        std::string s;
        pollfd p{fd, POLLIN, 0};
        char ch;
        // Reading single bytes leaves whatever follows the LF for the next call. The timeout
        // starts anew for each byte, so it limits silence and not the whole line.
        while (::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && ::read(fd, &ch, 1) == 1 && ch != '\n')
            s.push_back(ch);
        return s;
    }

    // The exit status; -1 when it did not exit normally.
    int wait()
    {
        int status = 0;
        ::waitpid(pid, &status, 0);
        end_process_group(pid, true);
        // Once collected, the pid may be reused by the system, so the destructor must not see it
        // again.
        pid = -1;
        // Death by a signal gives -1, so a 0 after SIGTERM proves that the program caught it and
        // exited by itself.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(TtsimProgram, PrintsItsPortServesAndStopsOnSigterm)
{
    child c({TTSIM_BIN, "-c", TTSIM_WORLD});
    ASSERT_GT(c.pid, 0);
    std::string port = child::read_line(c.out);
    ASSERT_FALSE(port.empty()) << child::read_line(c.err);
    line_client cl(static_cast<uint16_t>(std::stoi(port)));
    EXPECT_EQ(cl.read_line(), "teamtalk userid=1 servername=\"TT Test Server\" maxusers=1000 maxiplogins=0 "
                              "usertimeout=60 protocol=\"5.14\"");
    cl.send_line("login username=\"bob\" password=\"bobpass\" nickname=\"B\" id=1");
    EXPECT_EQ(cl.read_line(), "begin id=1");
    // 17 is the length of "accepted userid=1"; the rest of the line is left unchecked.
    EXPECT_EQ(cl.read_line().value_or("").substr(0, 17), "accepted userid=1");
    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait(), 0);
}

TEST(TtsimProgram, RefusesABadConfigurationAndBadArguments)
{
    // mkstemp writes the final name over the X's, so this must be a writable array.
    char path[] = "/tmp/ttsim-conf-XXXXXX";
    int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string text = "account username=\"a\"\nchannel path=\"nope\"\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    {
        child c({TTSIM_BIN, "-c", path});
        EXPECT_EQ(child::read_line(c.err), std::string("ttsim: ") + path + ": line 2: cannot add channel \"nope\": "
                                           "bad path, missing parent or taken");
        EXPECT_EQ(c.wait(), 1);
    }
    ::unlink(path);
    const struct {
        std::vector<std::string> args;
        const char* error;
    } bad_args[] = {
        {{"-p", "70000"}, "ttsim: bad port \"70000\""},
        {{"--lively", "--seed", "-1"}, "ttsim: bad seed \"-1\""},
        {{"--lively", "--pace", "0"}, "ttsim: bad pace \"0\""},
        {{"--lively", "--pace", "9x"}, "ttsim: bad pace \"9x\""},
    };
    for (const auto& b : bad_args) {
        std::vector<std::string> args = {TTSIM_BIN};
        args.insert(args.end(), b.args.begin(), b.args.end());
        child bad(args);
        EXPECT_EQ(child::read_line(bad.err), b.error);
        EXPECT_EQ(bad.wait(), 2);
    }
}

TEST(TtsimProgram, LivelyWorldShowsItsUsersToAClient)
{
    child c({TTSIM_BIN, "-c", TTSIM_WORLD, "--lively", "--seed", "3", "--pace", "30"});
    std::string port = child::read_line(c.out);
    ASSERT_FALSE(port.empty()) << child::read_line(c.err);
    line_client cl(static_cast<uint16_t>(std::stoi(port)));
    cl.send_line("login username=\"admin\" password=\"adminpass\" nickname=\"A\" id=1");
    bool seen = false;
    // A lively world keeps sending lines, so the timeout of a single read would not end the loop;
    // the deadline does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!seen && std::chrono::steady_clock::now() < deadline) {
        auto line = cl.read_line(std::chrono::seconds(30));
        if (!line)
            break;
        seen = line->rfind("loggedin ", 0) == 0 && line->find("clientname=\"Lively\"") != std::string::npos;
    }
    EXPECT_TRUE(seen);
    ::kill(c.pid, SIGTERM);
    EXPECT_EQ(c.wait(), 0);
}

TEST(TtsimProgram, EndsWithItsInputWhenAsked)
{
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    // The child gets only the read end. The write end in[1] is close-on-exec, so closing it here
    // is enough to end the child's input.
    child c({TTSIM_BIN, "--exit-on-eof"}, in[0]);
    ::close(in[0]);
    // A port printed while the input is still open shows that the program did not stop too early.
    EXPECT_FALSE(child::read_line(c.out).empty());
    ::close(in[1]);
    EXPECT_EQ(c.wait(), 0);
}

} // namespace
