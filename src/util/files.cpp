// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates folders and appends to files with POSIX calls, handing back each failure as a text and
// success as an empty string. file_write runs the whole chain: file_open_append tries the open and
// falls back on dir_create when the path is missing, then fd_write makes the write. System errors
// share the form "open logs/a.log: Permission denied".
std::string sys_error(const char* op, const std::string& path, int err)
{
    return std::string(op) + " " + path + ": " + std::strerror(err);
}

} // namespace

std::string dir_create(const std::string& dir)
{
    if (dir.size() <= 1)
        return {};
    // Makes the path prefix by prefix: "/a/b" gives "/a", then "/a/b". Starting at 1 steps over a
    // leading slash, which would give an empty prefix.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0755) == 0 || errno == EEXIST)
            continue;
        return sys_error("mkdir", part, errno);
    }
    // mkdir says EEXIST for a file in the way too.
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        return sys_error("mkdir", dir, errno);
    if (!S_ISDIR(st.st_mode))
        return sys_error("mkdir", dir, ENOTDIR);
    return {};
}

std::string file_open_append(const std::string& fname, int& fd)
{
    constexpr int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    fd = open(fname.c_str(), flags, 0644);
    if (fd >= 0)
        return {};
    // The folder is made only when it is missing, not before every open.
    int err = errno;
    size_t slash = fname.rfind('/');
    // ENOTDIR goes on as well, so the error comes from dir_create and names the folder that
    // failed.
    if ((err != ENOENT && err != ENOTDIR) || slash == std::string::npos)
        return sys_error("open", fname, err);
    if (std::string derr = dir_create(fname.substr(0, slash)); !derr.empty())
        return derr;
    fd = open(fname.c_str(), flags, 0644);
    if (fd < 0)
        return sys_error("open", fname, errno);
    return {};
}

std::string fd_write(int fd, std::string_view data, const std::string& fname, std::size_t& written)
{
    written = 0;
    ssize_t n;
    // EINTR means that nothing was written, so the retry cannot double the data.
    do
        n = write(fd, data.data(), data.size());
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return sys_error("write", fname, errno);
    written = static_cast<size_t>(n);
    // The rest is not sent in a second write, which could land behind another appender's bytes.
    if (written != data.size())
        return "Incomplete data write.";
    return {};
}

std::string file_write(const std::string& fname, std::string_view data)
{
    if (data.empty())
        return "Empty data.";
    int fd = -1;
    if (std::string err = file_open_append(fname, fd); !err.empty())
        return err;
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } guard{fd};
    size_t written = 0;
    return fd_write(fd, data, fname, written);
}
