// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/prompts.h"

#include <atomic>

#include "console/console.h"
#include "console/questions.h"
#include "console/subscriptions_menu.h"
#include "protocol/flags.h"

namespace {

// The update after one server's automatic subscriptions changed, with its own closing message.
void subscriptions_update_task(tt_server& s, std::int64_t subs)
{
    // Zero covers several cases alike: nobody present, everyone already at this value, no change
    // accepted, or the connection gone before the first one.
    const std::size_t updated = Users_subscriptions_update(s, subs);
    if (updated > 0)
        console_write("Local subscriptions updated for " + std::to_string(updated) + " user" +
                      (updated == 1 ? "" : "s") + ".");
    else
        console_write("Automatic local subscriptions not updated for any users.");
}

// The configuration that lists the server, or the program's one. A server asked for on the first
// run belongs to a configuration that is not yet the program's.
config* conf_of(const server_ptr& s)
{
    // The cast gives null when the server has no owner or the owner is not a config; only then
    // does the global configuration serve.
    if (auto* owner = dynamic_cast<config*>(s->Config()))
        return owner;
    return c.get();
}

} // namespace

std::size_t Users_subscriptions_update(tt_server& s, std::int64_t subs)
{
    const auto conn = s.Cmdfinish_read();
    // Every change is queued as automatic work; this task alone waits for the answers.
    struct tally {
        cmd_latch latch;
        std::atomic<std::size_t> updated{0};
    };
    auto t = std::make_shared<tally>();
    for (const auto& usr : s.Users_sort(0)) {
        if (s.Cmdfinish_read() != conn || !s.connected() || !s.Logged_in_read())
            break;
        if (usr->Subscriptions_local_read() == subs)
            continue;
        t->latch.add();
        const bool queued = s.cmd_changesubscriptions_queue(usr->Uid_read(), subs, true, [t](bool ok) {
            if (ok)
                ++t->updated;
            t->latch.done();
        });
        if (!queued) {
            t->latch.done();
            break;
        }
    }
    t->latch.wait(s);
    return t->updated.load();
}

bool Server_prompt_nickname(const server_ptr& s, bool changeprompt)
{
    config* conf = s ? conf_of(s) : nullptr;
    if (!conf)
        return true;
    if (changeprompt) {
        const std::string old = s->NickName_read();
        if (!old.empty()) {
            confirm_result q =
                console_read_confirm("The current nickname is " + old + ". Would you like to change it?\r\n");
            if (q.aborted)
                return true;
            if (!q.answer)
                return false;
        }
        read_result r =
            console_read_prompt("Enter the nickname that you wish to use for this server. Press enter for no nickname.");
        if (!r.ok())
            return true;
        // An empty line removes a nickname that was set. When there was none before, pressing
        // enter changes nothing and writes nothing.
        if (r.line != old)
            s->NickName_set(r.line);
        else if (!old.empty())
            console_write("The nickname's are identical. Value unchanged.");
    }
    // The server's own nickname wins: the global one is only considered when the server has none
    // and a global one exists.
    const std::string global = conf->NickName_read();
    if (!s->NickName_read().empty() || global.empty())
        return false;
    // A new server takes over the default silently; with changeprompt the question is always put,
    // so that the choice can be reversed.
    if (conf->UseGlobalNickName_read() && !changeprompt) {
        s->UseGlobalNickName_set(true);
        return false;
    }
    confirm_result q = console_read_confirm(
        "Would you like to connect to the server using the global nickname, currently set to " + global + "?\r\n");
    if (q.aborted)
        return true;
    s->UseGlobalNickName_set(q.answer);
    return false;
}

bool Server_prompt_autosubscriptions(const server_ptr& s, bool changeprompt)
{
    config* conf = s ? conf_of(s) : nullptr;
    if (!conf)
        return true;
    if (!changeprompt && conf->UseDefaults_read()) {
        s->AutoSubscriptions_set(conf->AutoSubscriptions_read());
        return false;
    }
    return Server_prompt_autosubscriptions_prompts(s);
}

bool Server_prompt_autosubscriptions_prompts(const server_ptr& s)
{
    confirm_result q =
        console_read_confirm("Would you like to set automatic subscriptions for users that log in to this server?");
    if (q.aborted)
        return true;
    if (!q.answer)
        return false;
    const std::int64_t old = s->AutoSubscriptions_read();
    const std::string old_names = teamtalk_flags_subscriptions_str(old);
    console_write("Modifying automatic local subscriptions for " + s->DisplayName_read() + ".\r\n" +
                  (old_names.empty() ? std::string("Current automatic local subscriptions disabled.\r\n")
                                     : "Current automatic local subscriptions: " + old_names + "\r\n"));
    subscriptions_menu_result menu = teamtalk_flags_subscriptions_menu(old);
    if (menu.aborted)
        return true;
    const std::int64_t subs = menu.flags;
    // Leaving here on an equal value also skips the offer to update the users present.
    if (subs == old) {
        console_write("Automatic local subscriptions unchanged.");
        return false;
    }
    // Stored before the offer below, so declining or aborting that offer does not undo the new
    // value.
    s->AutoSubscriptions_set(subs);
    const std::string names = teamtalk_flags_subscriptions_str(subs);
    console_write(names.empty() ? std::string("Automatic local subscriptions disabled.")
                                : "Automatic local subscriptions changed to " + names);
    // The offer needs a live connection and at least one subscription to hand out; after
    // disabling, the users present keep what they have.
    if (!s->connected() || subs == 0)
        return false;
    q = console_read_confirm("Would you like to update the subscriptions for the users on this server?");
    if (q.aborted)
        return true;
    if (q.answer) {
        console_write("Updating subscriptions as a background task.");
        // The value is captured by copy because the task can outlive this call. When the task
        // cannot be started it never writes its closing message, so one is written here.
        if (!s->Task_start([subs](tt_server& srv) { subscriptions_update_task(srv, subs); }, true))
            console_write("Automatic local subscriptions not updated for any users.");
    }
    return false;
}
