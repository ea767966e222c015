// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Tab completion inside readline, for the console thread that owns it.

// Binds Tab to insert itself. Called before rl_initialize, which reads ~/.inputrc only afterwards,
// so the user's own binding of Tab wins.
void tty_completion_before_init();

// Hands completion to the installed completer (console_set_completer). Called after rl_initialize.
void tty_completion_init();
