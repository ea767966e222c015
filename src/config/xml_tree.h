// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>
#include <vector>

// A parsed XML element: its name, the character data directly inside it, and its child elements.
// Attributes, comments and processing instructions are dropped.
struct xml_node {
    std::string name;
    std::string text;
    std::vector<xml_node> children;
    unsigned long line = 0;
};

// Elements nested deeper than this are refused; the configuration needs five levels.
inline constexpr int xml_max_depth = 64;

// Parses a whole document strictly: it must be well-formed, with nothing after the root element, no
// document type declaration (and so no entity but the five predefined ones) and no element nested
// deeper than xml_max_depth. On failure returns false and describes the fault and its position.
bool xml_parse(std::string_view data, xml_node& root, std::string& err);
