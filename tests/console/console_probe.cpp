// SPDX-License-Identifier: GPL-3.0-or-later
// Opens the console and echoes each line read as "got [line]" or "err [error]" (with the argument
// "hidden", the first read does not echo); SIGUSR1 makes
// another thread write "message from another thread". Used by the terminal tests.
//
// "burst T N": T threads write N messages each, "m <k>" numbered in the order they are written;
// once all are queued, "burst end", and then the reads. "burst T N quit": the writers run while
// the prompt is shown, and the line "quit" closes the console during the burst as the program's
// shutdown does (close, the writers end, then "Shutdown complete.").
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"

namespace {

std::mutex order_m; // makes the numbering the order of the writes
int next_number = 0;

void write_numbered(int count)
{
    for (int i = 0; i < count; ++i) {
        std::lock_guard l(order_m);
        console_write("m " + std::to_string(++next_number));
    }
}

int burst(int threads, int per_thread, bool quit)
{
    console_open();
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back(write_numbered, per_thread);
    auto join = [&] {
        for (auto& w : writers)
            w.join();
        writers.clear();
    };
    if (!quit) {
        join();
        console_write("burst end");
    }
    for (;;) {
        read_result r = console_read_line();
        if (quit && r.ok() && r.line == "quit") {
            console_close();
            join();
            console_write("Shutdown complete.");
            return 0;
        }
        if (!r.ok()) {
            console_write("err [" + r.err + "]");
            break;
        }
        console_write("got [" + r.line + "]");
    }
    join();
    console_close();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::string(argv[1]) == "burst")
        return burst(std::stoi(argv[2]), std::stoi(argv[3]), argc > 4 && std::string(argv[4]) == "quit");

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
