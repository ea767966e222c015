// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "util/tasks.h"

// Shuts every server down, in list order. Run by the signal task, or by a faulting command loop.
void shutdown();

// The whole program; returns the exit status.
int app_main(int argc, char** argv, const char* build_time);
