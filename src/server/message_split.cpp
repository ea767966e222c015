// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/message_split.h"

namespace {

// The top two bits of a UTF-8 continuation byte are 10: 0xA9 masks to 0x80 and matches, while 'a'
// (0x61) masks to 0x40 and does not.
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

std::vector<std::string_view> message_split(std::string_view text, std::size_t max, std::size_t window)
{
    // The pieces are views into the caller's text, so that text must outlive them.
    std::vector<std::string_view> pieces;
    if (max == 0)
        max = 1;
    while (text.size() > max) {
        std::size_t cut = max;
        // `text[cut]` is the first byte of the next piece, and exists because the text is longer
        // than `max`.
        while (cut > 0 && continuation_byte(text[cut]))
            --cut;
        if (cut == 0) // not UTF-8 at all: bytes it is, rather than no progress
            cut = max;
        const std::size_t lowest = cut > window ? cut - window : 0;
        // "hello world" with `max` 8 first cuts at 8, finds the space at index 5 and cuts at 6:
        // "hello " and "world".
        for (std::size_t i = cut; i > lowest; --i)
            if (text[i - 1] == ' ') {
                cut = i;
                break;
            }
        pieces.push_back(text.substr(0, cut));
        text.remove_prefix(cut);
    }
    if (!text.empty())
        pieces.push_back(text);
    return pieces;
}
