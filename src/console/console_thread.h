// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "console/console.h"
#include "console/console_state.h"

namespace console_detail {

// Wakes the console thread; never blocks.
void wake();
// Hands the finished read to its caller. Called by the console thread with the console state
// `m` held.
void finish_read(read_result r);
read_result interrupted_result();
// Runs the console thread until the close is requested.
void console_thread_main();
// Asks the console thread for a line (or a hidden one) and waits for it.
read_result editor_request(request kind);

} // namespace console_detail
