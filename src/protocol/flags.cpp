// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/flags.h"

#include <cstddef>

namespace {

struct named_bit {
    long long bit;
    const char* name;
};

constexpr named_bit subscription_names[] = {
    {0x1, "private messages"},
    {0x2, "channel messages"},
    {0x4, "broadcast messages"},
    {0x8, "custom private messages"},
    {0x10, "audio"},
    {0x20, "video"},
    {0x40, "desktop"},
    {0x80, "desktop input"},
    {0x100, "media file stream"},
    {0x10000, "intercept private messages"},
    {0x20000, "intercept channel messages"},
    {0x80000, "intercept custom private messages"},
    {0x100000, "intercept audio"},
    {0x200000, "intercept video"},
    {0x400000, "intercept desktop"},
    {0x1000000, "intercept media file stream"},
};

constexpr named_bit channel_option_names[] = {
    {0x1, "permanent"},
    {0x2, "solo transmit"},
    {0x4, "classroom"},
    {0x8, "operator receive only"},
    {0x10, "no voice activation"},
    {0x20, "no recording"},
};

constexpr named_bit status_mode_names[] = {
    {0x1, "away"},
    {0x2, "question"},
};

template <std::size_t N>
std::string names_of(long long flags, const named_bit (&table)[N])
{
    std::string out;
    for (const auto& b : table) {
        if (flags & b.bit) {
            if (!out.empty())
                out += ", ";
            out += b.name;
        }
    }
    return out;
}

} // namespace

std::string teamtalk_flags_subscriptions_str(long long flags)
{
    return names_of(flags, subscription_names);
}

std::string teamtalk_flags_channel_options_str(long long flags)
{
    return flags == 0 ? "default" : names_of(flags, channel_option_names);
}

std::string teamtalk_flags_status_mode_str(long long flags)
{
    std::string out = names_of(flags, status_mode_names);
    return out.empty() ? "online" : out;
}
