// SPDX-License-Identifier: GPL-3.0-or-later
// Hidden input (passwords) on a terminal: echo off, bytes handled by hand.
#include "console/hidden_input.h"

#include <cerrno>
#include <optional>

#include <termios.h>
#include <unistd.h>

#include "console/console_state.h"
#include "console/console_thread.h"

namespace console_detail {

namespace {

// Hidden input: echo off, bytes handled by hand; the terminal is restored on every way out.
struct termios_guard {
    termios saved{};
    bool ok = false;
    termios_guard()
    {
        if (tcgetattr(STDIN_FILENO, &saved) != 0)
            return;
        termios t = saved;
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ok = tcsetattr(STDIN_FILENO, TCSADRAIN, &t) == 0;
    }
    ~termios_guard()
    {
        if (ok)
            tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    }
};

// Console thread only: echo off during a hidden read.
never_destroyed<std::optional<termios_guard>> hidden_tty_holder;
std::optional<termios_guard>& hidden_tty = hidden_tty_holder.value;

// Returns true when the hidden read has finished.
bool hidden_feed_byte(unsigned char c)
{
    switch (c) {
    case '\r':
    case '\n':
        tty_write("\n");
        finish_read({g.hidden, ""});
        return true;
    case 3:
        tty_write("^C\n");
        finish_read(interrupted_result());
        return true;
    case 4:
        if (!g.hidden.empty())
            return false;
        tty_write("^D\n");
        finish_read(interrupted_result());
        return true;
    case 8:
    case 127:
        // Remove one whole UTF-8 character.
        while (!g.hidden.empty()) {
            unsigned char last = static_cast<unsigned char>(g.hidden.back());
            g.hidden.pop_back();
            if ((last & 0xC0) != 0x80)
                break;
        }
        return false;
    default:
        g.hidden.push_back(static_cast<char>(c));
        return false;
    }
}

} // namespace

void hidden_echo_off() { hidden_tty.emplace(); }

void hidden_echo_restore() { hidden_tty.reset(); }

bool hidden_echo_is_off() { return hidden_tty.has_value(); }

void hidden_read()
{
    unsigned char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n <= 0) {
        if (n < 0 && errno == EINTR)
            return;
        finish_read(interrupted_result());
        return;
    }
    hidden_feed_byte(c);
}

} // namespace console_detail
