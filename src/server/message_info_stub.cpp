// SPDX-License-Identifier: GPL-3.0-or-later
// STUB FOR LINKING ONLY: the real Message_info comes with the message events; delete this file
// when they are merged.
#include "server/message_info.h"

void Message_info(tt_server&, std::int64_t, const std::shared_ptr<tt_user>&, const std::shared_ptr<tt_user>&,
                  const std::shared_ptr<tt_channel>&, std::string_view)
{
}
