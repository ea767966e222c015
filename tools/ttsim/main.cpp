// SPDX-License-Identifier: GPL-3.0-or-later
// ttsim: runs the test server until SIGINT or SIGTERM (or the end of standard input with
// --exit-on-eof) and prints the port it listens on as the first line of standard output.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

#include "lively.h"
#include "ttsim.h"

namespace {

// Turns the command line into a running server process. main works in a fixed order: parse the
// arguments, block the signals, load the configuration, start the server, print the port, start
// the optional lively world, then sleep in poll until a signal or the end of input. Bad arguments
// exit with 2, failed setup with 1 and an ordinary stop with 0. Shutdown runs backwards, the
// lively world before the server it drives.
void usage()
{
    std::cerr << "usage: ttsim [-p PORT] [-c CONFIG] [-v] [--exit-on-eof] [--lively [--seed N] [--pace MS]]\n"
                 "  -p PORT         port on 127.0.0.1 (default 0: the kernel picks one)\n"
                 "  -c CONFIG       accounts, channels, files and server settings (see README.md)\n"
                 "  -v              trace every line on standard error (passwords masked)\n"
                 "  --exit-on-eof   stop when standard input ends\n"
                 "  --lively        scripted users log in and out, join, leave, change nickname and status and chat\n"
                 "  --seed N        the seed of the lively world's choices (default 1), so a run can be replayed\n"
                 "  --pace MS       the longest gap between two of its events (default 3000; the shortest is a third)\n";
}

// Traces never show a password in the clear.
std::string mask_passwords(std::string_view line)
{
    std::string out(line);
    // The search text is 10 characters long, so p + 10 is the first character of the value. It
    // also matches inside oppassword=", which masks channel operator passwords too.
    for (size_t p = out.find("password=\""); p != std::string::npos; p = out.find("password=\"", p + 1)) {
        size_t v = p + 10, e = v;
        // A backslash skips the character after it, so an escaped quote does not end the value:
        // password="x\"y" becomes password="***". A line cut off after a backslash takes e one
        // past the end, hence the std::min below.
        while (e < out.size() && out[e] != '"')
            e += out[e] == '\\' ? 2 : 1;
        out.replace(v, std::min(e, out.size()) - v, "***");
    }
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    long port = 0;
    std::string config;
    bool verbose = false, exit_on_eof = false, lively = false;
    ttsim::lively_options lively_opts;
    // A whole number in [lo, hi], or false.
    auto number = [](const std::string& v, long lo, long hi, long& out) {
        char* end = nullptr;
        errno = 0;
        out = std::strtol(v.c_str(), &end, 10);
        // strtol stops at the first character it cannot use, so "80x" fails on *end. An empty
        // string would pass that test, and a value too large for long shows only in errno.
        return !v.empty() && !*end && errno == 0 && out >= lo && out <= hi;
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that needs a value but comes last fails this test and ends in the usage text.
        if ((a == "-p" || a == "-c") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "-c") {
                config = v;
                continue;
            }
            if (!number(v, 0, 65535, port)) {
                std::cerr << "ttsim: bad port \"" << v << "\"\n";
                return 2;
            }
        } else if ((a == "--seed" || a == "--pace") && i + 1 < argc) {
            std::string v = argv[++i];
            long n = 0;
            if (!number(v, a == "--seed" ? 0 : 1, a == "--seed" ? 0xffffffffL : 3600000L, n)) {
                std::cerr << "ttsim: bad " << a.substr(2) << " \"" << v << "\"\n";
                return 2;
            }
            if (a == "--seed")
                lively_opts.seed = static_cast<uint32_t>(n);
            else
                lively_opts.pace = std::chrono::milliseconds(n);
        } else if (a == "--lively") {
            lively = true;
        } else if (a == "-v") {
            verbose = true;
        } else if (a == "--exit-on-eof") {
            exit_on_eof = true;
        } else {
            usage();
            return 2;
        }
    }

    // Signals are read from a descriptor in this thread; the server's thread never sees them.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigaddset(&sigs, SIGHUP);
    // Blocked before srv.start() because a new thread inherits the mask, and because signalfd only
    // gets signals that are not delivered the usual way.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    int sfd = signalfd(-1, &sigs, SFD_CLOEXEC);
    if (sfd < 0) {
        std::perror("ttsim: signalfd");
        return 1;
    }

    ttsim::server srv;
    std::string error;
    if (!config.empty() && !srv.load_config_file(config, &error)) {
        std::cerr << "ttsim: " << error << "\n";
        return 1;
    }
    if (verbose)
        srv.set_trace([](int id, char dir, std::string_view line) {
            std::cerr << "[" << id << "] " << dir << ": " << mask_passwords(line) << "\n";
        });
    if (!srv.start(static_cast<uint16_t>(port), &error)) {
        std::cerr << "ttsim: " << error << "\n";
        return 1;
    }
    // With port 0 this is the port the kernel picked, known only after start(). std::endl flushes,
    // so a parent reading through a pipe gets it at once.
    std::cout << srv.port() << std::endl;
    std::unique_ptr<ttsim::lively> world;
    if (lively) {
        world = std::make_unique<ttsim::lively>(srv, lively_opts);
        world->start();
    }

    // poll ignores a negative descriptor, so without --exit-on-eof standard input never wakes the
    // loop.
    pollfd fds[2] = {{sfd, POLLIN, 0}, {exit_on_eof ? STDIN_FILENO : -1, POLLIN, 0}};
    while (true) {
        if (poll(fds, 2, -1) < 0)
            continue;
        if (fds[0].revents)
            break;
        if (fds[1].revents) {
            char buf[256];
            // Input is read only to find its end; the bytes are thrown away.
            if (read(STDIN_FILENO, buf, sizeof buf) <= 0)
                break;
        }
    }
    // Joins the lively world's thread while srv still runs, as that thread calls into it.
    world.reset();
    srv.stop();
    close(sfd);
    return 0;
}
