// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cerrno>
#include <csignal>

#include <sys/types.h>
#include <sys/wait.h>

// Ends the child `pid` with its whole process group (SIGKILL, which no state of a member can
// ignore, so a forked helper of a server goes too) and reaps it; a child already reaped is given
// as `reaped`, and only the members it left behind are ended.
inline void end_process_group(pid_t pid, bool reaped = false)
{
    if (pid <= 0)
        return;
    // While a member is left the group's id cannot be given to another process.
    ::kill(-pid, SIGKILL);
    if (reaped)
        return;
    ::kill(pid, SIGKILL); // in case it never became the leader of its own group
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}
