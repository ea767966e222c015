// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

// A protocol line as it may be shown or logged: the values of "password" and "oppassword" are
// replaced by a mask. Real servers echo the account password in "accepted" and send channel
// passwords to administrators. Quoted values are skipped whole, so a message that merely talks of a
// password is left alone; the rest of the line, line end included, is kept byte for byte.
std::string trace_mask_secrets(std::string_view line);
