// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits a command's argument text at `delim`, with `wordchar` quoting words that hold the
// delimiter. Only the first byte of each counts. Empty pieces are dropped; an unclosed quote runs to
// the end of the text.
std::vector<std::string> stringSeperateParam(std::string_view str, std::string_view delim, std::string_view wordchar);
// A command's words: split at spaces, with double quotes grouping words.
std::vector<std::string> command_words(std::string_view param);

// Quotes again every parameter that holds the delimiter, so that joining the result with the
// delimiter and splitting it gives the same parameters.
std::vector<std::string> restoreParams(const std::vector<std::string>& params, std::string_view delim,
                                       std::string_view wordchar);

// The parameters after the first, quoted again where they hold a space and joined with single
// spaces, so that the text splits the same way once more; empty with fewer than two.
std::string restoreParams_after_first(const std::vector<std::string>& params);
