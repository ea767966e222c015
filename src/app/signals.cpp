// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/signals.h"

#include <csignal>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/program.h"
#include "console/console.h"
#include "console/quit.h"

namespace {

std::thread signal_thread;

sigset_t caught_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGHUP);
    return set;
}

// The terminal is gone: from now on standard output and error lead nowhere, so that no report
// of the shutdown waits on it or fails half-way. Files and pipes stay: they still take the
// reports. (A hung-up terminal is no longer a terminal to isatty, but still a character device.)
void output_to_null()
{
    int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0)
        return;
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode))
            dup2(null_fd, fd);
    }
    close(null_fd);
}

void signal_task(int sigfd)
{
    try {
        pollfd fds[2] = {{sigfd, POLLIN, 0}, {quit_fd(), POLLIN, 0}};
        while (poll(fds, 2, -1) < 0) {
        }
        // One event only: later signals stay blocked and pending, later quit requests are dropped.
        quit_close();
        if (fds[0].revents) {
            signalfd_siginfo info{};
            if (read(sigfd, &info, sizeof info) == sizeof info && info.ssi_signo == SIGHUP)
                output_to_null();
            // Closed first: the close ends every wait for room in the queue at once and waits for
            // the terminal only while it takes output, so a stalled one cannot hold the message.
            console_close();
            console_write("Kill signal received.");
        } else {
            console_write("Locally initiated shutdown received.");
        }
        shutdown();
        if (console_editor_open())
            console_close();
    } catch (...) {
    }
    close(sigfd);
    wg.done();
}

} // namespace

void signals_block()
{
    sigset_t set = caught_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void signals_init()
{
    sigset_t set = caught_signals();
    int fd = signalfd(-1, &set, SFD_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot wait for signals");
    wg.add(1);
    signal_thread = std::thread(signal_task, fd);
}

void signals_join()
{
    if (signal_thread.joinable())
        signal_thread.join();
}
