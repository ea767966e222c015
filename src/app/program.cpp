// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program.h"

#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "app/options.h"
#include "app/signals.h"
#include "commands/completion.h"
#include "commands/history_filter.h"
#include "commands/table.h"
#include "config/conf_init.h"
#include "console/command_loop.h"
#include "console/console.h"
#include "console/history.h"
#include "console/registry.h"
#include "util/version.h"

void shutdown()
{
    if (!c)
        return;
    c->Shutdown_begin(); // a connection that completes from now on is closed again
    for (const auto& s : c->Servers_read())
        s->Shutdown();
}

int app_main(int argc, char** argv, const char* build_time)
{
    BuildTime = build_time ? build_time : "";
    signals_block(); // before any thread exists, so every thread inherits the mask
    // Memory holds account passwords: a crash must not leave them in a core file.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);

    options opts;
    if (!parse_options(std::vector<std::string>(argv, argv + argc), opts, std::cerr))
        return 2;

    commands_register(commands);
    console_set_completer(complete_command_line);
    history_filter_set(command_line_keepable);
    console_open();

    std::thread loop;
    std::vector<std::thread> starting;
    try {
        cname = opts.config;
        wd = opts.workdir;
        if (!conf_init(cname)) {
            console_close();
            std::fflush(stdout);
            return 1;
        }
        // Beside the configuration; the working directory is settled by now and stays.
        history_file_set(history_path_for(c->cfile()));
        signals_init();
        // The notice goes out before the command loop starts, so it always stands before the
        // prompt and before whatever input that ends at once makes the program write.
        bool autostart = false;
        for (const auto& s : c->Servers_read())
            autostart = autostart || s->AutoConnectOnStart_read();
        if (!autostart)
            console_write("Currently not connected to any servers. Use the connect command to connect to any "
                          "available servers.");
        wg.add(1);
        loop = std::thread([] {
            struct done_guard {
                ~done_guard() { wg.done(); }
            } guard;
            console_cmd(shutdown);
        });
        // Each server set to connect at start connects in a task of its own, side by side.
        for (const auto& s : c->Servers_read())
            if (s->AutoConnectOnStart_read())
                starting.emplace_back([s] { s->Startup(true); });
        wg.wait();
        // Their connects are over or aborted by the shutdown by now; they end without waiting.
        for (auto& t : starting)
            t.join();
        loop.join();
        signals_join();
        c->Write();
        console_close();
        console_write("Shutdown complete.");
        std::fflush(stdout);
        return 0;
    } catch (...) {
        console_close();
        report_panic("");
        std::fflush(stdout);
        _exit(3); // other tasks may still run: skip the static destructors they use
    }
}
