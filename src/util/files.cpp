// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/files.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string sys_error(const char* op, const std::string& path, int err)
{
    return std::string(op) + " " + path + ": " + std::strerror(err);
}

} // namespace

std::string dir_create(const std::string& dir)
{
    if (dir.size() <= 1)
        return {};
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

std::string file_write(const std::string& fname, std::string_view data)
{
    if (data.empty())
        return "Empty data.";
    if (size_t slash = fname.rfind('/'); slash != std::string::npos) {
        if (std::string err = dir_create(fname.substr(0, slash)); !err.empty())
            return err;
    }
    int fd = open(fname.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return sys_error("open", fname, errno);
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } guard{fd};
    ssize_t n;
    do
        n = write(fd, data.data(), data.size());
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return sys_error("write", fname, errno);
    if (static_cast<size_t>(n) != data.size())
        return "Incomplete data write.";
    return {};
}
