// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/params.h"

#include "util/text.h"

// Turns argument text into words and back, with a quote character holding words together.
// Splitting cuts at the delimiter first, then glues the pieces from an opening to a closing quote,
// counting depth so that quotes can nest: "say "hi there" now" becomes one word that keeps its
// inner quotes. Restoring quotes the words that hold the delimiter, so the rest of a command can
// be handed on and split again.
std::vector<std::string> stringSeperateParam(std::string_view str, std::string_view delim, std::string_view wordchar)
{
    if (str.empty())
        return {};
    if (delim.empty() || wordchar.empty())
        return {std::string(str)};
    const char d = delim[0];
    const char q = wordchar[0];

    std::vector<std::string> params;
    std::string group;
    int depth = 0;
    size_t pos = 0;
    while (pos <= str.size()) {
        size_t end = str.find(d, pos);
        if (end == std::string_view::npos)
            end = str.size();
        std::string_view piece = str.substr(pos, end - pos);
        pos = end + 1;
        if (piece.empty())
            continue;
        bool begins = piece.front() == q;
        bool ends = piece.back() == q;
        if (depth == 0) {
            if (begins && !ends) {
                group.assign(piece);
                group += d;
                depth = 1;
            } else {
                params.emplace_back(piece);
            }
        } else if (begins) {
            group += piece;
            group += d;
            ++depth;
        } else if (ends && --depth == 0) {
            // The test itself lowers the depth, so a piece that closes an inner quote goes to the
            // branch below with the group still open.
            group += piece;
            params.push_back(std::move(group));
            group.clear();
        } else {
            group += piece;
            group += d;
        }
    }
    if (depth > 0) {
        group.pop_back(); // the delimiter after the last piece
        params.push_back(std::move(group));
    }
    for (auto& p : params) {
        if (!p.empty() && p.front() == q)
            p.erase(0, 1);
        // Tested again because a lone quote is already empty after the erase; it stays in the list
        // as an empty parameter.
        if (!p.empty() && p.back() == q)
            p.pop_back();
    }
    return params;
}

std::vector<std::string> restoreParams(const std::vector<std::string>& params, std::string_view delim,
                                       std::string_view wordchar)
{
    if (params.empty() || delim.empty() || wordchar.empty())
        return {};
    std::vector<std::string> out;
    out.reserve(params.size());
    for (const auto& p : params) {
        if (p.find(delim[0]) != std::string::npos)
            out.push_back(wordchar[0] + p + wordchar[0]);
        else
            out.push_back(p);
    }
    return out;
}

std::string restoreParams_after_first(const std::vector<std::string>& params)
{
    // Also keeps begin() + 1 within the vector.
    if (params.size() < 2)
        return "";
    return str_join(restoreParams({params.begin() + 1, params.end()}, " ", "\""), " ");
}

std::vector<std::string> command_words(std::string_view param) { return stringSeperateParam(param, " ", "\""); }
