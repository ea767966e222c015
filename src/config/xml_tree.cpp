// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/xml_tree.h"

#include <algorithm>
#include <memory>

#include <expat.h>

namespace {

// Turns a document into a tree of xml_node through expat's callbacks. xml_parse passes one
// build_state to them as user data: on_start adds an element under the innermost open one and
// pushes it, on_text appends to the top of that stack, and on_end pops it. A callback that refuses
// the document calls stop, and xml_parse then reports that reason instead of expat's own error.
struct parser_deleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

struct build_state {
    XML_Parser parser = nullptr;
    xml_node* root = nullptr;
    bool have_root = false;
    // These pointers stay valid while `children` vectors grow: only the innermost open element
    // gains a child, so a reallocation moves closed siblings, never an element on this path.
    std::vector<xml_node*> open; // the path from the root to the element being read
    std::string err;             // our own reason for stopping, when we stopped the parser
};

std::string position(XML_Parser p)
{
    // Expat counts lines from 1 but columns from 0, hence the one added.
    return " at line " + std::to_string(XML_GetCurrentLineNumber(p)) + ", column " +
           std::to_string(XML_GetCurrentColumnNumber(p) + 1);
}

void stop(build_state& st, const std::string& why)
{
    // The first reason wins, since expat may still deliver some callbacks after a stop.
    if (st.err.empty())
        st.err = why + position(st.parser);
    XML_StopParser(st.parser, XML_FALSE);
}

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char**)
{
    auto& st = *static_cast<build_state*>(data);
    // Tested before the push: the root arrives with 0 open, the 64th level with 63 and passes, the
    // 65th with 64 and is refused.
    if (static_cast<int>(st.open.size()) >= xml_max_depth) {
        stop(st, "elements are nested more than " + std::to_string(xml_max_depth) + " levels deep");
        return;
    }
    xml_node* node;
    if (st.open.empty()) {
        node = st.root;
        st.have_root = true;
    } else {
        node = &st.open.back()->children.emplace_back();
    }
    node->name = name;
    node->line = XML_GetCurrentLineNumber(st.parser);
    st.open.push_back(node);
}

void XMLCALL on_end(void* data, const XML_Char*)
{
    auto& st = *static_cast<build_state*>(data);
    if (!st.open.empty())
        st.open.pop_back();
}

void XMLCALL on_text(void* data, const XML_Char* s, int len)
{
    auto& st = *static_cast<build_state*>(data);
    // Expat may split one run of text over several calls, so each is appended; `<a>x<b/>y</a>`
    // leaves "xy" in a.
    if (!st.open.empty())
        st.open.back()->text.append(s, static_cast<size_t>(len));
}

void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    // A configuration file has no use for a DTD; refusing it refuses every entity trick with it.
    stop(*static_cast<build_state*>(data), "document type declarations are not allowed");
}

} // namespace

bool xml_parse(std::string_view data, xml_node& root, std::string& err)
{
    root = xml_node{};
    std::unique_ptr<XML_ParserStruct, parser_deleter> parser(XML_ParserCreate(nullptr));
    if (!parser) {
        err = "out of memory";
        return false;
    }
    build_state st;
    st.parser = parser.get();
    st.root = &root;
    XML_SetUserData(st.parser, &st);
    XML_SetElementHandler(st.parser, on_start, on_end);
    XML_SetCharacterDataHandler(st.parser, on_text);
    XML_SetStartDoctypeDeclHandler(st.parser, on_doctype);
    XML_SetParamEntityParsing(st.parser, XML_PARAM_ENTITY_PARSING_NEVER);

    // Fed in pieces, since XML_Parse takes an int length.
    constexpr size_t piece = 1 << 20;
    size_t off = 0;
    for (;;) {
        size_t n = std::min(piece, data.size() - off);
        // Empty input still makes one call, with n = 0 and `last` true, so expat reports the
        // missing element.
        bool last = off + n == data.size();
        if (XML_Parse(st.parser, data.data() + off, static_cast<int>(n), last) != XML_STATUS_OK) {
            if (!st.err.empty())
                err = st.err;
            else
                err = std::string(XML_ErrorString(XML_GetErrorCode(st.parser))) + position(st.parser);
            // The caller gets an empty root rather than a half-built tree.
            root = xml_node{};
            return false;
        }
        off += n;
        if (last)
            break;
    }
    if (!st.have_root) { // expat reports this itself; kept for safety
        err = "no element found";
        return false;
    }
    return true;
}
