// SPDX-License-Identifier: GPL-3.0-or-later
// The file commands: a channel's files are listed from the bot's picture; transfers run in the
// background on connections of their own, and report their start, progress and end.
#include "commands/file_cmds.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "commands/admin_questions.h"
#include "commands/communication_cmds.h"
#include "commands/params.h"
#include "commands/select.h"
#include "console/console.h"
#include "console/progress.h"
#include "console/questions.h"
#include "protocol/flags.h"
#include "server/transfer.h"
#include "commands/rights.h"
#include "util/files.h"
#include "util/timestamp.h"

namespace {

// Goes by the account type alone, not by single rights: an account of another type is not an
// administrator here, however many rights it holds.
bool is_admin(tt_server& s) { return s.User_type_read() == user_type::admin; }

// The channel a file command works in: the one named, or the bot's. Only an administrator sees
// the files of channels it is not in.
struct channel_choice {
    channel_ptr channel;
    bool stop = false; // aborted or refused, with the reason shown
};

// An empty `named` means the bot's own channel. After a return with `stop` false, `channel` is
// set, so callers test `stop` first and may then dereference the channel. With `stop` true they
// just return, because the user has already been told why.
channel_choice channel_for_files(const server_ptr& s, const std::string& named)
{
    channel_choice out;
    channel_ptr mine = bot_channel(*s);
    if (named.empty()) {
        if (!mine) {
            console_write("You aren't in a channel. Name a channel or join one first.");
            out.stop = true;
        }
        out.channel = mine;
        return out;
    }
    channel_ptr picked = server_menu_channel_or_say(s, named);
    if (!picked) {
        out.stop = true;
        return out;
    }
    // The two channels are compared by id. A bot that is in no channel has no `mine`, so without
    // the administrator type every named channel is refused here, while naming the bot's own
    // channel passes just as naming none does.
    if (!is_admin(*s) && (!mine || mine->Id_read() != picked->Id_read())) {
        console_write("Only an administrator can reach the files of a channel the bot isn't in.");
        out.stop = true;
        return out;
    }
    out.channel = picked;
    return out;
}

// "<channel>/<file>" or a file of the bot's channel; asks from a menu when `typed` is empty.
struct file_choice {
    channel_ptr channel;
    tt_file file;
    bool stop = false;
};

// Works in two steps: the whole text is first matched against files that exist, and only when that
// yields nothing is it split at its last slash into a channel and a file name. When `stop` is
// false, both `channel` and `file` are filled in.
file_choice file_for(const server_ptr& s, const std::string& typed)
{
    file_choice out;
    // A name may hold "/" itself: a file of the bot's channel by that name comes first, then the
    // channel whose path begins the text and holds the rest, the longest path first.
    if (!typed.empty()) {
        channel_ptr found;
        std::optional<tt_file> file;
        if (channel_ptr mine = bot_channel(*s))
            if ((file = mine->File_find_name(typed)))
                found = mine;
        for (const auto& c : s->Channels_sort()) {
            if (file && found && found->Path_read().size() >= c->Path_read().size())
                continue;
            const std::string path = c->Path_read();
            // The text must be longer than the path, so that something is left as the file name.
            // For "/a/b/c.txt", the channel "/a/" is tried with the file "b/c.txt" and "/a/b/"
            // with "c.txt"; if both files exist, the longer path wins in whichever order the
            // channels come.
            if (typed.size() > path.size() && typed.starts_with(path))
                if (auto f = c->File_find_name(typed.substr(path.size()))) {
                    found = c;
                    file = f;
                }
        }
        // `found` is set only together with a file, so `*file` holds a value here. A match in a
        // channel out of the bot's reach is not returned: the split below goes on with the text,
        // and channel_for_files applies its own check.
        if (found && (found == bot_channel(*s) || is_admin(*s))) {
            out.channel = found;
            out.file = *file;
            return out;
        }
    }
    const size_t slash = typed.rfind('/');
    // The slash stays with the channel part: "/a/b/c.txt" becomes the channel "/a/b/" and the name
    // "c.txt". Without a slash the channel name is empty, which selects the bot's channel. A text
    // that ends in a slash leaves the file name empty and so leads to the menu of that channel's
    // files.
    channel_choice ch = channel_for_files(s, slash == std::string::npos ? "" : typed.substr(0, slash + 1));
    if (ch.stop) {
        out.stop = true;
        return out;
    }
    out.channel = ch.channel;
    std::string name = slash == std::string::npos ? typed : typed.substr(slash + 1);
    if (name.empty()) {
        std::vector<tt_file> files = ch.channel->Files_read();
        if (files.empty()) {
            console_write("There are no files in " + ch.channel->Path_read() + ".");
            out.stop = true;
            return out;
        }
        std::vector<std::string> menu;
        for (const auto& f : files)
            menu.push_back(f.name + " (" + bytes_readable(f.size) + ")");
        menu_result m = console_read_menu("Select a file.\r\n", menu);
        if (m.aborted) {
            out.stop = true;
            return out;
        }
        // The menu was built in the order of this local list, so the index still fits even if the
        // channel's files change while the user is choosing.
        out.file = files[static_cast<size_t>(m.index)];
        return out;
    }
    std::optional<tt_file> f = ch.channel->File_find_name(name);
    if (!f) {
        console_write("There is no file " + name + " in " + ch.channel->Path_read() + ".");
        out.stop = true;
        return out;
    }
    out.file = *f;
    return out;
}

// Reads errno at the moment of the call, so it must run before anything else that may set errno,
// such as a close.
std::string sys_error() { return std::strerror(errno); }

bool is_dir(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat does not follow a symbolic link, so a link whose target is gone still counts as existing
// and is not replaced without a question. is_dir uses stat instead, so a link to a folder counts
// as a folder.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Gives a folder that can be put before a slash: "a.txt" gives ".", "/a.txt" gives "/", and
// "/x/a.txt" gives "/x".
std::string folder_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Both kinds of slash separate folders here: "../../x/a.txt" and "..\a.txt" both become "a.txt". A
// name that ends in a slash has nothing after it and becomes "download".
std::string file_name_local(std::string_view server_name)
{
    const size_t cut = server_name.find_last_of("/\\");
    std::string_view last = cut == std::string_view::npos ? server_name : server_name.substr(cut + 1);
    std::string out;
    for (size_t i = 0; i < last.size(); ++i) {
        // char may be signed, and then the bytes of UTF-8 letters would be negative and pass for
        // control characters below 0x20.
        const auto b = static_cast<unsigned char>(last[i]);
        if (b < 0x20 || b == 0x7f) {
            out += '_';
        } else if (b == 0xc2 && i + 1 < last.size() && static_cast<unsigned char>(last[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(last[i + 1]) <= 0x9f) {
            out += '_'; // a C1 control in UTF-8
            // The control takes two bytes, so the second is skipped as well: C2 85 gives one "_",
            // not an underscore and a stray byte.
            ++i;
        } else {
            out += last[i];
        }
    }
    if (out.empty() || out == "." || out == "..")
        return "download";
    return out;
}

void cmd_files(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to list files. Not connected.");
    if (!s)
        return;
    channel_choice ch = channel_for_files(s, param);
    if (ch.stop)
        return;
    const std::vector<tt_file> files = ch.channel->Files_read();
    const std::string path = ch.channel->Path_read();
    if (files.empty()) {
        console_write("There are no files in " + path + ".");
        return;
    }
    std::string text = "Files in " + path + ":";
    std::int64_t total = 0;
    for (const auto& f : files) {
        text += "\r\n" + f.name + ", " + bytes_readable(f.size);
        if (!f.owner.empty())
            text += ", from " + f.owner;
        if (f.uploaded > 0)
            text += ", uploaded " + log_timestamp(static_cast<std::time_t>(f.uploaded));
        total += f.size;
    }
    text += "\r\n" + std::to_string(files.size()) + (files.size() == 1 ? " file, " : " files, ") +
            bytes_readable(total) + " in all.";
    console_write(text);
}

void cmd_download(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to download file. Not connected.");
    if (!s)
        return;
    if (!right_check(*s, user_right::download_files))
        return;
    const auto params = command_words(param);
    file_choice fc = file_for(s, params.empty() ? "" : params[0]);
    if (fc.stop)
        return;
    const tt_file& f = fc.file;
    if (f.size < 0 || f.size > kTransferMaxSize) {
        console_write("The file " + f.name + " is larger than the " + bytes_readable(kTransferMaxSize) +
                      " the program downloads.");
        return;
    }
    // The server's name is not trusted: it never picks the folder, nor carries controls.
    const std::string safe = file_name_local(f.name);
    std::string target = params.size() >= 2 ? restoreParams_after_first(params) : safe;
    // A folder as the target gets the cleaned name appended: "music" becomes "music/a.mp3" if it
    // is a folder. With a slash at its end the target is taken as a folder even if none exists,
    // and creating the temporary file then fails with a message.
    if (params.size() >= 2 && (is_dir(target) || target.ends_with('/')))
        target = (target.ends_with('/') ? target : target + "/") + safe;
    bool replace = false;
    if (exists(target)) {
        if (is_dir(target)) {
            console_write(target + " is a folder. Download cancelled.");
            return;
        }
        confirm_result q = console_read_confirm("The file " + target + " already exists. Replace it?\r\n");
        if (q.aborted)
            return;
        if (!q.answer) {
            console_write("Download cancelled.");
            return;
        }
        replace = true;
    }
    // The temporary file lies in the target's own folder, and so on the same file system:
    // "/x/a.txt" gives "/x/.a.txt.part-" and six characters. mkostemp writes those characters into
    // `temp` itself, so afterwards it holds the real name. This comes before the request to the
    // server, so an unwritable folder ends the command with no transfer registered.
    std::string temp = folder_of(target) + "/." + base_of(target) + ".part-XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        console_write("Cannot create a file in " + folder_of(target) + ": " + sys_error() + ".");
        return;
    }
    // mkostemp gives 0600; the download gets the bits any new file of the user's would.
    ::fchmod(fd, 0666 & ~umask_current());
    const std::int64_t id = s->cmd_regrecvfile(fc.channel->Id_read(), f.name);
    if (id == 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        console_write("Command unsuccessful.");
        return;
    }
    // From here the job carries the descriptor and both paths, and this function no longer closes
    // or removes anything. `replace` is true only if the target existed and the user agreed to
    // lose it.
    download_job job;
    job.name = f.name;
    job.channel = fc.channel->Path_read();
    job.transfer_id = id;
    job.size = f.size;
    job.temp_path = temp;
    job.fd = fd;
    job.final_path = target;
    job.replace = replace;
    transfer_start_download(s, std::move(job));
}

void cmd_upload(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to upload file. Not connected.");
    if (!s)
        return;
    if (!right_check(*s, user_right::upload_files))
        return;
    const auto params = command_words(param);
    std::string path;
    if (!params.empty()) {
        path = params[0];
    } else {
        read_result r = console_read_prompt("Please enter the path of the file to upload.");
        if (!r.ok())
            return;
        path = r.line;
    }
    if (path.empty()) {
        console_write("No file given. Aborted.");
        return;
    }
    // Opened before it is looked at, so what is checked is what is sent; a pipe does not block the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            console_write("The file " + path + " doesn't exist.");
        else
            console_write("Cannot read " + path + ": " + sys_error() + ".");
        return;
    }
    struct stat st {};
    std::string refused;
    if (::fstat(fd, &st) != 0)
        refused = "Cannot read " + path + ": " + sys_error() + ".";
    else if (S_ISDIR(st.st_mode))
        refused = path + " is a folder, not a file.";
    else if (!S_ISREG(st.st_mode))
        refused = path + " is not a regular file.";
    else if (st.st_size > kTransferMaxSize)
        refused = "The file " + path + " is larger than the " + bytes_readable(kTransferMaxSize) +
                  " the program uploads.";
    if (refused.empty())
        ::fcntl(fd, F_SETFL, 0);
    // Until the descriptor is handed to the job, each early return has to close it, mostly through
    // this helper. The message is already built when the helper runs, so the close cannot change
    // an errno text in it.
    auto fail = [&](const std::string& text) {
        ::close(fd);
        console_write(text);
    };
    if (!refused.empty())
        return fail(refused);
    channel_choice ch = channel_for_files(s, restoreParams_after_first(params));
    if (ch.stop) {
        ::close(fd);
        return;
    }
    const std::string name = base_of(path);
    if (ch.channel->File_find_name(name))
        return fail("There is already a file " + name + " in " + ch.channel->Path_read() + ".");
    // A quota of zero or less skips this check. With a quota of 1000 and 700 in use, a file of 400
    // is refused, since 1100 is over 1000, and 300 is shown as free. If more than the quota is
    // already used, the free space is shown as 0 rather than as a negative number.
    if (const std::int64_t quota = ch.channel->Quota_read(); quota > 0) {
        std::int64_t used = 0;
        for (const auto& f : ch.channel->Files_read())
            used += f.size;
        if (used + st.st_size > quota)
            return fail("The file " + name + " (" + bytes_readable(st.st_size) + ") is larger than the free space of " +
                        ch.channel->Path_read() + " (" + bytes_readable(quota > used ? quota - used : 0) + ").");
    }
    const std::int64_t id = s->cmd_regsendfile(ch.channel->Id_read(), name, st.st_size);
    if (id == 0)
        return fail("Command unsuccessful.");
    upload_job job;
    job.name = name;
    job.channel = ch.channel->Path_read();
    job.transfer_id = id;
    job.size = st.st_size;
    job.fd = fd;
    transfer_start_upload(s, std::move(job));
}

void cmd_deletefile(const std::string& param)
{
    server_ptr s = server_connected_check("Unable to delete file. Not connected.");
    if (!s)
        return;
    // The parameter goes in whole, not split into words as for a download, so a file name with
    // spaces is taken as it was typed.
    file_choice fc = file_for(s, param);
    if (fc.stop)
        return;
    // Whose files the bot may delete is the server's to say: operator rights can come from a
    // channel's operator password, which the picture does not show.
    if (!confirmed("Delete " + fc.file.name + " from " + fc.channel->Path_read() + "?\r\n"))
        return;
    console_write(s->cmd_deletefile(fc.channel->Id_read(), fc.file.name) ? "Command successful."
                                                                          : "Command unsuccessful.");
}
