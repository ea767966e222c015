// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace console_detail {

// Appends `text` to `out` as console_escape shows it.
void escape_append(std::string& out, std::string_view text);

} // namespace console_detail
