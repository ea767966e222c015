// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/flags.h"

#include <gtest/gtest.h>

// Checks the text that the flag and user type formatters return. A table calls the three mask
// formatters through one function pointer type, and separate checks cover the user types. Names
// come out joined by a comma and a space, and bits without a name add nothing.
TEST(Flags, NamesSetBitsInTableOrder)
{
    // With no names to print the formatters differ: options give "default" for 0 but an empty text
    // for 0x40, while a status mode gives "online" for both 0 and 0x100. 383 is 0x17f, bits 0 to 6
    // and bit 8, so the missing 0x80 leaves out "desktop input".
    struct {
        std::string (*fn)(long long);
        long long flags;
        std::string names;
    } cases[] = {
        {teamtalk_flags_subscriptions_str, 0, ""},
        {teamtalk_flags_subscriptions_str, 0x3, "private messages, channel messages"},
        {teamtalk_flags_subscriptions_str, 0x40000 | 0x800000 | 0x200 | 0x8000, ""},
        {teamtalk_flags_subscriptions_str, 0x1000000 | 0x10000 | 0x100, // not in the order of the bits set
         "media file stream, intercept private messages, intercept media file stream"},
        {teamtalk_flags_subscriptions_str, 383,
         "private messages, channel messages, broadcast messages, custom private messages, audio, video, desktop, "
         "media file stream"},
        {teamtalk_flags_subscriptions_str, -1,
         "private messages, channel messages, broadcast messages, custom private messages, audio, video, desktop, "
         "desktop input, media file stream, intercept private messages, intercept channel messages, "
         "intercept custom private messages, intercept audio, intercept video, intercept desktop, "
         "intercept media file stream"},
        {teamtalk_flags_channel_options_str, 0, "default"},
        {teamtalk_flags_channel_options_str, 0x40, ""},
        {teamtalk_flags_channel_options_str, 0x5, "permanent, classroom"},
        {teamtalk_flags_channel_options_str, -1,
         "permanent, solo transmit, classroom, operator receive only, no voice activation, no recording"},
        {teamtalk_flags_status_mode_str, 0, "online"},
        {teamtalk_flags_status_mode_str, 0x100, "online"},
        {teamtalk_flags_status_mode_str, 0x1, "away"},
        {teamtalk_flags_status_mode_str, 0x2, "question"},
        {teamtalk_flags_status_mode_str, 0x103, "away, question"},
        {teamtalk_flags_status_mode_str, -1, "away, question"},
    };
    // The mask is printed on failure, as the rows share one assertion.
    for (const auto& c : cases)
        EXPECT_EQ(c.fn(c.flags), c.names) << c.flags;
}

// Numbers on both sides of the known range, 3 and -1, must fall back to "unknown".
TEST(Flags, NamesUserTypes)
{
    EXPECT_EQ(teamtalk_user_type_str(0), "unauthorized");
    EXPECT_EQ(teamtalk_user_type_str(1), "default");
    EXPECT_EQ(teamtalk_user_type_str(2), "admin");
    EXPECT_EQ(teamtalk_user_type_str(3), "unknown");
    EXPECT_EQ(teamtalk_user_type_str(-1), "unknown");
}
