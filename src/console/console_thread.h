// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "console/console.h"
#include "console/console_state.h"

namespace console_detail {

// Wakes the console thread; never blocks.
void wake();
// Hands the finished read to its caller, from the console thread: finish_read takes the console
// state `m`, finish_read_locked is called with it held.
void finish_read(read_result r);
void finish_read_locked(read_result r);
// Writes the console thread's own output (echoes) to the terminal; `m` is not held.
void tty_write(std::string_view s);
read_result interrupted_result();
// Runs the console thread until the close is requested.
void console_thread_main();
// Asks the console thread for a line (or a hidden one) and waits for it.
read_result editor_request(request kind);

} // namespace console_detail
