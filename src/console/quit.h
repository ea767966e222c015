// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The local shutdown request: a one-shot signal with one receiver, the signal task.

// Sends the request. Never blocks; dropped once the shutdown has begun.
void quit_request();
// A descriptor that becomes readable once a request was sent.
int quit_fd();
// Marks the shutdown as begun: later requests are dropped.
void quit_close();
