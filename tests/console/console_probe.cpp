// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the console and echoes each line read as "got [line]" or "err [error]" (with the argument
// "hidden", the first read does not echo); SIGUSR1 makes
// another thread write "message from another thread". Used by the terminal tests.
#include <csignal>
#include <string>
#include <thread>

#include "console/console.h"

int main(int argc, char** argv)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread writer([set] {
        int sig;
        while (sigwait(&set, &sig) == 0)
            console_write("message from another thread");
    });
    writer.detach();

    bool hidden = argc > 1 && std::string(argv[1]) == "hidden";
    console_open();
    for (;;) {
        read_result r = hidden ? console_read_hidden() : console_read_line();
        hidden = false; // only the first read is hidden
        if (!r.ok()) {
            console_write("err [" + r.err + "]");
            break;
        }
        console_write("got [" + r.line + "]");
    }
    console_close();
    return 0;
}
