// SPDX-License-Identifier: GPL-3.0-or-later
// The text configuration: one protocol-style line per server setting, account, channel or file.
#include <fstream>
#include <set>
#include <sstream>

#include "line.h"
#include "ttsim.h"

namespace ttsim {

namespace {

// Turns configuration text into settings, accounts, channels and files, applying each line as soon
// as it is read, so the lines before a faulty one stay in effect. For each line load_config wraps
// the parsed result in a reader, which copies the values of known keys and leaves a target
// untouched when its key is absent, so defaults survive. The reader also notes the keys asked for
// and the error found, and finish() must pass before the values are applied. A file line needs its
// channel to exist already, so order in the text matters.
struct reader {
    const proto_line& l;
    std::string error;
    std::set<std::string> used;

    bool has(const char* key)
    {
        // Noted even when the key is absent; finish() only compares the keys that are present.
        used.insert(key);
        return l.find(key) != nullptr;
    }
    void text(const char* key, std::string& out)
    {
        if (has(key))
            out = *l.get_text(key);
    }
    void num(const char* key, long long& out)
    {
        if (!has(key))
            return;
        if (auto v = l.get_int(key))
            out = *v;
        else
            error = std::string("\"") + key + "\" must be a number";
    }
    void flag(const char* key, bool& out)
    {
        // Starts from the current value, so an absent key changes nothing. Any number but 0 counts
        // as true.
        long long v = out;
        num(key, v);
        out = v != 0;
    }
    // Every key must have been asked for, so that a misspelt one is not silently ignored.
    bool finish()
    {
        for (const auto& p : l.params)
            if (error.empty() && !used.count(p.key))
                error = "unknown key \"" + p.key + "\"";
        return error.empty();
    }
};

} // namespace

bool server::load_config(std::string_view text, std::string* error)
{
    std::istringstream in{std::string(text)};
    std::string raw;
    // Blank and comment lines are counted too, so the number in a message matches the one an
    // editor shows.
    for (int number = 1; std::getline(in, raw); ++number) {
        auto fail = [&](const std::string& why) {
            if (error)
                *error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        // getline removes only the newline, so text with Windows line ends would otherwise leave a
        // carriage return in the last value.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        proto_line l;
        // The test for a blank line must come first, since the second test uses the position found
        // as an index.
        if (raw.find_first_not_of(" \t") == std::string::npos || raw[raw.find_first_not_of(" \t")] == '#')
            continue;
        if (!parse_line(raw, l))
            return fail("syntax error");
        reader r{l, {}, {}};
        if (l.cmd == "server") {
            // Begins with the settings in force, so a server line changes just the keys it names
            // and several such lines add up.
            server_settings s = settings();
            r.text("name", s.name);
            r.text("motd", s.motd);
            r.num("usertimeout", s.usertimeout);
            r.num("maxusers", s.maxusers);
            r.num("stallafter", s.stall_after);
            r.text("version", s.version);
            if (!r.finish())
                return fail(r.error);
            update_settings(s);
        } else if (l.cmd == "account") {
            account a;
            if (!r.has("username"))
                return fail("an account needs a username");
            r.text("username", a.username);
            r.text("password", a.password);
            r.flag("admin", a.admin);
            r.flag("broadcast", a.may_broadcast);
            r.flag("move", a.may_move);
            r.flag("kick", a.may_kick);
            // Assigned only when the key is present, so an account without it keeps its default. A
            // bad number leaves 0 here, but finish() then fails before the account is added.
            if (r.has("rights")) {
                long long v = 0;
                r.num("rights", v);
                a.rights = v;
            }
            r.text("note", a.note);
            if (r.has("cmdflood")) {
                const auto flood = l.get_list("cmdflood");
                // The order is count, then milliseconds: a list of 10 and 1000 gives flood_count
                // 10 and flood_msec 1000.
                if (!flood || flood->size() != 2)
                    return fail("\"cmdflood\" must be a list of two numbers");
                a.flood_count = (*flood)[0];
                a.flood_msec = (*flood)[1];
            }
            if (!r.finish())
                return fail(r.error);
            add_account(a);
        } else if (l.cmd == "channel") {
            new_channel c;
            if (!r.has("path"))
                return fail("a channel needs a path");
            r.text("path", c.path);
            r.text("topic", c.topic);
            r.text("password", c.password);
            r.text("oppassword", c.oppassword);
            r.num("maxusers", c.maxusers);
            r.num("diskquota", c.diskquota);
            r.num("type", c.type);
            if (!r.finish())
                return fail(r.error);
            // The root already exists as channel 1, so it is updated, not added. Copying it first
            // keeps the fields that are not set here, but keys missing from the line fall back to
            // the defaults of new_channel.
            if (c.path == "/") {
                channel_info root = *channel(1);
                root.topic = c.topic;
                root.password = c.password;
                root.oppassword = c.oppassword;
                root.maxusers = c.maxusers;
                root.diskquota = c.diskquota;
                root.type = c.type;
                update_channel(root);
            } else if (!add_channel(c)) {
                return fail("cannot add channel \"" + c.path + "\": bad path, missing parent or taken");
            }
        } else if (l.cmd == "file") {
            std::string path, name, owner;
            long long size = 0, uploadtime = -1;
            if (!r.has("channel") || !r.has("name"))
                return fail("a file needs a channel and a name");
            r.text("channel", path);
            r.text("name", name);
            r.text("owner", owner);
            r.num("size", size);
            r.num("uploadtime", uploadtime);
            if (!r.finish())
                return fail(r.error);
            auto c = find_channel(path);
            if (!c)
                return fail("no channel \"" + path + "\"");
            if (!add_file(c->id, name, size, owner, uploadtime))
                return fail("cannot add file \"" + name + "\"");
        } else {
            return fail("unknown word \"" + l.cmd + "\"");
        }
    }
    return true;
}

bool server::load_config_file(const std::string& path, std::string* error)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        if (error)
            *error = "cannot read " + path;
        return false;
    }
    // Reads the whole file at once. An empty file gives empty text, which loads successfully.
    std::ostringstream ss;
    ss << f.rdbuf();
    if (!load_config(ss.str(), error)) {
        if (error)
            *error = path + ": " + *error;
        return false;
    }
    return true;
}

} // namespace ttsim
