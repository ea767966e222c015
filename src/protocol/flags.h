// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The bit sets the TeamTalk protocol carries in one integer parameter, and their readable names.
// Values are kept as received and never re-encoded; only the named bits are ever shown.

#include <array>
#include <string>
#include <string_view>

// Subscriptions between two users ("sublocal": what we receive from the user, "subpeer": what the user
// receives from us).
namespace subscription {
inline constexpr long long private_messages = 0x1;
inline constexpr long long channel_messages = 0x2;
inline constexpr long long broadcast_messages = 0x4;
inline constexpr long long custom_private_messages = 0x8;
inline constexpr long long audio = 0x10;
inline constexpr long long video = 0x20;
inline constexpr long long desktop = 0x40;
inline constexpr long long desktop_input = 0x80;
inline constexpr long long media_file_stream = 0x100;
inline constexpr long long intercept_private_messages = 0x10000;
inline constexpr long long intercept_channel_messages = 0x20000;
inline constexpr long long intercept_custom_private_messages = 0x80000;
inline constexpr long long intercept_audio = 0x100000;
inline constexpr long long intercept_video = 0x200000;
inline constexpr long long intercept_desktop = 0x400000;
inline constexpr long long intercept_media_file_stream = 0x1000000;
} // namespace subscription

// Channel options, the "type" of a channel. No bit set is the default channel.
namespace channel_option {
inline constexpr long long permanent = 0x1;
inline constexpr long long solo_transmit = 0x2;
inline constexpr long long classroom = 0x4;
inline constexpr long long operator_receive_only = 0x8;
inline constexpr long long no_voice_activation = 0x10;
inline constexpr long long no_recording = 0x20;
} // namespace channel_option

// A user's "statusmode". Neither bit set is online; other bits have no name.
namespace status_mode {
inline constexpr long long away = 0x1;
inline constexpr long long question = 0x2;
} // namespace status_mode

// The rights of an account ("userrights" of the login acceptance) that the bot tests.
namespace user_right {
inline constexpr long long multi_login = 0x1;
inline constexpr long long view_all_users = 0x2;
inline constexpr long long temporary_channels = 0x4;
inline constexpr long long modify_channels = 0x8;
inline constexpr long long broadcast = 0x10;
inline constexpr long long move_users = 0x80;
inline constexpr long long kick_users = 0x20;
inline constexpr long long ban_users = 0x40;
inline constexpr long long operator_enable = 0x100; // may make users channel operators
inline constexpr long long upload_files = 0x200;
inline constexpr long long download_files = 0x400;
inline constexpr long long server_properties = 0x800;
} // namespace user_right

// "usertype" of a user.
namespace user_type {
inline constexpr long long unauthorized = 0;
inline constexpr long long normal = 1;
inline constexpr long long admin = 2;
} // namespace user_type

struct tt_flag_name {
    long long bit;
    std::string_view name;
};

// The named subscription bits in display order (also the order of the subscriptions menu).
inline constexpr std::array<tt_flag_name, 16> teamtalk_subscription_names{{
    {subscription::private_messages, "private messages"},
    {subscription::channel_messages, "channel messages"},
    {subscription::broadcast_messages, "broadcast messages"},
    {subscription::custom_private_messages, "custom private messages"},
    {subscription::audio, "audio"},
    {subscription::video, "video"},
    {subscription::desktop, "desktop"},
    {subscription::desktop_input, "desktop input"},
    {subscription::media_file_stream, "media file stream"},
    {subscription::intercept_private_messages, "intercept private messages"},
    {subscription::intercept_channel_messages, "intercept channel messages"},
    {subscription::intercept_custom_private_messages, "intercept custom private messages"},
    {subscription::intercept_audio, "intercept audio"},
    {subscription::intercept_video, "intercept video"},
    {subscription::intercept_desktop, "intercept desktop"},
    {subscription::intercept_media_file_stream, "intercept media file stream"},
}};

inline constexpr std::array<tt_flag_name, 6> teamtalk_channel_option_names{{
    {channel_option::permanent, "permanent"},
    {channel_option::solo_transmit, "solo transmit"},
    {channel_option::classroom, "classroom"},
    {channel_option::operator_receive_only, "operator receive only"},
    {channel_option::no_voice_activation, "no voice activation"},
    {channel_option::no_recording, "no recording"},
}};

inline constexpr std::array<tt_flag_name, 2> teamtalk_status_mode_names{{
    {status_mode::away, "away"},
    {status_mode::question, "question"},
}};

// The names of the set bits, joined by ", " in table order; empty when no named bit is set.
std::string teamtalk_flags_subscriptions_str(long long flags);
// As above; 0 gives "default" (a value with only unnamed bits gives the empty text).
std::string teamtalk_flags_channel_options_str(long long flags);
// As above; "online" when neither away nor question is set.
std::string teamtalk_flags_status_mode_str(long long flags);

// "unauthorized", "default", "admin", or "unknown" for any other value.
std::string_view teamtalk_user_type_str(long long type);

// The rights of an account as the account commands show and change them, in display order. A
// refused command names the right it needs after "the right to", so those names read that way.
inline constexpr std::array<tt_flag_name, 24> teamtalk_user_right_names{{
    {user_right::multi_login, "multiple logins"},
    {user_right::view_all_users, "view all users"},
    {user_right::temporary_channels, "create temporary channels"},
    {user_right::modify_channels, "modify channels"},
    {user_right::broadcast, "broadcast messages"},
    {user_right::kick_users, "kick users"},
    {user_right::ban_users, "ban users"},
    {user_right::move_users, "move users"},
    {user_right::operator_enable, "make channel operators"},
    {user_right::upload_files, "upload files"},
    {user_right::download_files, "download files"},
    {user_right::server_properties, "update server properties"},
    {0x1000, "transmit voice"},
    {0x2000, "transmit video"},
    {0x4000, "transmit desktop"},
    {0x8000, "transmit desktop input"},
    {0x10000, "stream media file audio"},
    {0x20000, "stream media file video"},
    {0x40000, "locked nickname"},
    {0x80000, "locked status"},
    {0x100000, "record voice"},
    {0x200000, "view hidden channels"},
    {0x400000, "private text messages"},
    {0x800000, "channel text messages"},
}};

// The names of the set rights joined by ", "; "none" when no named right is set.
std::string teamtalk_flags_user_rights_str(long long flags);
