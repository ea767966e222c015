// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Each test's processes inherit the tag of its build; the run of ctest that started the test (its
// parent) is added, so two runs in one build folder at once never take each other's processes for
// leftovers. The suite's last test looks for its own run's.
const bool run_tagged = [] {
    const char* tag = std::getenv("CORVANIS_TEST_TAG");
    if (tag && !std::strstr(tag, " run "))
        setenv("CORVANIS_TEST_TAG", (std::string(tag) + " run " + std::to_string(getppid())).c_str(), 1);
    return true;
}();

// Everything the child needs, made before the fork: between fork and exec the child of a
// process with threads may call only what is async-signal-safe. An allocation there can wait for
// ever on an allocator lock that another thread held at the moment of the fork.
struct exec_plan {
    // Empty means the child stays in the caller's folder; exec_child tests for that before it
    // changes folder.
    std::string cwd;
    std::vector<std::string> arg_text, env_text;
    std::vector<char*> args, envp; // point into the texts above, so the plan is never copied

    exec_plan(const exec_plan&) = delete;
    exec_plan& operator=(const exec_plan&) = delete;
    exec_plan(const std::vector<std::string>& argv, std::string dir, const std::vector<std::string>& env)
        : cwd(std::move(dir)), arg_text(argv)
    {
        // This process's environment, with TERM=xterm and then `env` ("NAME=value", or "NAME" for
        // an empty value) set over it.
        std::vector<std::string> set{"TERM=xterm"};
        for (const std::string& e : env)
            set.push_back(e.find('=') == std::string::npos ? e + "=" : e);
        // An entry without "=" counts as all name: find gives npos, and substr then returns the
        // whole string.
        auto name_of = [](const std::string& e) { return e.substr(0, e.find('=')); };
        for (char** e = environ; *e; ++e)
            env_text.emplace_back(*e);
        // With `env` {"TERM=dumb", "LANG"}, `set` is TERM=xterm, TERM=dumb, LANG=. Each one first
        // removes the entries of its name, so the child gets TERM=dumb and an empty LANG, once
        // each.
        for (const std::string& s : set) { // a later setting of a name wins
            std::erase_if(env_text, [&](const std::string& e) { return name_of(e) == name_of(s); });
            env_text.push_back(s);
        }
        // Pointers are taken only now that both text vectors have their final size: adding a
        // string later could move the others and leave these pointers dangling.
        for (std::string& a : arg_text)
            args.push_back(a.data());
        // execve finds the end of each array by its null pointer.
        args.push_back(nullptr);
        for (std::string& e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

[[noreturn]] void exec_child(const exec_plan& plan)
{
    // A folder that cannot be entered gives the same status, 127, as a program that cannot be
    // started. _exit skips the exit handlers and stdio buffers the child copied from the parent.
    if (!plan.cwd.empty() && chdir(plan.cwd.c_str()) != 0)
        _exit(127);
    // The signal mask survives exec, so signals blocked in the forking thread would stay blocked
    // in the program.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // execve does not search PATH: args[0] has to be a path, and a relative one is resolved from
    // the folder just entered.
    execve(plan.args[0], plan.args.data(), plan.envp.data());
    _exit(127);
}

} // namespace

std::string strip_control_sequences(const std::string& raw)
{
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r')
            continue; // the terminal turns every line end into CR LF, and readline returns with CR
        if (raw[i] != '\x1b') {
            out.push_back(raw[i]);
            continue;
        }
        // For ESC [ 3 1 m, j starts at the 3 and stops at the m, the first byte in 0x40 to 0x7e;
        // the loop's own ++i then steps past it. A sequence cut off by the end of the input drops
        // everything from its ESC on.
        if (i + 1 < raw.size() && raw[i + 1] == '[') {
            size_t j = i + 2;
            while (j < raw.size() && !(raw[j] >= 0x40 && raw[j] <= 0x7e))
                ++j;
            i = j;
        } else if (i + 1 < raw.size() && raw[i + 1] == ']') {
            size_t j = raw.find('\a', i);
            i = j == std::string::npos ? raw.size() : j;
        } else {
            ++i;
        }
    }
    return out;
}

pty_process::pty_process(const std::vector<std::string>& argv, const std::string& cwd,
                         const std::vector<std::string>& env)
{
    winsize ws{};
    ws.ws_row = 40;
    ws.ws_col = 200;
    const exec_plan plan(argv, cwd, env);
    // The child gets the terminal as its standard input, output and error; the parent keeps the
    // master side in fd_.
    pid_ = forkpty(&fd_, nullptr, nullptr, &ws);
    if (pid_ < 0)
        throw std::runtime_error("forkpty failed");
    if (pid_ == 0)
        exec_child(plan);
}

pty_process::~pty_process()
{
    // forkpty's child leads a session, and so a process group, of its own.
    end_process_group(pid_, reaped_);
    if (fd_ >= 0)
        close(fd_);
}

void pty_process::type(const std::string& bytes)
{
    size_t off = 0;
    while (off < bytes.size()) {
        // The terminal may take only part of the bytes; `off` marks where the next write goes on.
        ssize_t n = write(fd_, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                poll(&p, 1, 1000);
                continue;
            }
            // Other errors end the call without a report; the caller notices only when the
            // expected output fails to come.
            return;
        }
        off += static_cast<size_t>(n);
    }
}

// True means that reading may go on, not that bytes came: an interrupted poll also gives true.
// False covers both the deadline and the end of the output, so wait_exit checks the clock itself.
bool pty_process::read_some(std::chrono::steady_clock::time_point until)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return false;
    pollfd p{fd_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0)
        return r < 0 && errno == EINTR;
    char buf[65536];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0)
        return false; // EIO once the program has ended and closed the terminal
    raw_.append(buf, static_cast<size_t>(n));
    // Stripped again from the start because a read can end in the middle of a sequence. The text
    // from earlier reads stays as a prefix, which keeps seen_ valid.
    text_ = strip_control_sequences(raw_);
    return true;
}

bool pty_process::wait_for(const std::string& text, std::chrono::seconds deadline)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Searches before reading, so output that is already here needs no wait. With "a> b> " on
        // the screen, waiting twice for "> " matches at 1, sets seen_ to 3, then matches at 4.
        size_t p = text_.find(text, seen_);
        if (p != std::string::npos) {
            seen_ = p + text.size();
            return true;
        }
        if (!read_some(until))
            return false;
    }
}

void pty_process::signal(int sig) { kill(pid_, sig); }

int pty_process::wait_exit(std::chrono::seconds deadline)
{
    auto until = std::chrono::steady_clock::now() + deadline;
    // After the child is collected, a further call skips this loop and returns the stored status.
    while (!reaped_) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            reaped_ = true;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            break;
        }
        // Keep draining the terminal so the program never blocks on a full buffer.
        if (!read_some(std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) &&
            std::chrono::steady_clock::now() >= until)
            return -1;
    }
    // The program's last output can still be in the terminal after it has exited; reading until 1
    // ms brings nothing completes screen().
    while (read_some(std::chrono::steady_clock::now() + std::chrono::milliseconds(1))) {
    }
    return status_;
}

run_result run_program(const std::vector<std::string>& argv, const std::string& input, const std::string& cwd)
{
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    const exec_plan plan(argv, cwd, {});
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        exec_child(plan);
    }
    if (pid > 0)
        setpgid(pid, pid); // either side may come first; the kill below needs the group
    close(in[0]);
    close(out[1]);
    close(err[1]);
    std::thread feeder([fd = in[1], &input] {
        size_t off = 0;
        while (off < input.size()) {
            ssize_t n = write(fd, input.data() + off, input.size() - off);
            if (n <= 0 && errno != EINTR)
                break;
            if (n > 0)
                off += static_cast<size_t>(n);
        }
        close(fd);
    });
    run_result r;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        if (poll(fds, 2, 120000) == 0) {
            kill(-pid, SIGKILL); // hung: the test fails on the status instead of hanging
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    end_process_group(pid, true);
    feeder.join();
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

