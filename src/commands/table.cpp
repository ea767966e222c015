// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/table.h"

#include <string>
#include <vector>

#include "commands/admin_cmds.h"
#include "commands/communication_cmds.h"
#include "commands/config_cmds.h"
#include "commands/connection_cmds.h"
#include "commands/file_cmds.h"
#include "commands/general.h"
#include "commands/moderation_cmds.h"
#include "commands/server_cmds.h"
#include "commands/subscription_cmds.h"
#include "commands/user_cmds.h"
#include "console/registry.h"

namespace {

// One row of the command table. The rows are written as plain brace lists in the order of these
// members, so moving a member or putting a new one in between would shift the values of the rows.
// A command with code of its own gives `run` and leaves out the last value; an alias gives nullptr
// for `run` and names its target in the last value. commands_register fills in the handler of an
// alias later.
struct command_entry {
    // The key under which both the help and the handler are registered. Alias targets are compared
    // with it exactly, including case.
    const char* name;
    Commands::handler run; // empty while the command is not built: then it is left out of the registry
    // The first text describes the command as a whole. Where more follow, they show a way of
    // typing the command and, after a line break, what that does. The texts are given to the
    // registry as they stand, so the line breaks inside them are part of the help.
    std::vector<std::string> help;
    // Null when a row leaves it out. It has to match the `name` of another row exactly. The
    // aliases in this table point straight at a command with its own handler, not at another
    // alias, which keeps the result independent of the order of the rows.
    const char* alias_of = nullptr; // runs this command with the same argument text
};

// Runs another command with the same argument text.
Commands::handler alias(const char* target)
{
    // Only the pointer is captured, not the characters. That works because the names in the table
    // are string literals, which live as long as the program, whereas the table itself is gone
    // once registration ends. The target is looked up by name in the global `commands` on each
    // call, so `conf nick bob` becomes Exec("config", "nick bob") and behaves like the full
    // command, with the argument text untouched.
    return [target](const std::string& param) { commands.Exec(target, param); };
}

std::vector<command_entry> table()
{
    return {
        {"help",
         cmd_help,
         {"Provides a list of available commands, or help with a specific command or list of commands.",
          "help\nProvides a list of commands.", "help quit\nProvides help for the quit command.",
          "help quit join server\nProvides help for the quit, join, and server commands."}},
        {"quit",
         cmd_quit,
         {"Disconnects from all servers and shuts down the program.\r\nYou can also quit the program with CTRL+C, or "
          "through any means your operating system has to terminate programs.\r\nCTRL+D works as well."}},
        {"exit", cmd_exit, {"Same as the quit command."}},
        {"config",
         cmd_config,
         {"Configures the server's various settings.", "config\r\nProvides prompts to modify the main configuration.",
          "config nick\r\nWill modify the global nickname.",
          "config nick myname\r\nWill set the global nickname to myname.",
          "config defaults\r\nWill configure defaults for servers created using values entered into the server "
          "command, and additionally, will add servers with no values entered using those defaults.",
          "config timestamp\r\nWill configure whether or not to display timestamps on the console.",
          "config timestamp y\r\nWill automatically set this value to yes.",
          "config progress\r\nSays how file transfer progress is shown.",
          "config progress plain\r\nShows transfer progress as plain lines, even on a terminal. This suits screen "
          "readers.",
          "config progress redrawn\r\nRedraws the progress line in place on a terminal. This is the default."}},
        {"conf", nullptr, {"Same as config."}, "config"},
        {"configure", nullptr, {"Same as config."}, "config"},
        {"active",
         cmd_active,
         {"This command will set and clear the active server.",
          "active test\r\nWill set your active server to test, if available.",
          "active clear\r\nWill clear the active server.",
          "active\r\nWill give you a menu of available servers to make the active server, or if only one server is "
          "available and active, will clear that server from being the active server."}},
        {"debug",
         cmd_debug,
         {"Enable debugging for a server.\r\nWhen this is enabled, you will receive the raw data from each sending "
          "and receiving of commands as critical log messages. They will be logged along with the standard data "
          "received.",
          "debug\r\nEnables debugging for the active server, or a selected server.",
          "debug off\r\nDisables debugging for the active server or a selected one.",
          "debug\r\nWill toggle the debug state for the active server or a selected one."}},
        {"raw",
         cmd_raw,
         {"Send a raw command to the active or a selected server.\r\nThis command is intended to be used when "
          "debugging mode is enabled for the server the command is being sent to.",
          "raw logout\r\nWill log out the client.",
          "raw ping id=3\r\nWill send the ping command to the server, with the command id of 3."}},
        {"connect",
         cmd_connect,
         {"Will connect you to the active or selected server, or a server of your choice.",
          "connect\r\nConnects you to the active server, or one you select.",
          "connect test\r\nWill connect you to the server named test.",
          "connect test check\r\nWill connect you to the servers named test and check."}},
        {"disconnect",
         cmd_disconnect,
         {"Will disconnect you from the active or selected server, or a server or multiple servers of your choice.",
          "disconnect\r\nWill disconnect you from the active or selected server.",
          "disconnect test\r\nWill disconnect you from the server test.",
          "disconnect \"public 1\" public2\r\nWill disconnect you from the servers named public 1 and public2."}},
        {"login",
         cmd_login,
         {"Will log you in to the active or selected server, or any servers of your choice.",
          "login\r\nWill log you in to the active or selected server.",
          "login test\r\nWill log you in to the server named test.",
          "login test \"test 2\"\r\nWill log you in to servers test and test 2."}},
        {"logout",
         cmd_logout,
         {"Will log you out of the active or selected server.",
          "logout\r\nWill log you out of the active or selected server.",
          "logout test1 \"test 2\"\r\nWill log you out of servers test1 and test 2."}},
        {"server",
         cmd_server,
         {"Commands to add, change, or remove data for a server.",
          "server\r\nWill give you a list for the available commands.",
          "server  test\r\nWill give you the option to either modify or remove the server named test.",
          "server add\r\nWill guide you through the prompts to add a server.",
          "server add <name> <hostname> <port> <username> <password> <nickname>\r\nAdds a server with any of the "
          "above parameters, which can be surrounded by quotes (\") to include spaces within a parameter.",
          "server create\r\nSame as server add.", "server change\r\nWill modify data for a server you select.",
          "server change test\r\nWill modify the server named test.",
          "server change all\r\nWill change a setting for all servers.",
          "server modify\r\nSame as the change parameter.", "server mod\r\nSame as the change parameter.",
          "server del\r\nWill remove a server you select.", "server del test\r\nWill remove the server named test.",
          "server delete\r\nserver remove\r\nSame as server del."}},
        {"servers", cmd_servers, {"Lists the available servers."}},
        {"message",
         cmd_message,
         {"Sends a message to a channel or a user.", "message\r\nWill guide you through prompts.",
          "message plix\r\nWill prompt you for a message to send to plix.",
          "message plix Testing.\r\nWill send \"Testing.\" to plix.",
          "message \"/test channel/1\"\r\nWill prompt you for a message to send to channel 1 under a channel called "
          "test channel.",
          "message This is a test.\r\nWill send the message after guiding you through the prompts for a channel or "
          "user, unless you're in a channel already, in which case you are asked whether to send it to the channel "
          "you are in."}},
        {"broadcast",
         cmd_broadcast,
         {"Will send a broadcast message.", "broadcast\r\nWill prompt you for a message to send.",
          "broadcast testing\r\nWill send testing as a broadcast message."}},
        {"join",
         cmd_join,
         {"Will join a channel.", "join\r\nWill prompt you for a channel to join.",
          "join /\r\nWill join the root channel."}},
        {"leave", cmd_leave, {"Will leave a channel."}},
        {"move",
         cmd_move,
         {"Move one user to a channel, or everyone in a channel to another channel.",
          "move\r\nWill guide you through prompts to move users.",
          "move / /away\r\nWill move all users in the root channel to the away channel.",
          "move plix /admin\r\nWill move plix to the admin channel."}},
        {"nick",
         cmd_nick,
         {"Will allow you to change your nickname.", "nick\r\nWill prompt you for a nickname.",
          "nick test\r\nWill change your nickname to test."}},
        {"status",
         cmd_status,
         {"Updates or displays your status.", "status\r\nWill display your status.",
          "status online\r\nWill update your status to online.",
          "status away testing\r\nWill update your status to away with the message testing."}},
        {"who",
         cmd_who,
         {"Will provide information about a user either entered or selected.",
          "who\r\nWill list all users to select one to obtain information about.",
          "who test\r\nWill obtain information on the user test, or if multiple users were found with test in their "
          "nicknames or usernames, will list them so you can make a selection."}},
        {"version",
         cmd_version,
         {"Displays the name, version number, and build time of the bot if available."}},
        {"vlist",
         cmd_vlist,
         {"Sorts users on the active or selected server by version number from oldest to newest, or alphabetically, "
          "and displays them, along with their client name in parenthesis, if available."}},
        {"clear", cmd_clear, {"Clears the output console of all data. This command will not notify you of success."}},
        {"ping",
         cmd_ping,
         {"Will ping a single server you enter as a parameter, or all servers. Reported results will be estimates "
          "only, and shouldn't be taken as completely accurate.",
          "ping test\r\nWill ping the test server and return the time taken.",
          "ping\r\nWill ping each server and return statistics."}},
        {"subscriptions",
         cmd_subscriptions,
         {"Manage a users subscriptions.", "subscriptions test\r\nWill manage the subscriptions for the user test.",
          "subscriptions\r\nWill present a list of users to select to manage the subscriptions of."}},
        {"sub", nullptr, {"Same as subscriptions."}, "subscriptions"},
        {"subs", nullptr, {"Same as subscriptions."}, "subscriptions"},
        {"autosubscriptions",
         cmd_autosubscriptions,
         {"Manages automatic user subscriptions for the active or selected server.\r\nTo disable automatic "
          "subscribing and unsubscribing, disable all subscriptions in the menu.\r\nPlease note that, if you begin "
          "enabling subscriptions in the menu, anything disabled will automatically be unsubscribed from when a user "
          "connects. For example, if you want to automatically intercept private messages from a user, so you enable "
          "that subscription and complete your selection, you will be subscribed to intercept users private "
          "messages, but unsubscribed from everything else, which would prevent you from receiving any channel or "
          "broadcast messages from them."}},
        {"autosubs", nullptr, {"Same as autosubscriptions."}, "autosubscriptions"},
        {"autosub", nullptr, {"Same as autosubscriptions."}, "autosubscriptions"},
        {"automove",
         cmd_automove,
         {"Automatically move all users that connect to the server, or all users in a channel, to another channel.",
          "automove\r\nWill guide you through prompts to automatically move users.",
          "automove / /away\r\nWill configure automatic user moving for users that join the root channel to the away "
          "channel.",
          "automove /admin\r\nWill configure automatic user moving of all users that connect to the server to the "
          "admin channel.",
          "automove disable\r\nautomove off\r\nWill disable automoving if enabled.",
          "automove\r\nWill report on the status of automatic user moving, and if enabled, will give you the option "
          "to disable it. You will also get prompts to select a source and/or destination channel for automoving if "
          "you choose."}},
        {"kick",
         cmd_kick,
         {"Kicks a user from their channel or from the server.",
          "kick\r\nWill prompt you for a user, then ask where to kick them from.",
          "kick plix\r\nWill ask whether to kick plix from their channel or from the server.",
          "kick plix channel\r\nWill kick plix from their channel at once.",
          "kick plix server\r\nWill kick plix from the server at once."}},
        {"ban",
         cmd_ban,
         {"Bans a user's address, account name or both, from the server or from the user's channel. A ban does not "
          "remove the user: you will be asked whether to kick them too.",
          "ban plix\r\nWill ask what to ban of plix and where, then whether to kick plix.",
          "ban 192.0.2.7\r\nWill ban the address 192.0.2.7 from the server.",
          "ban 2001:db8::7\r\nWill ban that IPv6 address from the server."}},
        {"unban",
         cmd_unban,
         {"Removes the bans of an address or an account name.",
          "unban 192.0.2.7\r\nWill remove the server's bans of the address 192.0.2.7.",
          "unban plix\r\nWill remove the server's bans of the account plix, with a menu when several match.",
          "unban plix /Lobby/\r\nWill remove the bans of plix from the channel Lobby."}},
        {"bans",
         cmd_bans,
         {"Lists the bans of the server or of one channel.", "bans\r\nWill list the server's bans.",
          "bans /Lobby/\r\nWill list the bans of the channel Lobby."}},
        {"op",
         cmd_op,
         {"Makes a user an operator of a channel.",
          "op plix\r\nWill make plix an operator of the channel plix is in.",
          "op plix /Lobby/\r\nWill make plix an operator of the channel Lobby."}},
        {"deop",
         cmd_deop,
         {"Removes a user's operator status in a channel.",
          "deop plix\r\nWill remove the operator status of plix in the channel plix is in.",
          "deop plix /Lobby/\r\nWill remove the operator status of plix in the channel Lobby."}},
        {"channels",
         cmd_channels,
         {"Shows the channel tree of the active or selected server, with each channel's topic and users.",
          "channels\r\nWill show every channel.", "channels /Lobby/\r\nWill show Lobby and the channels below it."}},
        {"accounts",
         cmd_accounts,
         {"Lists the user accounts of the active or selected server, with their type, rights, note and last login. "
          "You need to be an administrator on the server.",
          "accounts\r\nWill list every account of the server."}},
        {"account",
         cmd_account,
         {"Adds, changes, or deletes a user account on the active or selected server. You need to be an "
          "administrator on the server.",
          "account\r\nWill give you a menu to add, change, or delete an account.",
          "account add alice\r\nWill guide you through the password, type, rights, note and initial channel of the "
          "new account alice.",
          "account change alice\r\nWill ask the same questions about the account alice, with its current values as "
          "the defaults.",
          "account del alice\r\nWill delete the account alice once you confirm it.",
          "account add \"\"\r\nWill set up the server's anonymous account, the one used by whoever logs in without "
          "an account name.",
          "account create\r\naccount modify\r\naccount delete\r\nSame as add, change and del."}},
        {"channel",
         cmd_channel,
         {"Creates, changes, or removes a channel on the active or selected server. You need the right to modify "
          "channels; with the right to create temporary channels only, you can create a temporary one.",
          "channel\r\nWill give you a menu to add, change, or remove a channel.",
          "channel add /Lobby/Games\r\nWill create the channel Games in /Lobby/, asking for its topic, password, "
          "maximum users and whether it stays when empty.",
          "channel change /Lobby/Games\r\nWill give you a menu to change the name, topic, password or maximum users "
          "of the channel.",
          "channel del /Lobby/Games\r\nWill remove the channel once you confirm it. The server moves the users in it "
          "out."}},
        {"properties",
         cmd_properties,
         {"Shows the properties of the active or selected server and gives you a menu to change them. You need the "
          "right to update server properties.",
          "properties\r\nWill show the server's name, message of the day, limits and time-outs, let you change them, "
          "and then ask whether the server should save its configuration."}},
        {"stats",
         cmd_stats,
         {"Shows the statistics of the active or selected server: its uptime, the users it served and the data it "
          "sent and received. You need to be an administrator on the server."}},
        {"files",
         cmd_files,
         {"Lists the files of a channel with their sizes, owners and upload times.",
          "files\r\nLists the files of the channel the bot is in.",
          "files /Lobby\r\nLists the files of the Lobby channel, for an administrator."}},
        {"download",
         cmd_download,
         {"Downloads a file of a channel into the working folder or a path you give. The download runs in the "
          "background and shows its progress; an existing file is only replaced after you agree.",
          "download\r\nLets you select one of the files of the bot's channel.",
          "download readme.txt\r\nDownloads readme.txt of the bot's channel into the working folder.",
          "download /Lobby/readme.txt /tmp\r\nDownloads readme.txt of the Lobby channel into the folder /tmp.",
          "download readme.txt notes.txt\r\nDownloads readme.txt and saves it as notes.txt."}},
        {"upload",
         cmd_upload,
         {"Uploads a local file to the bot's channel or a channel you name. The upload runs in the background and "
          "shows its progress.",
          "upload notes.txt\r\nUploads notes.txt to the bot's channel.",
          "upload \"/home/me/my notes.txt\" /Lobby\r\nUploads my notes.txt to the Lobby channel."}},
        {"deletefile",
         cmd_deletefile,
         {"Deletes a file of a channel after you confirm.",
          "deletefile\r\nLets you select one of the files of the bot's channel.",
          "deletefile readme.txt\r\nDeletes readme.txt from the bot's channel.",
          "deletefile /Lobby/readme.txt\r\nDeletes readme.txt from the Lobby channel."}},
    };
}

} // namespace

// Goes through the table once and registers the rows that have something to run. Aliases get their
// handler on the way, just before the check that would otherwise drop them. Since alias handlers
// call the global `commands` by name, they find their target only if the target is registered
// there by the time the alias is used.
void commands_register(Commands& reg)
{
    // A local copy that is changed below: the alias rows arrive with an empty `run` and have it
    // set in the loop.
    auto entries = table();
    // Tells whether the command called `name` has a handler. The capture is by reference, so it
    // sees the rows as they are at the moment of the call, including aliases completed earlier in
    // the loop. An alias of an alias would therefore count as built only if its target stood
    // further up in the table.
    auto built = [&](const char* name) {
        // A linear search for each alias, which is enough for a table of this size that is read at
        // registration. The name is wrapped in a std::string because comparing two `const char*`
        // values would compare addresses instead of characters.
        for (const auto& e : entries)
            if (std::string(e.name) == name)
                return static_cast<bool>(e.run);
        // A name that is in no row gives the same answer as a command without a handler. A
        // misspelled `alias_of` therefore does not stop the program or print anything; the alias
        // is simply not registered.
        return false;
    };
    // The loop variable is a reference because `run` is assigned through it. With a copy, `built`
    // would not see the completed aliases in the table.
    for (auto& e : entries) {
        // An alias follows the fate of its target. For "subs", `built("subscriptions")` finds the
        // row with cmd_subscriptions and is true, so `subs` gets a handler that runs
        // "subscriptions". If that row had nullptr instead, "sub" and "subs" would stay empty and
        // be left out together with it, rather than being offered and then leading nowhere.
        if (e.alias_of && built(e.alias_of))
            e.run = alias(e.alias_of);
        // This must come after the alias step, because until then the `run` of an alias is still
        // empty and the row would be dropped. It must also come before AddHelp, so that no help is
        // registered for a command that cannot be run.
        if (!e.run)
            continue;
        // Help and handler are registered under the same name, in one pass, so a command that was
        // added has its help as well. For an alias this is its own short text, such as "Same as
        // config.", and not the help of the target.
        reg.AddHelp(e.name, e.help);
        reg.Add(e.name, e.run);
    }
}
