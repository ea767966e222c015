// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "support/process_group.h"
#include "support/temp_dir.h"

// Runs a program on a pseudo-terminal, for tests that type at it and read its screen.
// For states that show on no screen: checks again every millisecond until the deadline.
template <typename Pred>
bool wait_until(Pred pred)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class pty_process {
public:
    // Starts argv[0] with TERM=xterm in `cwd` (empty: the current folder), with `env` ("NAME=value")
    // added to the environment.
    explicit pty_process(const std::vector<std::string>& argv, const std::string& cwd = "",
                         const std::vector<std::string>& env = {});
    ~pty_process();

    void type(const std::string& bytes);
    // Reads until the output (with terminal control sequences removed) contains `text`, from the
    // position after the previous match. False when the deadline passes or the program ends first.
    bool wait_for(const std::string& text, std::chrono::seconds deadline = std::chrono::seconds(30));
    void signal(int sig);
    // Waits for the program to end; its exit status, or -1 when it did not end or was killed.
    int wait_exit(std::chrono::seconds deadline = std::chrono::seconds(30));

    // Everything read so far, as strip_control_sequences leaves it.
    const std::string& screen() const { return text_; }
    const std::string& raw() const { return raw_; }
    int master() const { return fd_; }
    pid_t pid() const { return pid_; }

private:
    bool read_some(std::chrono::steady_clock::time_point until);

    int fd_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::string raw_, text_;
    size_t seen_ = 0;
};

struct run_result {
    int status = -1;
    std::string out, err;
};

// Runs a program with `input` on its standard input (a pipe) and collects its output. The program
// runs in a process group of its own, ended with it.
run_result run_program(const std::vector<std::string>& argv, const std::string& input, const std::string& cwd = "");

// Removes terminal control sequences (ESC [ ... final byte, ESC ] ... BEL, lone ESC x) and every CR:
// on the screen line ends read as LF alone.
std::string strip_control_sequences(const std::string& raw);

