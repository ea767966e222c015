// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

class tt_server;
class tt_user;
class tt_channel;

// Shows and logs one text message of kind `msg_type` (1 private, 2 channel, 3 broadcast, 4 custom
// private): a delivered one, or one the bot has just sent. Sender, recipient and channel may be null.
void Message_info(tt_server& s, std::int64_t msg_type, const std::shared_ptr<tt_user>& usr_src,
                  const std::shared_ptr<tt_user>& usr_dest, const std::shared_ptr<tt_channel>& ch,
                  std::string_view msg_content);
