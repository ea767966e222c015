// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace console_detail {

// The hidden read on a terminal, all on the console thread. Echo stays off from
// hidden_echo_off to hidden_echo_restore, and the terminal is restored on every way out.
void hidden_echo_off();
void hidden_echo_restore();
bool hidden_echo_is_off();
// Reads one byte of the pending hidden read; the console state `m` is not held, since the
// byte may be echoed.
void hidden_read();

} // namespace console_detail
