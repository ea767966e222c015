// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/config_prompts.h"

#include <functional>

#include <gtest/gtest.h>

#include "commands/select_fixture.h"
#include "config/menus.h"
#include "support/scripted_console.h"

namespace {

using ConfigPrompts = seltest::with_config;

// Yes/no questions print this line after the question, so a test can compare an entire prompt by
// appending it.
const std::string kYesNo = "Enter yes, no, or abort to cancel.";

// Searches the joined screen text, so the wanted text may span several output entries; checks on
// con.out compare a single entry exactly.
bool has(const scripted_console& con, const std::string& text) { return con.screen().find(text) != std::string::npos; }

} // namespace

// Each row feeds a full list of answers to Defaults_prompt and then reads the stored settings back
// from the configuration, so both the order of the questions and their effect are checked.
TEST_F(ConfigPrompts, DefaultsAreStoredAsAnswered)
{
    struct defaults_case {
        const char* what;
        std::vector<std::string> answers;
        // The prompts return true when the user aborted, which is the reverse of a success flag.
        bool aborted;
        bool on_start, beep, log, log_account, use_defaults;
        std::int64_t subs;
    };
    // In the first row "yes" opens the subscription choice, "1" picks private messages (bit 0x1)
    // and "17" ends the choice, which gives subs 0x1. The third row stops at its ninth answer, so
    // beep, log and use_defaults keep the values of a fresh configuration.
    const defaults_case cases[] = {
        {"all yes, private messages", {"y", "y", "y", "yes", "1", "17", "y", "y", "y", "y", "y", "y", "y", "y"},
         false, true, true, true, true, true, 0x1},
        // Declining the subscriptions says "Aborted." and goes on; no logging asks nothing about accounts.
        {"subscriptions declined, no logging", {"y", "n", "n", "no", "n", "n", "n", "n", "n", "n", "n"}, false, true,
         false, false, false, false, 0},
        // Aborted before the logging questions: the account logging keeps its value.
        {"aborted at the beep", {"y", "n", "n", "no", "n", "n", "n", "n", "abort"}, true, true, false, false, true,
         false, 0},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // A new configuration for each row keeps the answers of one row from showing up as the
        // starting values of the next.
        c = std::make_unique<config>("config.xml");
        // Starting from true lets the rows tell two outcomes apart: a no to logging ends in false,
        // while an abort before that question leaves true.
        c->LogEventsAccount_set(true); // cleared by a no to logging
        scripted_console con(tc.answers);
        EXPECT_EQ(Defaults_prompt(*c), tc.aborted);
        // An equal count shows that no scripted answer was left over, so a question that is
        // skipped or added makes the row fail.
        EXPECT_EQ(con.reads, static_cast<int>(tc.answers.size()));
        EXPECT_EQ(con.out.front(), "Setting default options for server creation.");
        EXPECT_EQ(c->AutoConnectOnStart_read(), tc.on_start);
        EXPECT_EQ(c->BeepOnCriticalEvents_read(), tc.beep);
        EXPECT_EQ(c->LogEvents_read(), tc.log);
        EXPECT_EQ(c->LogEventsAccount_read(), tc.log_account);
        EXPECT_EQ(c->UseDefaults_read(), tc.use_defaults);
        EXPECT_EQ(c->AutoSubscriptions_read(), tc.subs);
        if (tc.subs) {
            EXPECT_TRUE(has(con, "Modifying default automatic local subscriptions.\r\nDefault automatic local "
                                 "subscriptions disabled.\n"));
        }
        // The third row also declines the subscriptions, but its abort at the beep could print the
        // same word, so finding it there would prove nothing about the declining.
        if (!tc.subs && !tc.aborted) {
            EXPECT_TRUE(has(con, "\nAborted.\n"));
        }
        // Every answer but the subscriptions is on disk as soon as it is given.
        EXPECT_NE(cfgtest::read_file("config.xml").find(std::string("<autoConnectOnStart>") +
                                                        (tc.on_start ? "true" : "false")),
                  std::string::npos);
    }
}

TEST_F(ConfigPrompts, NicknameAndItsDefault)
{
    struct nick_case {
        const char* what;
        std::string before;
        std::vector<std::string> answers;
        bool aborted;
        std::string after;
        bool use_global;
        // The last entry printed. When the final question is answered and nothing more is said,
        // this is the question itself, as in the first row.
        std::string last;
    };
    // The first row's answers are the nickname, its confirmation and whether new servers use it.
    // An empty entry or a refusal ends the prompt without that last question and still returns
    // false, because neither counts as an abort.
    const nick_case cases[] = {
        {"set and used", "", {"Corv", "yes", "yes"}, false, "Corv", true, "\r\nDo you wish to use the global nickname "
                                                                         "by default on server creation?\r\n" + kYesNo},
        {"empty entry keeps the old", "Old", {""}, false, "Old", false, "No global nickname set."},
        {"refused", "Old", {"New", "no"}, false, "Old", false, "No global nickname set."},
        {"aborted at the entry", "Old", {"abort"}, true, "Old", false, "Aborted."},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        // The rows share one configuration, so both values are put back before each of them.
        c->NickName_set(tc.before);
        c->UseGlobalNickName_set(false);
        scripted_console con(tc.answers);
        EXPECT_EQ(NickName_prompt(*c), tc.aborted);
        EXPECT_EQ(c->NickName_read(), tc.after);
        EXPECT_EQ(c->UseGlobalNickName_read(), tc.use_global);
        EXPECT_EQ(con.out.back(), tc.last);
    }
    // Without a global nickname there is nothing to use: false, unasked.
    c->NickName_set("");
    // Set to true first, so that the false read afterwards can only come from the prompt clearing
    // it.
    c->UseGlobalNickName_set(true);
    scripted_console con;
    EXPECT_FALSE(UseGlobalNickName_prompt(*c));
    EXPECT_FALSE(c->UseGlobalNickName_read());
    EXPECT_EQ(con.reads, 0);
}

TEST_F(ConfigPrompts, AllServersThenTheDefault)
{
    server_ptr a = add_server("A"), b = add_server("B");
    // The prompt and the two readers are stored as functions, so one loop can check different
    // settings on the servers and in the defaults.
    struct all_case {
        const char* what;
        std::function<bool(config&)> prompt;
        std::vector<std::string> answers;
        bool aborted;
        std::function<bool(tt_server&)> server_value;
        std::function<bool(config&)> default_value;
        bool server_after, default_after;
    };
    auto kick = [](tt_server& s) { return s.AutoConnectOnKick_read(); };
    auto kick_default = [](config& cf) { return cf.AutoConnectOnKick_read(); };
    auto account = [](tt_server& s) { return s.LogEventsAccount_read(); };
    auto account_default = [](config& cf) { return cf.LogEventsAccount_read(); };
    // The rows build on each other and their order matters. The first sets the kick default to
    // true; the second answers no to the default question, so the servers turn false while the
    // default stays true. The third aborts at that question, after the servers have already
    // changed.
    const all_case cases[] = {
        {"made the default", Servers_AutoConnectOnKick_prompt, {"yes", "yes"}, false, kick, kick_default, true, true},
        {"not the default", Servers_AutoConnectOnKick_prompt, {"no", "no"}, false, kick, kick_default, false, true},
        {"servers changed before the abort", Servers_AutoConnectOnKick_prompt, {"yes", "abort"}, true, kick,
         kick_default, true, true},
        {"both logging answers as the defaults", Servers_LogInfo_prompt, {"yes", "yes", "yes"}, false, account,
         account_default, true, true},
        {"no logging: no account question", Servers_LogInfo_prompt, {"no", "yes"}, false, account, account_default,
         false, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        scripted_console con(tc.answers);
        EXPECT_EQ(tc.prompt(*c), tc.aborted);
        EXPECT_EQ(con.reads, static_cast<int>(tc.answers.size()));
        // Two servers are checked to show that the answer reaches the whole list and not just its
        // first entry.
        EXPECT_EQ(tc.server_value(*a), tc.server_after);
        EXPECT_EQ(tc.server_value(*b), tc.server_after);
        EXPECT_EQ(tc.default_value(*c), tc.default_after);
    }
    // The beep question beeps.
    scripted_console con({"yes", "no"});
    EXPECT_FALSE(Servers_BeepOnCriticalEvents_prompt(*c));
    EXPECT_TRUE(b->BeepOnCriticalEvents_read());
    // The \a in front of the question is the terminal bell, the sample beep that the text refers
    // to.
    EXPECT_EQ(con.out.front(), "\r\n\aWould you like to hear a beep on critical events for all servers like the one "
                               "just sent to the console window?\r\n" + kYesNo);
    EXPECT_EQ(con.out.back(), "\r\nWould you like to set the default option to this value?\r\n" + kYesNo);
}

TEST_F(ConfigPrompts, AllServersSubscriptions)
{
    server_ptr a = add_server("A"), b = add_server("B");
    // A value that neither selection below produces, so it shows whether the server was left alone
    // or overwritten.
    b->AutoSubscriptions_set(0x4);
    {
        // Nothing selected: no server changes, only the default may.
        scripted_console con({"yes", "17", "yes"});
        EXPECT_FALSE(Servers_AutoSubscriptions_prompt(*c));
        EXPECT_EQ(b->AutoSubscriptions_read(), 0x4);
        EXPECT_FALSE(has(con, "background"));
    }
    // The selection starts from the default set, not from what each server holds: 0x1 plus option
    // 2 (0x2) gives 0x3. Server B's 0x4 is replaced, since merging would have given 0x7.
    c->AutoSubscriptions_set(0x1);
    scripted_console con({"yes", "2", "17", "yes", "yes"});
    EXPECT_FALSE(Servers_AutoSubscriptions_prompt(*c));
    EXPECT_EQ(a->AutoSubscriptions_read(), 0x3);
    EXPECT_EQ(b->AutoSubscriptions_read(), 0x3);
    EXPECT_EQ(c->AutoSubscriptions_read(), 0x3);
    EXPECT_TRUE(has(con, "Modifying subscriptions for all servers.\r\nCurrent default automatic local subscriptions: "
                         "private messages\n"));
    EXPECT_TRUE(has(con, "Updating subscriptions in a background task."));
    // No server is connected: nothing to count, so no closing message.
    EXPECT_FALSE(has(con, "Local subscriptions updated"));
    // The servers' new sets are in memory at once, so the next save holds them.
    ASSERT_TRUE(c->Write());
    // The search text begins with the angle bracket, so the default's automaticSubscriptions
    // element, which also holds 3 now, cannot satisfy it.
    EXPECT_NE(cfgtest::read_file("config.xml").find("<subscriptions>3</subscriptions>"), std::string::npos);
}

TEST_F(ConfigPrompts, AllServersUseTheGlobalNickname)
{
    server_ptr a = add_server("A");
    a->NickName_set("Own");
    {
        scripted_console con({"no"});
        // With no global nickname stored, a no leaves nothing to offer as the default, so the
        // prompt reports an abort. The same answer at the end of this test, with a nickname set,
        // goes on to the default question.
        EXPECT_TRUE(Servers_UseGlobalNickName_prompt(*c));
        EXPECT_EQ(con.out.back(), "Aborted.");
    }
    {
        scripted_console con({"yes", ""});
        EXPECT_TRUE(Servers_UseGlobalNickName_prompt(*c));
        EXPECT_EQ(con.out.back(), "No global nickname set. Updating all servers cannot be achieved. Aborted.");
    }
    // A nickname set on the way: no question about the default afterwards.
    scripted_console con({"yes", "Glob", "yes", "no", "yes"});
    // The nickname prompt runs inside this one: "Glob" and "yes" set the name, and the "no" after
    // them refuses it for new servers, which is why the configuration's own flag is still false
    // below.
    EXPECT_FALSE(Servers_UseGlobalNickName_prompt(*c));
    EXPECT_EQ(con.reads, 5);
    EXPECT_EQ(con.out.back(), "Updating nicknames, please wait.");
    EXPECT_TRUE(a->UseGlobalNickName_read());
    // Switching to the global nickname empties the server's own one, so "Own" is gone.
    EXPECT_EQ(a->NickName_read(), "");
    EXPECT_FALSE(c->UseGlobalNickName_read());

    // Declined with the nickname already set: offered as the default.
    scripted_console again({"no", "yes"});
    EXPECT_FALSE(Servers_UseGlobalNickName_prompt(*c));
    EXPECT_FALSE(a->UseGlobalNickName_read());
    EXPECT_EQ(again.out.back(), "\r\nWould you like to set the default option to this value?\r\n" + kYesNo);
}

TEST_F(ConfigPrompts, Menus)
{
    server_ptr a = add_server("A");
    {
        // The defaults menu runs only the part picked.
        scripted_console con({"5", "yes", "yes"});
        EXPECT_FALSE(conf_modify_menu_prompt(*c));
        EXPECT_EQ(con.reads, 3);
        EXPECT_TRUE(c->LogEvents_read() && c->LogEventsAccount_read());
        EXPECT_EQ(con.out.front(), "Please select the options you wish to modify.\r\n[1]: All default options.\r\n[2]: "
                                   "Autoconnect information.\r\n[3]: Autosubscriptions.\r\n[4]: Displayed "
                                   "information.\r\n[5]: Log information.\r\n[6]: Use defaults on server "
                                   "creation.\r\nEnter abort to cancel.");
    }
    {
        // "Done." (after the channel to join at login) closes the command itself and stops the caller.
        scripted_console con({"11"});
        // True here means that the caller must stop, not that the user aborted: the menu has
        // already printed the closing message, and a caller that went on could print a second one.
        EXPECT_TRUE(server_modify_menu_prompt(a));
        EXPECT_EQ(con.out.back(), "Command complete.");
        // Just the menu and the closing line, so no question was asked in between.
        EXPECT_EQ(con.out.size(), 2u);
    }
    {
        c->UseDefaults_set(true);
        scripted_console con({"6", "no", "no", "yes"});
        EXPECT_FALSE(server_modify_menu_prompt(a)); // asked, although new servers take the defaults
        EXPECT_EQ(con.reads, 4);
        // The only yes is the last answer, so this also pins the order of the autoconnect
        // questions.
        EXPECT_TRUE(a->AutoConnectOnKick_read());
    }
    {
        scripted_console con({"12"});
        // Unlike the single server's menu above, ending this one returns false, and only an abort
        // returns true.
        EXPECT_FALSE(servers_modify_menu_prompt(*c));
        scripted_console aborted({"abort"});
        EXPECT_TRUE(servers_modify_menu_prompt(*c));
    }
    // Empties the server list, so the menu has nothing to work on and must give up before it reads
    // an answer.
    c->Server_remove(a);
    scripted_console con;
    EXPECT_TRUE(servers_modify_menu_prompt(*c));
    EXPECT_EQ(con.out, (std::vector<std::string>{"No servers are available to modify configuration options for. Aborted."}));
    // A null server is accepted and answered like an abort, so a caller without a server stops
    // there.
    EXPECT_TRUE(server_modify_menu_prompt(nullptr));
}
