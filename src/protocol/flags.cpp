// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/flags.h"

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

} // namespace

std::string teamtalk_flags_subscriptions_str(long long flags)
{
    std::string out;
    for (const auto& b : subscription_names) {
        if (flags & b.bit) {
            if (!out.empty())
                out += ", ";
            out += b.name;
        }
    }
    return out;
}
