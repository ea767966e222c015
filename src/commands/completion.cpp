// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/completion.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/communication_cmds.h"
#include "commands/params.h"
#include "config/config.h"
#include "console/registry.h"
#include "util/text.h"

namespace {

// What a value of an argument may be.
enum : unsigned { servers = 1, users = 2, channels = 4, command_names = 8, files = 16, local_paths = 32 };

struct values {
    unsigned kinds = 0;
    std::vector<std::string> words;    // the command's own words
    std::vector<std::string> synonyms; // offered only when none of `words` fits, so "del" wins over "delete"
};

// Words offered for the text of one command's arguments, replacing the text from `start` on.
struct offer {
    size_t start = 0;
    std::vector<std::string> words;
};

using rule = std::function<offer(std::string_view text)>;

bool fits(std::string_view value, const std::string& typed_lower)
{
    return !value.empty() && str_lower(value).starts_with(typed_lower);
}

// Each lookup copies names out under the record's own lock and lets it go at once; nothing is held
// while the next record is asked.
void add_server_names(std::vector<std::string>& out, const std::string& typed)
{
    if (!c)
        return;
    for (const auto& s : c->Servers_read())
        if (std::string name = s->DisplayName_read(); fits(name, typed))
            out.push_back(std::move(name));
}

server_ptr active_connected()
{
    server_ptr s = c ? c->Server_active_read() : nullptr;
    return s && s->connected() ? s : nullptr;
}

void add_nicknames(std::vector<std::string>& out, const std::string& typed)
{
    server_ptr s = active_connected();
    if (!s)
        return;
    for (const auto& u : s->Users_sort(s->Uid_read())) {
        std::string name = u->NickName_read();
        if (name.empty())
            name = u->UserName_read(); // how the commands find a user without a nickname
        if (fits(name, typed))
            out.push_back(std::move(name));
    }
}

void add_channel_paths(std::vector<std::string>& out, const std::string& typed)
{
    server_ptr s = active_connected();
    if (!s)
        return;
    // All paths in one pass: built one by one, a deep tree would cost its depth per channel.
    s->Roster().Paths_each([&](const std::shared_ptr<tt_channel>&, std::string_view path) {
        if (fits(path, typed))
            out.emplace_back(path);
        return true;
    });
}

// The files of the bot's channel on the active server.
void add_file_names(std::vector<std::string>& out, const std::string& typed)
{
    server_ptr s = active_connected();
    auto ch = s ? bot_channel(*s) : nullptr;
    if (!ch)
        return;
    for (auto& f : ch->Files_read())
        if (fits(f.name, typed))
            out.push_back(std::move(f.name));
}

// Local files and folders that begin with `typed` (as written, letter case and all); folders end in "/".
void add_local_paths(std::vector<std::string>& out, std::string_view typed)
{
    const size_t slash = typed.rfind('/');
    const std::string dir = slash == std::string_view::npos ? "" : std::string(typed.substr(0, slash + 1));
    const std::string_view start = typed.substr(dir.size());
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with(start) || (start.empty() && name.starts_with('.')))
            continue;
        std::error_code dec;
        out.push_back(dir + name + (it->is_directory(dec) ? "/" : ""));
        if (out.size() >= 1000) // a huge folder must not stall the prompt
            break;
    }
}

// The values of `v` that begin with `typed`, ignoring letter case.
std::vector<std::string> gather(const values& v, std::string_view typed)
{
    const std::string low = str_lower(typed);
    std::vector<std::string> out;
    for (const auto& w : v.words)
        if (fits(w, low))
            out.push_back(w);
    if (out.empty())
        for (const auto& w : v.synonyms)
            if (fits(w, low))
                out.push_back(w);
    if (v.kinds & command_names)
        for (const auto& name : commands.Names())
            if (fits(name, low))
                out.push_back(name);
    if (v.kinds & servers)
        add_server_names(out, low);
    if (v.kinds & users)
        add_nicknames(out, low);
    if (v.kinds & channels)
        add_channel_paths(out, low);
    if (v.kinds & files)
        add_file_names(out, low);
    if (v.kinds & local_paths)
        add_local_paths(out, typed);
    return out;
}

// Where each parameter of a quoted list starts, cut as stringSeperateParam cuts it. The last start
// is the parameter under the cursor: the end of the text when it ends between parameters.
std::vector<size_t> param_starts(std::string_view text)
{
    std::vector<size_t> starts;
    int depth = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = std::min(text.find(' ', pos), text.size());
        std::string_view piece = text.substr(pos, end - pos);
        if (!piece.empty()) {
            const bool begins = piece.front() == '"';
            const bool ends = piece.back() == '"';
            if (depth == 0) {
                starts.push_back(pos);
                if (begins && !ends)
                    depth = 1;
            } else if (begins) {
                ++depth;
            } else if (ends) {
                --depth;
            }
        }
        pos = end + 1;
    }
    if (depth == 0 && (text.empty() || text.back() == ' '))
        starts.push_back(text.size());
    return starts;
}

// The name a parameter typed so far stands for: its quotes left out.
std::string unquoted(std::string_view raw)
{
    std::string_view v = raw;
    if (!v.empty() && v.front() == '"') {
        v.remove_prefix(1);
        if (!v.empty() && v.back() == '"')
            v.remove_suffix(1);
    }
    return std::string(v);
}

// `v` as one parameter of a quoted list: in quotes when it holds a space or the user began with a
// quote. Names that no form brings back unchanged (runs of spaces, quotes at the ends) are left out.
std::optional<std::string> as_param(const std::string& v, bool quoted)
{
    const std::string forms[] = {v, "\"" + v + "\""};
    for (size_t i = quoted ? 1 : 0; i < 2; ++i) {
        auto back = stringSeperateParam(forms[i], " ", "\"");
        if (back.size() == 1 && back[0] == v)
            return forms[i];
    }
    return std::nullopt;
}

// A name the command takes as its whole argument text; the line loses its spaces at the end.
bool whole_ok(const std::string& v) { return !v.empty() && v.back() != ' '; }

// A name the command takes from the parameters after its first, joined again with single spaces.
bool rest_ok(const std::string& v) { return restoreParams_after_first(stringSeperateParam("x " + v, " ", "\"")) == v; }

rule nothing()
{
    return [](std::string_view) { return offer{}; };
}

// The whole text is one value, spaces and all.
rule whole(values v)
{
    return [v = std::move(v)](std::string_view text) {
        offer o;
        for (auto& w : gather(v, text.substr(std::min(text.find_first_not_of(' '), text.size()))))
            if (whole_ok(w))
                o.words.push_back(std::move(w));
        return o;
    };
}

// Every word is a value of its own, split at single spaces.
rule each_word(values v)
{
    return [v = std::move(v)](std::string_view text) {
        const size_t sp = text.rfind(' ');
        offer o{sp == std::string_view::npos ? 0 : sp + 1, {}};
        for (auto& w : gather(v, text.substr(o.start)))
            if (w.find(' ') == std::string::npos)
                o.words.push_back(std::move(w));
        return o;
    };
}

offer quoted_param(const values& v, std::string_view text, size_t start)
{
    const std::string_view raw = text.substr(start);
    const bool quoted = !raw.empty() && raw.front() == '"';
    offer o{start, {}};
    for (const auto& w : gather(v, unquoted(raw)))
        if (auto form = as_param(w, quoted))
            o.words.push_back(std::move(*form));
    return o;
}

// A list of values, each in quotes where it holds spaces.
rule names(values v)
{
    return [v = std::move(v)](std::string_view text) { return quoted_param(v, text, param_starts(text).back()); };
}

// A first value, quoted where it holds spaces, then the rest of the text as one value.
rule first_rest(values first, values rest)
{
    return [first = std::move(first), rest = std::move(rest)](std::string_view text) {
        const auto starts = param_starts(text);
        if (starts.size() < 2)
            return quoted_param(first, text, starts.back());
        offer o{starts[1], {}};
        for (auto& w : gather(rest, text.substr(o.start)))
            if (rest_ok(w))
                o.words.push_back(std::move(w));
        return o;
    };
}

// A first word, up to the first space; the text after it goes to the rule for that word.
rule word_first(values first, std::vector<std::pair<std::vector<std::string>, rule>> after)
{
    return [first = std::move(first), after = std::move(after)](std::string_view text) {
        const size_t sp = text.find(' ');
        if (sp == std::string_view::npos)
            return offer{0, gather(first, text)};
        const std::string word = str_lower(text.substr(0, sp));
        for (const auto& [words, next] : after) {
            if (std::find(words.begin(), words.end(), word) == words.end())
                continue;
            offer o = next(text.substr(sp + 1));
            o.start += sp + 1;
            return o;
        }
        return offer{};
    };
}

// What each command takes, by name. Every command has a row, so a new command is not forgotten:
// `nothing` marks one whose text is free or ignored.
const std::map<std::string, rule, std::less<>>& table()
{
    static const std::map<std::string, rule, std::less<>> rows = [] {
        std::map<std::string, rule, std::less<>> t;
        for (const char* name : {"quit", "exit", "version", "clear", "servers", "leave", "vlist", "autosubscriptions",
                                 "autosubs", "autosub", "nick", "raw", "broadcast"})
            t[name] = nothing();
        t["help"] = each_word({command_names, {}, {}});
        t["active"] = whole({servers, {"clear"}, {}});
        t["ping"] = whole({servers, {}, {}});
        t["debug"] = whole({0, {"on", "off"}, {"enable", "disable"}});
        for (const char* name : {"connect", "disconnect", "login", "logout"})
            t[name] = names({servers, {}, {}});
        rule config = word_first({0, {"nick", "timestamp", "defaults", "progress"},
                                  {"nickname", "timestamps", "default"}},
                                 {{{"timestamp", "timestamps"}, whole({0, {"yes", "no"}, {}})},
                                  {{"progress"}, whole({0, {"plain", "redrawn"}, {}})}});
        for (const char* name : {"config", "conf", "configure"})
            t[name] = config;
        t["server"] = word_first({0, {"add", "change", "del"}, {"create", "modify", "mod", "delete", "remove"}},
                                 {{{"change", "modify", "mod"}, whole({servers, {"all"}, {}})},
                                  {{"del", "delete", "remove"}, whole({servers, {}, {}})}});
        t["status"] = word_first({0, {"online", "away"}, {}}, {});
        t["message"] = first_rest({users | channels, {}, {}}, {});
        t["move"] = first_rest({users | channels, {}, {}}, {channels, {}, {}});
        t["automove"] = first_rest({channels, {"off"}, {"disable"}}, {channels, {}, {}});
        t["join"] = whole({channels, {}, {}});
        for (const char* name : {"who", "subscriptions", "sub", "subs"})
            t[name] = whole({users, {}, {}});
        t["kick"] = first_rest({users, {}, {}}, {0, {"channel", "server"}, {}});
        t["ban"] = whole({users, {}, {}});
        t["unban"] = first_rest({0, {}, {}}, {channels, {}, {}});
        for (const char* name : {"bans", "channels"})
            t[name] = whole({channels, {}, {}});
        for (const char* name : {"op", "deop"})
            t[name] = first_rest({users, {}, {}}, {channels, {}, {}});
        for (const char* name : {"accounts", "properties", "stats"})
            t[name] = nothing();
        const values actions{0, {"add", "change", "del"}, {"create", "modify", "mod", "delete", "remove"}};
        t["account"] = word_first(actions, {});
        t["channel"] = word_first(actions, {{{"add", "create", "change", "modify", "mod", "del", "delete", "remove"},
                                             whole({channels, {}, {}})}});
        t["files"] = whole({channels, {}, {}});
        t["download"] = first_rest({files, {}, {}}, {local_paths, {}, {}});
        t["upload"] = first_rest({local_paths, {}, {}}, {channels, {}, {}});
        t["deletefile"] = whole({files, {}, {}});
        return t;
    }();
    return rows;
}

} // namespace

console_completion complete_command_line(std::string_view line)
{
    const size_t begin = std::min(line.find_first_not_of(' '), line.size());
    const size_t sp = line.find(' ', begin);
    if (sp == std::string_view::npos) {
        console_completion out{begin, {}};
        const std::string typed = str_lower(line.substr(begin));
        for (const auto& name : commands.Names())
            if (name.starts_with(typed))
                out.words.push_back(name);
        return out;
    }
    const auto& rows = table();
    auto it = rows.find(str_lower(line.substr(begin, sp - begin)));
    if (it == rows.end() || !commands.Has(it->first))
        return {};
    offer o = it->second(line.substr(sp + 1));
    return {sp + 1 + o.start, std::move(o.words)};
}

bool completion_covers(std::string_view command) { return table().count(command) != 0; }
