// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "util/wait_group.h"

// The running tasks main() waits for: the signal task, the command loop and each server's reader.
// A counted task is added by whoever starts it, before it starts, and removes itself when it ends.
extern wait_group wg;

// Names the calling thread as `top -H` and /proc show it (at most 15 bytes are kept).
void thread_name_set(const char* name);
