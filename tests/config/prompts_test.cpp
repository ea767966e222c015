// SPDX-License-Identifier: GPL-3.0-or-later
#include "config/prompts.h"

#include <gtest/gtest.h>

#include "config/config_fixture.h"
#include "support/scripted_console.h"

namespace {

// Drives the nickname and automatic-subscription prompts with scripted answers, then checks the
// returned flag, the server's stored values, the messages and the number of reads. Each test puts
// the defaults on the configuration, builds a server and has a scripted_console in place before it
// calls the prompt. The prompts return true when the operator aborts or the input ends, and false
// otherwise. Their second argument separates changing an existing server from setting up a new
// one, where defaults can answer in place of the operator.
struct Prompts : cfgtest::in_temp_dir {
    void SetUp() override
    {
        in_temp_dir::SetUp();
        c = std::make_unique<config>("config.xml");
    }
    static server_ptr server_with_nick(const std::string& nick)
    {
        server_settings st;
        st.DisplayName = "Home";
        st.NickName = nick;
        return std::make_shared<tt_server>(st);
    }
};

struct nick_case {
    const char* what;
    std::string nick;   // the server's own, on entry
    std::string global; // of the configuration
    std::vector<std::string> answers;
    // The expected return value; it is also true when the input ends.
    bool aborted;
    std::string nick_after;
    // The server's own setting, not the configuration's default of the same name.
    bool use_global_after;
    std::string last; // the last message shown
};

} // namespace

TEST_F(Prompts, NicknameWhenChanging)
{
    // Yes/no questions are shown with a line break in front and free-text prompts without, so the
    // cases add one to this text and to global, but not to enter.
    const std::string change = "The current nickname is Bot. Would you like to change it?\r\nEnter yes, no, or abort to cancel.";
    const std::string enter = "Enter the nickname that you wish to use for this server. Press enter for no "
                              "nickname.\r\nEnter abort to cancel.";
    const std::string global = "Would you like to connect to the server using the global nickname, currently set to "
                               "Glob?\r\nEnter yes, no, or abort to cancel.";
    // The global nickname is offered only when the server ends up without its own and a global one
    // exists. In "removed, global taken", "yes" opens the change, the empty answer drops Bot and
    // the last "yes" takes Glob. In "none and no global" the prompt ends after one answer. With no
    // answers at all it aborts without showing "Aborted.".
    const nick_case cases[] = {
        {"kept", "Bot", "Glob", {"no"}, false, "Bot", false, "\r\n" + change},
        {"changed", "Bot", "Glob", {"y", "Other"}, false, "Other", false, enter},
        {"same again", "Bot", "Glob", {"yes", "Bot"}, false, "Bot", false,
         "The nickname's are identical. Value unchanged."},
        {"removed, global taken", "Bot", "Glob", {"yes", "", "yes"}, false, "", true, "\r\n" + global},
        {"none, global refused", "", "Glob", {"", "no"}, false, "", false, "\r\n" + global},
        {"none and no global", "", "", {""}, false, "", false, enter},
        {"abort at the entry", "Bot", "Glob", {"yes", "abort"}, true, "Bot", false, "Aborted."},
        {"abort at the global question", "", "Glob", {"", "abort"}, true, "", false, "Aborted."},
        {"input ends", "Bot", "Glob", {}, true, "Bot", false, "\r\n" + change},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        c->NickName_set(tc.global);
        c->UseGlobalNickName_set(true); // asked all the same when changing
        server_ptr s = server_with_nick(tc.nick);
        scripted_console con(tc.answers);
        EXPECT_EQ(Server_prompt_nickname(s, true), tc.aborted);
        EXPECT_EQ(s->NickName_read(), tc.nick_after);
        EXPECT_EQ(s->UseGlobalNickName_read(), tc.use_global_after);
        ASSERT_FALSE(con.out.empty());
        EXPECT_EQ(con.out.back(), tc.last);
        // Each answer must be used exactly once. An empty script still costs one read, the one
        // that finds the end of the input.
        EXPECT_EQ(con.reads, static_cast<int>(tc.answers.size()) + (tc.answers.empty() ? 1 : 0));
    }
}

TEST_F(Prompts, NicknameOfANewServerFollowsTheDefault)
{
    c->NickName_set("Glob");
    // Both rounds end with the global nickname in use: once taken silently, leaving the "yes"
    // unread, and once by asking.
    for (bool use_global : {true, false}) {
        SCOPED_TRACE(use_global);
        c->UseGlobalNickName_set(use_global);
        server_ptr s = server_with_nick("");
        scripted_console con({"yes"});
        EXPECT_FALSE(Server_prompt_nickname(s, false));
        EXPECT_TRUE(s->UseGlobalNickName_read());
        EXPECT_EQ(con.reads, use_global ? 0 : 1) << "only asked when the default is off";
    }
    scripted_console con;
    // A nickname given beforehand settles the matter, so nothing is asked although the default is
    // off by now.
    server_ptr own = server_with_nick("Mine");
    EXPECT_FALSE(Server_prompt_nickname(own, false));
    EXPECT_EQ(con.reads, 0);
    EXPECT_FALSE(own->UseGlobalNickName_read());
}

TEST_F(Prompts, AutosubscriptionsOfANewServer)
{
    c->AutoSubscriptions_set(0x3);
    c->UseDefaults_set(true);
    server_ptr s = server_with_nick("");
    {
        scripted_console con;
        EXPECT_FALSE(Server_prompt_autosubscriptions(s, false));
        EXPECT_EQ(s->AutoSubscriptions_read(), 0x3);
        EXPECT_EQ(con.reads, 0);
    }
    // The server still holds 0x3 from the first part. Answer 1 switches private messages off,
    // which leaves 0x2, and 17 finishes the menu.
    c->UseDefaults_set(false);
    // Not connected: no offer to update the users.
    scripted_console con({"yes", "1", "17"});
    EXPECT_FALSE(Server_prompt_autosubscriptions(s, false));
    EXPECT_EQ(s->AutoSubscriptions_read(), 0x2);
    EXPECT_EQ(con.out.back(), "Automatic local subscriptions changed to channel messages");
    EXPECT_NE(con.screen().find("Modifying automatic local subscriptions for Home.\r\nCurrent automatic local "
                                "subscriptions: private messages, channel messages\n"),
              std::string::npos)
        << con.screen();
}

TEST_F(Prompts, AutosubscriptionsAnswers)
{
    struct sub_case {
        const char* what;
        std::int64_t start;
        std::vector<std::string> answers;
        bool aborted;
        std::int64_t after;
        std::string last;
    };
    // Menu choices take effect only when the menu is finished. In "menu aborted" choice 2 would
    // turn 0x1 into 0x3, but the abort leaves 0x1 stored.
    const sub_case cases[] = {
        {"declined", 0x1, {"no"}, false, 0x1, ""},
        {"unchanged", 0x1, {"yes", "17"}, false, 0x1, "Automatic local subscriptions unchanged."},
        {"all off", 0x1, {"yes", "1", "17"}, false, 0, "Automatic local subscriptions disabled."},
        {"menu aborted", 0x1, {"yes", "2", "abort"}, true, 0x1, "Aborted."},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        server_ptr s = server_with_nick("");
        s->AutoSubscriptions_set(tc.start);
        scripted_console con(tc.answers);
        EXPECT_EQ(Server_prompt_autosubscriptions(s, true), tc.aborted);
        EXPECT_EQ(s->AutoSubscriptions_read(), tc.after);
        // An empty last stands for a case without a closing message, where the question must be
        // the only output.
        if (!tc.last.empty())
            EXPECT_EQ(con.out.back(), tc.last);
        else
            EXPECT_EQ(con.out.size(), 1u) << "only the question";
    }
}
