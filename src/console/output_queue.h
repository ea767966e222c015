// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

#include "console/console_state.h"

namespace console_detail {

// Keeps the written chunks of `batch` for reuse and empties it. The console state `m` is held.
void chunks_recycle(std::vector<std::string>& batch);

// A held chunk takes its place in the queue: now its first report's name is decided. `m` is held.
void held_place(console_state::held_text& h);

} // namespace console_detail
