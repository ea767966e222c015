// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/limits.h"

// A channel and its parents, collected upwards, and the path they make: the names in ascending id
// order, each followed by "/". Shared by the path of one channel and the listing of all paths, so
// the two always agree.
class path_chain {
public:
    static constexpr std::size_t capacity = kChannelDepthMax + 1; // the root's level too

    // Adds the next channel up; false, adding nothing, when the chain is full or already holds
    // `id` (a loop ends the walk).
    bool add(std::int64_t id)
    {
        if (n_ == capacity)
            return false;
        // Parents usually hold lower ids than their children: while the ids fall, none can repeat.
        if (n_ > 0 && (!falling_ || id >= ids_[n_ - 1])) {
            for (std::size_t i = 0; i < n_; ++i)
                if (ids_[i] == id)
                    return false;
            falling_ = false;
        }
        ids_[n_++] = id;
        return true;
    }
    std::size_t size() const { return n_; }
    void name_set(std::size_t i, std::string_view name) { names_[i] = name; }

    // The path, cut to kChannelPathMax bytes at a character boundary.
    void build(std::string& out)
    {
        std::array<std::size_t, capacity> order;
        for (std::size_t i = 0; i < n_; ++i)
            order[i] = n_ - 1 - i; // the root end first
        if (!falling_)
            std::sort(order.begin(), order.begin() + n_, [this](std::size_t a, std::size_t b) { return ids_[a] < ids_[b]; });
        out.clear();
        for (std::size_t i = 0; i < n_ && out.size() <= kChannelPathMax; ++i) {
            out += names_[order[i]];
            out += '/';
        }
        if (out.size() > kChannelPathMax)
            out.resize(utf8_prefix(out, kChannelPathMax).size());
    }

private:
    std::array<std::int64_t, capacity> ids_;
    std::array<std::string_view, capacity> names_;
    std::size_t n_ = 0;
    bool falling_ = true;
};
