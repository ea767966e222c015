// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "util/wait_group.h"

// The running tasks main() waits for: the signal task, the command loop and each server's reader.
// A counted task is added by whoever starts it, before it starts, and removes itself when it ends.
extern wait_group wg;
