// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/command_loop.h"

#include <cstdio>
#include <iostream>

#include <unistd.h>

#include "console/console.h"
#include "console/quit.h"
#include "console/registry.h"
#include "util/text.h"

// Reads console lines and runs each as a command. console_cmd skips empty lines, has command_split
// cut the others, and looks the lower-cased word up in `commands`; a failed read ends the loop.
void command_split(const std::string& line, std::string& word, std::string& param)
{
    // Further spaces belong to the parameter: "Say  Hi" gives "say" and " Hi".
    size_t sp = line.find(' ');
    if (sp == std::string::npos) {
        word = str_lower(line);
        param.clear();
    } else {
        word = str_lower(std::string_view(line).substr(0, sp));
        param = line.substr(sp + 1);
    }
}

void console_cmd(const std::function<void()>& shutdown)
{
    try {
        for (;;) {
            read_result r = console_read_command();
            if (!r.ok())
                break;
            if (r.line.empty())
                continue;
            std::string word, param;
            command_split(r.line, word, param);
            if (commands.Has(word))
                commands.Exec(word, param);
            else
                console_write("The command " + word +
                              " doesn't exist.\r\nFor a list of available commands, type \"help\".");
        }
        // When the console was already closed elsewhere, the failed read only ends the loop and
        // sends no quit request.
        if (console_editor_open()) {
            console_close();
            quit_request();
        }
    } catch (...) {
        report_panic();
        // An exception from `shutdown` is swallowed so that the console is still closed and the
        // process still exits.
        try {
            shutdown();
        } catch (...) {
        }
        console_close();
        // _exit does not flush stdio buffers, so pending output is flushed here.
        std::fflush(stdout);
        _exit(3); // other tasks are still running: skip the static destructors they may use
    }
}
