// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

// N texts kept end to end in one block of memory: a record with six short texts costs one
// allocation and 32 bytes instead of six strings of 32 bytes each. Texts are read far more often
// than written, and a write builds the block again. Not locked: its owner's lock guards it.
template <std::size_t N>
class packed_texts {
public:
    packed_texts() = default;
    packed_texts(const packed_texts&) = delete;
    packed_texts& operator=(const packed_texts&) = delete;
    packed_texts(packed_texts&& other) noexcept : data_(std::move(other.data_)), end_(other.end_) { other.end_ = {}; }
    packed_texts& operator=(packed_texts&& other) noexcept
    {
        data_ = std::move(other.data_);
        end_ = other.end_;
        other.end_ = {};
        return *this;
    }

    std::string_view get(std::size_t i) const
    {
        const std::uint32_t begin = i == 0 ? 0 : end_[i - 1];
        return {data_.get() + begin, end_[i] - begin};
    }

    // Every text at once, with one allocation.
    void assign(const std::array<std::string_view, N>& texts)
    {
        std::size_t total = 0;
        for (std::string_view t : texts)
            total += t.size();
        // A line from the server is far shorter than this; the bound keeps the offsets exact.
        if (total > std::numeric_limits<std::uint32_t>::max())
            total = 0;
        std::unique_ptr<char[]> data(total ? new char[total] : nullptr);
        std::array<std::uint32_t, N> end{};
        std::size_t at = 0;
        for (std::size_t i = 0; i < N; ++i) {
            if (total && !texts[i].empty()) { // an empty view may hold no pointer at all
                std::memcpy(data.get() + at, texts[i].data(), texts[i].size());
                at += texts[i].size();
            }
            end[i] = static_cast<std::uint32_t>(at);
        }
        data_ = std::move(data);
        end_ = end;
    }

    // Every text, as views into the block: change some and assign them back, which reads the old
    // block before it replaces it.
    std::array<std::string_view, N> all() const
    {
        std::array<std::string_view, N> texts;
        for (std::size_t k = 0; k < N; ++k)
            texts[k] = get(k);
        return texts;
    }

    // One text; the others are kept.
    void set(std::size_t i, std::string_view text)
    {
        std::array<std::string_view, N> texts = all();
        texts[i] = text;
        assign(texts);
    }

private:
    std::unique_ptr<char[]> data_;
    std::array<std::uint32_t, N> end_{};
};
