// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/server_prompts.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "config/prompts.h"
#include "console/console.h"
#include "console/questions.h"
#include "util/text.h"

namespace {

// A test connection looks the host up (at most 10 s), dials (at most 5 s) and waits for the
// welcome; this covers all with room to spare, so a stuck name server never holds the console for good.
constexpr std::chrono::seconds test_connect_limit{25};
// A TeamTalk server welcomes at once; one that says nothing to a plain client may want TLS.
constexpr std::chrono::seconds test_welcome_limit{5};
// A reader that was shut down ends as soon as its read fails; this only guards against a hang.
constexpr std::chrono::seconds reader_end_limit{10};

// The configuration that lists the server, or the program's one.
config* conf_of(const server_ptr& s)
{
    // A server still being set up already has its configuration set, so its prompts consult that
    // one and not the global pointer.
    if (auto* owner = dynamic_cast<config*>(s->Config()))
        return owner;
    return c.get();
}

// The display name belongs to another server (the first one found is not `s`).
bool name_taken(const server_ptr& s, const std::string& name)
{
    config* conf = conf_of(s);
    if (!conf)
        return false;
    // The server may find itself under its own name, which does not make the name taken. A server
    // not yet in the list can only find others.
    auto found = conf->Server_find_name(name);
    return !found.empty() && found.front() != s;
}


// Reads a secret without echo and stores it when it differs from `old`; true when aborted.
bool secret_prompt(const server_ptr& s, std::string_view prompt, void (tt_server::*set)(std::string),
                   const std::string& old, std::string_view identical)
{
    read_result e = console_read_prompt_hidden(prompt);
    if (!e.ok())
        return true;
    if (e.line != old)
        ((*s).*set)(e.line);
    else if (!old.empty())
        console_write(identical);
    return false;
}

// The outcome of one test connection. When err is set, the other two fields tell whether a changed
// setting could make a second attempt succeed.
struct test_result {
    std::string err;                      // empty: connected and welcomed
    bool unwelcomed = false;              // connected, but no welcome came
    std::optional<tls_refusal> refusal;   // the server's certificate was not trusted
};

test_result test_failed(std::string err)
{
    test_result r;
    r.err = std::move(err);
    return r;
}

// Shared by the waiting caller and the helper thread. The mutex guards done and result, which are
// written together, so a waiter that sees done also sees the full result.
struct dial_state {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    test_result result;
};

// Connects the server to its host and port as they are stored now and waits for its welcome. The
// dial runs on a helper thread, since a name look-up inside it cannot be interrupted; past the
// limit the server is shut down, so a dial that completes later is closed at once.
test_result test_connect(const server_ptr& s)
{
    // An old reader must have ended before the dial, or two threads would use the server's
    // connection at once.
    if (!s->Reader_wait_end(reader_end_limit))
        return test_failed("the server's reader did not stop");
    // Held by shared_ptr because the helper is detached and may finish after the caller gave up;
    // it then still has a valid place to store its result.
    auto st = std::make_shared<dial_state>();
    try {
        // Both pointers are captured by value, which keeps the state and the server alive for as
        // long as the dial takes.
        std::thread([st, s] {
            test_result r;
            // The result is built in a local, so the lock is not held during the slow dial and the
            // caller's timed wait can run out on time.
            r.err = s->connect_silent(&r.refusal);
            if (r.err.empty()) {
                // The welcome is only awaited after a successful dial, so unwelcomed is never set
                // for a host that could not be reached.
                r.err = s->Welcome_wait(test_welcome_limit);
                r.unwelcomed = !r.err.empty();
            }
            std::lock_guard lock(st->m);
            st->result = std::move(r);
            st->done = true;
            st->cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        // No thread could be started, so nothing was dialled; this is reported like any other
        // failed test.
        return test_failed(e.what());
    }
    std::unique_lock lock(st->m);
    // The predicate covers a helper that finished before the wait began, as well as spurious
    // wake-ups. The stages add up to at most 10 + 5 + 5 = 20 seconds, below the limit of 25.
    if (st->cv.wait_for(lock, test_connect_limit, [&] { return st->done; }))
        return st->result;
    // Released before the shutdown so that a helper finishing at this moment can store its result
    // and end without waiting for it. That late result is not read.
    lock.unlock();
    s->Shutdown();
    return test_failed("no connection within " + std::to_string(test_connect_limit.count()) + " seconds");
}

// After a test that connected but did not get through, asks what would let it: TLS for a server
// that did not welcome a plain client, trust for a certificate that did not verify. True when the
// test is worth running again; `aborted` when the operator aborted.
bool test_retry_offer(const server_ptr& s, const test_result& t, bool& aborted)
{
    aborted = false;
    // Trust can only be offered when there is a fingerprint to store; a refusal without one goes
    // on to the encryption question.
    if (t.refusal && !t.refusal->fingerprint.empty()) {
        console_write("The server's certificate could not be verified: " + t.refusal->reason +
                      ".\r\nIts SHA-256 fingerprint is " + t.refusal->fingerprint + ".");
        auto r = console_read_confirm("Do you trust this certificate, and wish to save its fingerprint for this "
                                      "server?\r\n");
        aborted = r.aborted;
        if (!r.answer)
            return false;
        // Stored on the server at once, because the repeated test connects with the server's
        // current settings. The caller puts the old value back if the change is given up.
        s->Fingerprint_set(t.refusal->fingerprint);
        return true;
    }
    // Asked only while encryption is off. A yes turns it on, so the question cannot come up again
    // in the same round of retries.
    if (t.unwelcomed && !s->Encrypted_read()) {
        auto r = console_read_confirm("Is this server encrypted?\r\n");
        aborted = r.aborted;
        if (!r.answer)
            return false;
        s->Encrypted_set(true);
        return true;
    }
    return false;
}

// Pairs a question with the setter that takes its answer, so that a group of settings can be
// written as a table.
struct yes_no_question {
    const char* text;
    void (tt_server::*set)(bool);
    size_t own_prefix = 0; // leading control characters that are meant (the BEL)
};

// Asks each question and stores its answer at once.
bool ask_series(const server_ptr& s, std::initializer_list<yes_no_question> questions)
{
    for (const auto& q : questions) {
        auto r = console_read_confirm(q.text, q.own_prefix);
        // Answers given before the abort stay stored; only the current question and those after it
        // leave their settings alone.
        if (r.aborted)
            return true;
        ((*s).*q.set)(r.answer);
    }
    return false;
}

} // namespace

bool port_valid(std::string_view port)
{
    // Digits only, so a sign, a blank or a form such as 0x50 is refused before the conversion.
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    // The wide type lets values just above the range convert and then fail the comparison: 65536
    // is read and refused. A digit string too long even for 64 bits gives an error code. Leading
    // zeros pass, so 00080 counts as 80.
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    return ec == std::errc() && end == port.data() + port.size() && n >= 1 && n <= 65535;
}

bool Server_add_prompt(config& conf)
{
    auto s = std::make_shared<tt_server>();
    // Set before the first question, since the prompts look up defaults and name clashes through
    // the server's configuration. The server joins the list only after all questions are done, so
    // an abort simply drops it.
    s->Config_set(&conf);
    if (Server_modify_prompt(s, false))
        return true;
    conf.Server_add(s); // a failed save is reported by the save itself
    return false;
}

bool Server_modify_prompt(const server_ptr& s, bool changeprompt)
{
    using server_prompt = bool (*)(const server_ptr&, bool);
    static constexpr server_prompt sequence[] = {
        Server_prompt_displayname,       Server_prompt_conn_info,        Server_prompt_account_info,
        Server_prompt_nickname,          Server_prompt_autosubscriptions, Server_prompt_autoconnect_info,
        Server_prompt_events_info,       Server_prompt_log_info,         Server_prompt_joinchannel,
    };
    for (;;) {
        for (server_prompt p : sequence)
            if (p(s, changeprompt))
                return true;
        auto r = console_read_confirm("You have entered the following information for this server.\r\n" +
                                      s->Info_str() + "Is this correct?\r\n");
        if (r.aborted)
            return true;
        if (r.answer)
            return false;
        changeprompt = true;
    }
}

bool Server_prompt_displayname(const server_ptr& s, bool changeprompt)
{
    std::string n0 = s->DisplayName_read();
    if (!n0.empty()) {
        if (!changeprompt) {
            // A name given beforehand is accepted without a question, provided that no other
            // server has it.
            if (!name_taken(s, n0))
                return false;
            console_write("Error: A server with the name " + n0 + " already exists.");
            // Cleared so that the refused name no longer counts as the current one; the
            // confirmation below then asks about a first name and not about a change.
            n0.clear();
        } else {
            auto r = console_read_confirm("The servers display name is currently " + n0 +
                                          ". Would you like to change it?\r\n");
            if (r.aborted)
                return true;
            if (!r.answer)
                return false;
        }
    }
    for (;;) {
        read_result e = console_read_prompt(
            "Enter the display name for the server. This will be used when displaying logged events, and if the "
            "server is inactive, to set the server to be the active server, or select the server in certain commands.");
        if (!e.ok())
            return true;
        if (e.line.empty()) {
            console_write("Empty value not accepted.");
            continue;
        }
        if (name_taken(s, e.line)) {
            console_write("Error: A server with the name " + e.line + " already exists.");
            continue;
        }
        // This comparison is exact, while the look-up above ignores letter case. For a listed
        // server named Home, typing home is therefore not taken, is not unchanged either, and goes
        // on to the confirmation.
        if (e.line == n0) {
            console_write("Display name unchanged.");
            return false;
        }
        auto r = console_read_confirm(
            n0.empty() ? "Do you wish the server's display name to be " + e.line + "?\r\n"
                       : "Would you like to change the server's display name from " + n0 + " to " + e.line + "?\r\n");
        if (r.aborted)
            return true;
        // A no stores nothing and leads back to entering a name.
        if (r.answer) {
            s->DisplayName_set(e.line);
            return false;
        }
    }
}

bool Server_prompt_conn_info(const server_ptr& s, bool changeprompt)
{
    // The four settings a test depends on, as they were at the start. Host and port are changed by
    // the prompts below, the other two by the retry offer, and all four go back together.
    const std::string h0 = s->Host_read(), p0 = s->Tcpport_read(), f0 = s->Fingerprint_read();
    const bool e0 = s->Encrypted_read();
    // Puts back settings only; a connection that was shut down for the test is not opened again.
    auto restore = [&] {
        s->Host_set(h0);
        s->Tcpport_set(p0);
        s->Encrypted_set(e0);
        s->Fingerprint_set(f0);
    };
    for (;;) {
        prompt_change host = Server_prompt_host(s, changeprompt);
        if (host.aborted)
            return true;
        prompt_change port = Server_prompt_port(s, changeprompt);
        if (port.aborted)
            return true;
        // With nothing changed there is nothing to test, and a running connection is left
        // untouched.
        if (!host.changed && !port.changed)
            return false;
        // A running reader, even one pausing before it reconnects, would race the test connection.
        if (s->connected() || s->Reader_running()) {
            console_write("Disconnecting.");
            s->Shutdown();
        }
        test_result t;
        // A further attempt follows only after the operator agreed to turn on encryption or to
        // store a fingerprint, so each one runs with a changed setting.
        for (bool again = true; again;) {
            console_write("Attempting test connection.");
            t = test_connect(s);
            if (!t.err.empty())
                s->disconnect_silent(); // a connection that got no welcome
            bool aborted = false;
            again = !t.err.empty() && test_retry_offer(s, t, aborted);
            if (aborted) {
                restore();
                return true;
            }
        }
        if (!t.err.empty()) {
            console_write("Warning: failed to connect to server. The server may be temporarily unavailable.\r\nError: " +
                          t.err);
            auto r = console_read_confirm("Do you wish to continue?\r\n");
            // Continuing keeps the new settings untested. The search for another server at the
            // same address is skipped too, as it relies on a successful connection.
            if (r.answer)
                return false;
            restore();
            if (r.aborted)
                return true;
            // Needed because the restored values may be ones given beforehand: without it the next
            // round would take them unasked and run the same failing test again.
            changeprompt = true;
            continue;
        }
        console_write("Test connection successful.");
        // Read before disconnecting, while it still describes this connection. The resolved
        // address is what counts, so two host names that lead to one machine are recognised as the
        // same server.
        std::string address = s->Remote_address_read();
        s->disconnect_silent();
        auto found = conf_of(s) ? conf_of(s)->Server_find_info(address, s->Tcpport_read()) : std::vector<server_ptr>{};
        // A listed server finds itself here, which is fine. Any other hit is a second server with
        // the same address and port, and the old settings are put back.
        if (found.empty() || (found.size() == 1 && found.front() == s))
            return false;
        console_write("A server already exists to connect to the same location provided.");
        restore();
        changeprompt = true;
    }
}

prompt_change Server_prompt_host(const server_ptr& s, bool changeprompt)
{
    // Stays the value from entry throughout, so later turns compare with it and a declined host
    // name can be replaced by it.
    const std::string h = s->Host_read();
    bool changed = false;
    for (;;) {
        // Without a host there is nothing to keep, so the name is asked for directly, whatever
        // changeprompt says.
        bool entry = h.empty();
        if (!h.empty()) {
            if (changeprompt) {
                auto r = console_read_confirm("The current hostname is " + h + ". Would you like to change it?\r\n");
                if (r.aborted)
                    return {false, true};
                entry = r.answer;
            } else {
                changed = true; // given beforehand: still to be looked up
            }
        }
        if (entry) {
            read_result e = console_read_prompt("Enter the server's hostname.");
            if (!e.ok())
                return {false, true};
            if (e.line.empty()) {
                console_write("Empty value not accepted.");
                continue;
            }
            if (e.line != h) {
                s->Host_set(e.line);
                changed = true;
            } else {
                console_write("The two hostnames are identical. Value unchanged.");
            }
        }
        if (changed) {
            // The look-up uses the host just stored on the server, so it has to come after
            // Host_set. An unchanged host skips it.
            std::string err = s->resolve();
            if (!err.empty()) {
                console_write("Error: inicial hostname resolution failed. You will be unable to connect to the "
                              "server.\r\nError: " +
                              err);
                auto r = console_read_confirm("Do you wish to continue?");
                // An unresolved host may be kept on purpose. It is still reported as changed, so
                // the caller goes on to the test connection.
                if (r.answer)
                    return {true, false};
                s->Host_set(h);
                if (r.aborted)
                    return {false, true};
                // The declined name no longer counts as a change, and a host given beforehand is
                // now offered for change; otherwise the same look-up would repeat without a
                // question.
                changed = false;
                changeprompt = true;
                continue;
            }
        }
        return {changed, false};
    }
}

prompt_change Server_prompt_port(const server_ptr& s, bool changeprompt)
{
    // Not constant, unlike the host: an unusable port given beforehand is cleared below, which
    // forces an entry on the next turn.
    std::string p = s->Tcpport_read();
    bool changed = false;
    for (;;) {
        bool entry = p.empty();
        if (!p.empty()) {
            if (changeprompt) {
                auto r = console_read_confirm("The servers current TCP port is " + p +
                                              ". Would you like to change it?\r\n");
                if (r.aborted)
                    return {false, true};
                entry = r.answer;
            } else {
                // Counts as changed although nobody typed it, so that a new server's given port
                // leads to a test connection.
                changed = true;
            }
        }
        if (entry) {
            read_result e = console_read_prompt("Enter the servers TCP port.");
            if (!e.ok()) {
                s->Tcpport_set(p);
                return {false, true};
            }
            if (!port_valid(e.line)) {
                console_write("Invalid port number: " + e.line + ".");
                // The next turn offers the current port again, or asks directly when there is
                // none. An invalid entry is never stored.
                changeprompt = true;
                continue;
            }
            if (e.line == p) {
                console_write("The two port numbers are identical. Value unchanged.");
            } else {
                s->Tcpport_set(e.line); // as typed: a leading zero stays
                changed = true;
            }
            // Marks the value as settled: what was typed has been checked above, so the check of
            // the old port below must not decide.
            changeprompt = true;
        }
        // Only a port given beforehand is checked here. For 70000 the check fails, p is emptied,
        // and the next turn asks for a port; changed stays true, so the connection is tested
        // afterwards.
        if (changeprompt || port_valid(p))
            return {changed, false};
        // Given beforehand and not a port.
        console_write("Invalid port number: " + p + ".");
        p.clear();
        changeprompt = true;
    }
}

bool Server_prompt_account_info(const server_ptr& s, bool changeprompt)
{
    const std::string u = s->AccountName_read();
    bool entry = u.empty();
    if (!u.empty() && changeprompt) {
        auto r = console_read_confirm("The current username is " + u + ". Would you like to change it?\r\n");
        if (r.aborted)
            return true;
        entry = r.answer;
    }
    if (entry) {
        read_result e = console_read_prompt("Enter the account username. Press enter for no account.");
        if (!e.ok())
            return true;
        if (e.line != u)
            s->AccountName_set(e.line);
        else if (!u.empty())
            console_write("The usernames are identical. Value unchanged.");
    }

    const std::string w = s->AccountPassword_read();
    entry = w.empty();
    if (!w.empty() && changeprompt) {
        auto r = console_read_confirm("A password is currently set. Would you like to change it?\r\n");
        if (r.aborted)
            return true;
        entry = r.answer;
    }
    return entry && secret_prompt(s, "Enter the account password. Press enter for none.",
                                  &tt_server::AccountPassword_set, w, "The passwords are identical. Value unchanged.");
}

bool Server_prompt_joinchannel(const server_ptr& s, bool changeprompt)
{
    if (!changeprompt)
        return false;
    const std::string old = s->JoinChannel_read();
    if (!old.empty()) {
        auto r = console_read_confirm("The channel to join at login is currently " + old +
                                      ". Would you like to change it?\r\n");
        if (r.aborted)
            return true;
        if (!r.answer)
            return false;
    }
    read_result e = console_read_prompt(
        "Enter the path of the channel to join at every login, such as /Lobby/. Press enter for none.");
    if (!e.ok())
        return true;
    const std::string path = tt_server::Channel_path_normal(e.line);
    if (path.empty()) {
        s->JoinChannel_set("");
        s->JoinChannelPassword_set("");
        return false;
    }
    if (path != old)
        s->JoinChannel_set(path);
    return secret_prompt(s, "Enter the channel's password, if it has one. Press enter for none.",
                         &tt_server::JoinChannelPassword_set, s->JoinChannelPassword_read(),
                         "The channel passwords are identical. Value unchanged.");
}

bool Server_prompt_autoconnect_info(const server_ptr& s, bool changeprompt)
{
    config* conf = conf_of(s);
    // Defaults are copied only for a first round with a configuration that wants them used. A
    // change request, or having no configuration to read from, leads to the questions.
    if (changeprompt || !conf || !conf->UseDefaults_read())
        return Server_prompt_autoconnect_info_prompts(s);
    s->AutoConnectOnStart_set(conf->AutoConnectOnStart_read());
    s->AutoConnectOnDisconnect_set(conf->AutoConnectOnDisconnect_read());
    s->AutoConnectOnKick_set(conf->AutoConnectOnKick_read());
    return false;
}

bool Server_prompt_autoconnect_info_prompts(const server_ptr& s)
{
    // Each answer is stored as it is given, so the order here matters only to the operator.
    return ask_series(
        s, {
               {"Would you like to automatically connect to the server when the program starts?\r\n",
                &tt_server::AutoConnectOnStart_set},
               {"Would you like to automatically reconnect to the server when the connection is lost?\r\n",
                &tt_server::AutoConnectOnDisconnect_set},
               {"Would you like to automatically reconnect to the server when you are kicked?\r\n",
                &tt_server::AutoConnectOnKick_set},
           });
}

bool Server_prompt_events_info(const server_ptr& s, bool changeprompt)
{
    config* conf = conf_of(s);
    // The same rule as for the autoconnect settings: all five values are copied as a group, or all
    // five are asked for.
    if (changeprompt || !conf || !conf->UseDefaults_read())
        return Server_prompt_events_info_prompts(s);
    s->DisplayExtendedConnInfo_set(conf->DisplayExtendedConnInfo_read());
    s->DisplayStatusUpdates_set(conf->DisplayStatusUpdates_read());
    s->DisplaySubscriptionUpdates_set(conf->DisplaySubscriptionUpdates_read());
    s->DisplayEvents_set(conf->DisplayEvents_read());
    s->BeepOnCriticalEvents_set(conf->BeepOnCriticalEvents_read());
    return false;
}

bool Server_prompt_events_info_prompts(const server_ptr& s)
{
    return ask_series(
        s, {
               {"Would you like to display extended connection information from the users, such as their IP "
                "address, user id, client name and version, etc?\r\n",
                &tt_server::DisplayExtendedConnInfo_set},
               {"Would you like to receive status updates from the users on the server?\r\n",
                &tt_server::DisplayStatusUpdates_set},
               {"Would you like to receive subscription updates from the users on the server?\r\n",
                &tt_server::DisplaySubscriptionUpdates_set},
               {"Would you like to display the server events if the server is not selected as the active "
                "server?\r\n",
                &tt_server::DisplayEvents_set},
               // The question beeps, so the operator hears what the answer is about.
               {"\aWould you like to hear a beep on critical events like the one just sent to the console "
                "window?\r\n",
                &tt_server::BeepOnCriticalEvents_set, 1},
           });
}

bool Server_prompt_log_info(const server_ptr& s, bool changeprompt)
{
    config* conf = conf_of(s);
    if (changeprompt || !conf || !conf->UseDefaults_read())
        return Server_prompt_log_info_prompts(s);
    bool log = conf->LogEvents_read();
    s->LogEvents_set(log);
    // The per-user setting only matters while logging is on, so with logging off it is left as it
    // was.
    if (log)
        s->LogEventsAccount_set(conf->LogEventsAccount_read());
    return false;
}

bool Server_prompt_log_info_prompts(const server_ptr& s)
{
    auto r = console_read_confirm("Would you like to log the server events in a log file?\r\n");
    if (r.aborted)
        return true;
    s->LogEvents_set(r.answer);
    if (!r.answer) {
        // Without logging there are no separate user files either, so the second setting is
        // cleared and its question is skipped.
        s->LogEventsAccount_set(false);
        return false;
    }
    return ask_series(s, {{"Would you like to log each event from a particular user in their own log file matching "
                           "their username on the server?\r\n",
                           &tt_server::LogEventsAccount_set}});
}
