// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/config_file.h"

#include <span>
#include <variant>

#include <utf8proc.h>

#include "config/xml_tree.h"
#include "server/tls.h"
#include "util/text.h"

namespace {

// When an element is written; the reader accepts every element whatever its rule.
enum class written { always, not_empty, not_zero, when_true };

// One row ties an XML element to a member of the record `S`. Reader and writer both run on these
// rows, so a new setting needs a row in the right table and no code of its own. The type of the
// member pointer selects how the text is parsed and printed.
template <class S>
struct field {
    const char* element;
    std::variant<std::string S::*, bool S::*, std::int64_t S::*> member;
    // Has to suit the member's type: not_empty goes with a string, not_zero with an integer and
    // when_true with a bool. `wanted` fetches the member by that type, and std::get throws on a
    // mismatch.
    written rule;
};

using C = config_settings;
using S = server_settings;

// Each table is in file order.
const field<C> root_fields[] = {
    {"NickName", &C::Nickname, written::not_empty},
    {"displayEventTimestamp", &C::DisplayTimestamp, written::always},
    // Only when on, so files from before the setting save unchanged.
    {"plainProgress", &C::PlainProgress, written::when_true},
    {"ActiveServer", &C::ActiveServer, written::not_empty},
};

// The rows inside the "defaults" container. Element and member names may differ, as with
// "useOnServerCreate" and UseDefaults; the element name is what existing files hold, so changing
// it would make their value be passed over.
const field<C> default_fields[] = {
    {"autoConnectOnStart", &C::AutoConnectOnStart, written::always},
    {"autoConnectOnDisconnect", &C::AutoConnectOnDisconnect, written::always},
    {"autoConnectOnKick", &C::AutoConnectOnKick, written::always},
    {"automaticSubscriptions", &C::AutoSubscriptions, written::not_zero},
    {"displayExtendedConnInfo", &C::DisplayExtendedConnInfo, written::always},
    {"displayStatusUpdates", &C::DisplayStatusUpdates, written::always},
    {"displaySubscriptionUpdates", &C::DisplaySubscriptionUpdates, written::always},
    {"displayServerEventsIfInactive", &C::DisplayEvents, written::always},
    {"beepOnCriticalServerEvents", &C::BeepOnCriticalEvents, written::always},
    {"logServerEvents", &C::LogEvents, written::always},
    {"logServerEventsPerUserAccount", &C::LogEventsAccount, written::always},
    {"useGlobalNickName", &C::UseGlobalNickName, written::always},
    {"useOnServerCreate", &C::UseDefaults, written::always},
};

// A server's elements before its "automatic" container ...
const field<S> server_head_fields[] = {
    {"name", &S::DisplayName, written::always},
    {"host", &S::Host, written::always},
    {"port", &S::Tcpport, written::always},
    {"encrypted", &S::Encrypted, written::when_true},
    {"fingerprint", &S::Fingerprint, written::not_empty},
    {"username", &S::AccountName, written::not_empty},
    {"password", &S::AccountPassword, written::not_empty},
    {"nickname", &S::NickName, written::not_empty},
    {"joinChannel", &S::JoinChannel, written::not_empty},
    {"joinChannelPassword", &S::JoinChannelPassword, written::not_empty},
    {"useGlobalNickName", &S::UseGlobalNickName, written::when_true},
    {"autoConnectOnStart", &S::AutoConnectOnStart, written::always},
    {"autoConnectOnDisconnect", &S::AutoConnectOnDisconnect, written::always},
    {"autoConnectOnKick", &S::AutoConnectOnKick, written::always},
};

// ... inside it ...
const field<S> automatic_fields[] = {
    {"subscriptions", &S::AutoSubscriptions, written::not_zero},
    {"moveFrom", &S::AutoMoveFrom, written::not_zero},
    {"moveTo", &S::AutoMoveTo, written::not_zero},
};

// ... and after it.
const field<S> server_tail_fields[] = {
    {"displayExtendedConnInfo", &S::DisplayExtendedConnInfo, written::always},
    {"displayStatusUpdates", &S::DisplayStatusUpdates, written::always},
    {"displaySubscriptionUpdates", &S::DisplaySubscriptionUpdates, written::always},
    {"displayServerEventsIfInactive", &S::DisplayEvents, written::always},
    {"beepOnCriticalServerEvents", &S::BeepOnCriticalEvents, written::always},
    {"logServerEvents", &S::LogEvents, written::always},
    {"logServerEventsPerUserAccount", &S::LogEventsAccount, written::always},
    {"debug", &S::Debug, written::when_true},
};

// ---- Reading ----

// A value as it may appear in an error: short, on one line.
std::string quoted(std::string_view v)
{
    // At most 40 bytes are shown and control characters become spaces, so a value with line breaks
    // cannot split the message. A value of 41 bytes shows its first 40 and "...".
    std::string out = "\"";
    for (size_t i = 0; i < v.size() && i < 40; ++i)
        out += (static_cast<unsigned char>(v[i]) < 0x20) ? ' ' : v[i];
    if (v.size() > 40)
        out += "...";
    return out + "\"";
}

// Accepts just the spellings listed, after trimming: " true " passes, while "yes" and "tRUE" do
// not. `out` is left alone when the text is refused.
bool parse_bool(std::string_view text, bool& out)
{
    std::string_view v = str_trim(text, " \t\r\n");
    for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
        if (v == t)
            return out = true, true;
    for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
        if (v == f)
            return out = false, true;
    return false;
}

// Walks the parsed tree and fills the records. Its methods return false as soon as a value is bad,
// with the reason in `err`, and the callers pass that straight up, so the first error ends the
// reading.
struct reader {
    std::string& err;

    bool fail(const xml_node& n, const std::string& path, const std::string& why)
    {
        err = "element " + path + "/" + n.name + " at line " + std::to_string(n.line) + ": " + why;
        return false;
    }

    template <class R>
    bool store(const field<R>& f, const xml_node& n, R& rec, const std::string& path)
    {
        // Strings are handled before the test for empty text, because an empty string is a valid
        // value while an empty boolean or number is an error.
        if (auto m = std::get_if<std::string R::*>(&f.member)) {
            rec.*(*m) = n.text;
            return true;
        }
        if (n.text.empty())
            return fail(n, path, "empty value");
        if (auto m = std::get_if<bool R::*>(&f.member)) {
            if (!parse_bool(n.text, rec.*(*m)))
                return fail(n, path, quoted(n.text) + " is not a boolean (true or false)");
            return true;
        }
        // str_to_int delivers a long long; the value goes into the record only once the whole
        // conversion has succeeded.
        long long v = 0;
        if (!str_to_int(n.text, v))
            return fail(n, path, quoted(n.text) + " is not a whole number");
        rec.*std::get<std::int64_t R::*>(f.member) = v;
        return true;
    }

    // Applies `n` when one of the tables names it; `found` tells whether one did.
    template <class R>
    bool field_node(std::initializer_list<std::span<const field<R>>> tables, const xml_node& n, R& rec,
                    const std::string& path, bool& found)
    {
        // An element that no table names leaves this false and still returns true: it is passed
        // over rather than refused. Since the writer knows only the tables, such an element is
        // gone after the next save.
        found = false;
        for (auto table : tables)
            for (const auto& f : table)
                if (n.name == f.element) {
                    found = true;
                    return store(f, n, rec, path);
                }
        return true;
    }

    // Head and tail tables are searched together, so a server's elements may come in any order. An
    // element given twice is applied twice and the later value stays; one that is absent leaves
    // the record's initial value.
    bool server(const xml_node& node, server_settings& s, const std::string& path)
    {
        bool found;
        for (const auto& n : node.children) {
            if (n.name == "automatic") {
                for (const auto& a : n.children)
                    if (!field_node<S>({automatic_fields}, a, s, path + "/automatic", found))
                        return false;
            } else if (!field_node<S>({server_head_fields, server_tail_fields}, n, s, path, found)) {
                return false;
            } else if (n.name == "fingerprint" && !s.Fingerprint.empty()) {
                // Kept in one spelling, so what is shown and compared is always the same text.
                std::string fp = tls_fingerprint_normalize(str_trim(s.Fingerprint, " \t\r\n"));
                // An empty result means that the text was not a fingerprint. The message quotes
                // the element's own text, not the trimmed one.
                if (fp.empty())
                    return fail(n, path, quoted(n.text) + " is not a SHA-256 fingerprint (32 bytes in hex)");
                s.Fingerprint = fp;
            }
        }
        return true;
    }

    // Splits the top level into the two containers and the plain settings. Elements within
    // "defaults" are matched against their own table only, so a root setting placed there is not
    // applied.
    bool root(const xml_node& node, config_file& out)
    {
        const std::string path = "config";
        bool found;
        for (const auto& n : node.children) {
            if (n.name == "defaults") {
                for (const auto& d : n.children)
                    if (!field_node<C>({default_fields}, d, out.settings, path + "/defaults", found))
                        return false;
            } else if (n.name == "servers") {
                for (const auto& s : n.children) {
                    // Anything but a "server" element is skipped without creating a record.
                    if (s.name != "server")
                        continue;
                    // The record is added first and filled in place, which keeps file order. If
                    // filling fails, the half-filled record stays in `out` until config_parse
                    // clears it.
                    if (!server(s, out.servers.emplace_back(), path + "/servers/server"))
                        return false;
                }
            } else if (!field_node<C>({root_fields}, n, out.settings, path, found)) {
                return false;
            }
        }
        return true;
    }
};

// ---- Writing ----

constexpr std::string_view replacement_char = "\xEF\xBF\xBD";

// The characters XML 1.0 allows: tab, line feed, carriage return and everything from 0x20 up,
// except the surrogates 0xD800 to 0xDFFF and the two codes 0xFFFE and 0xFFFF. The escape character
// 0x1B, for one, is not allowed.
bool xml_char(utf8proc_int32_t cp)
{
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Escapes text for character data. Bytes that are not UTF-8, and characters XML cannot hold at all,
// become U+FFFD: written as they are, they would make the whole file unreadable.
void escape(std::string& out, std::string_view s)
{
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = -1;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // Only one byte is skipped after a decoding error, so the next valid character is not
        // lost: the bytes 'a', 0xFF, 'b' become 'a', U+FFFD, 'b'.
        if (n <= 0) {
            out += replacement_char;
            ++p;
            --left;
            continue;
        }
        switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        case '\'': out += "&#39;"; break;
        case '\t': out += "&#x9;"; break;
        case '\n': out += "&#xA;"; break;
        // Written as a reference because an XML reader turns a bare carriage return into a line
        // feed; the reference brings back the same character.
        case '\r': out += "&#xD;"; break;
        default:
            if (xml_char(cp))
                out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
            else
                out += replacement_char;
        }
        p += n;
        left -= n;
    }
}

// Builds the text in `out`, where start breaks the line before its tag and end does not. A field
// thus stays on one line, and a container that holds elements needs end_line.
struct writer {
    std::string out;

    void start(int level, const char* name)
    {
        // No line break before the very first tag, so the text begins with it. At level 2 a later
        // tag gets a line break and four spaces.
        if (!out.empty())
            out += '\n';
        out.append(static_cast<size_t>(level) * 2, ' ');
        out += '<';
        out += name;
        out += '>';
    }
    void end(const char* name)
    {
        out += "</";
        out += name;
        out += '>';
    }
    // The end tag of a container that holds elements, on a line of its own.
    void end_line(int level, const char* name)
    {
        out += '\n';
        out.append(static_cast<size_t>(level) * 2, ' ');
        end(name);
    }

    // Tells whether a field goes into the file under its rule. A field left out is not set when
    // the file is read, so the record's initial value stands for it then.
    template <class R>
    static bool wanted(const field<R>& f, const R& rec)
    {
        switch (f.rule) {
        case written::always: return true;
        case written::not_empty: return !(rec.*std::get<std::string R::*>(f.member)).empty();
        case written::not_zero: return rec.*std::get<std::int64_t R::*>(f.member) != 0;
        case written::when_true: return rec.*std::get<bool R::*>(f.member);
        }
        return true;
    }

    template <class R>
    void fields(int level, std::span<const field<R>> table, const R& rec)
    {
        for (const auto& f : table) {
            if (!wanted(f, rec))
                continue;
            start(level, f.element);
            // Only strings need escaping, as the text of a boolean or a number has no special
            // characters. The last branch can rely on an integer, the one type left in the
            // variant.
            if (auto m = std::get_if<std::string R::*>(&f.member))
                escape(out, rec.*(*m));
            else if (auto b = std::get_if<bool R::*>(&f.member))
                out += rec.*(*b) ? "true" : "false";
            else
                out += std::to_string(rec.*std::get<std::int64_t R::*>(f.member));
            end(f.element);
        }
    }

    // A container with the fields of `table` inside; on one line when none of them is written.
    template <class R>
    void container(int level, const char* name, std::span<const field<R>> table, const R& rec)
    {
        start(level, name);
        // Taken after the start tag, so an unchanged size means that no field was written and the
        // end tag can follow directly, as in <automatic></automatic>.
        size_t before = out.size();
        fields(level + 1, table, rec);
        if (out.size() == before)
            end(name);
        else
            end_line(level, name);
    }
};

} // namespace

bool config_parse(std::string_view xml, config_file& out, std::string& err)
{
    // Starts from fresh defaults, so nothing that `out` held before mixes with what the file says.
    out = config_file{};
    xml_node root;
    if (!xml_parse(xml, root, err))
        return false;
    if (root.name != "config") {
        err = "the root element is " + quoted(root.name) + ", not \"config\"";
        return false;
    }
    reader r{err};
    if (!r.root(root, out)) {
        // Drops what was read before the error, so the caller gets either the whole configuration
        // or an empty one.
        out = config_file{};
        return false;
    }
    return true;
}

// The counterpart of config_parse: the same tables, walked in file order, give the text. Equal
// configurations give equal text, as nothing but `conf` and the tables goes into it.
std::string config_format(const config_file& conf)
{
    writer w;
    w.start(0, "config");
    w.fields<C>(1, root_fields, conf.settings);
    w.container<C>(1, "defaults", default_fields, conf.settings);
    w.start(1, "servers");
    // An empty list is closed on the same line, as <servers></servers>; end_line would put the end
    // tag on a line of its own.
    if (conf.servers.empty()) {
        w.end("servers");
    } else {
        for (const auto& s : conf.servers) {
            w.start(2, "server");
            w.fields<S>(3, server_head_fields, s);
            // Comes between the head and tail fields to keep the file order. The container is
            // written even when none of its values is set.
            w.container<S>(3, "automatic", automatic_fields, s);
            w.fields<S>(3, server_tail_fields, s);
            w.end_line(2, "server");
        }
        w.end_line(1, "servers");
    }
    // Ends the text right after the closing tag, with no line break following it.
    w.end_line(0, "config");
    return w.out;
}
