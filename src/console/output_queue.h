// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace console_detail {

// Keeps the written chunks of `batch` for reuse and empties it. The console state `m` is held.
void chunks_recycle(std::vector<std::string>& batch);

} // namespace console_detail
