// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Blocks SIGINT, SIGTERM, SIGQUIT and SIGHUP in the calling thread and every thread it starts later;
// only the signal task takes them. Called first thing in main().
void signals_block();

// Starts the signal task, counted as a running task: it waits for the first caught signal or the
// quit request, then shuts every server down. After SIGHUP (the terminal hung up) standard output
// and error are pointed at /dev/null first.
void signals_init();

// Joins the signal task once it has ended.
void signals_join();
