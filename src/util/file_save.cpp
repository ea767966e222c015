// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/file_save.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string dir_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

save_result fail(save_result::stage s, int e) { return {s, std::strerror(e)}; }

// Follows symbolic links to the file that is really written; a link may point at a file that does
// not exist yet.
bool final_target(std::string path, std::string& out, int& e)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                e = errno;
                return false;
            }
            out = path;
            return true;
        }
        if (!S_ISLNK(st.st_mode)) {
            out = path;
            return true;
        }
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
        ssize_t n = readlink(path.c_str(), buf.data(), buf.size());
        if (n < 0) {
            e = errno;
            return false;
        }
        std::string link(buf.data(), static_cast<size_t>(n));
        path = (link.starts_with('/') || path.find('/') == std::string::npos) ? link : dir_of(path) + "/" + link;
    }
    e = ELOOP;
    return false;
}

class fd_guard {
public:
    explicit fd_guard(int fd) : fd_(fd) {}
    ~fd_guard()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;
    int get() const { return fd_; }
    // Closes now and reports the result: a failed close can mean lost data.
    int close()
    {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

// Removes the temporary file unless it was renamed into place.
class unlink_guard {
public:
    explicit unlink_guard(std::string path) : path_(std::move(path)) {}
    ~unlink_guard()
    {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    unlink_guard(const unlink_guard&) = delete;
    unlink_guard& operator=(const unlink_guard&) = delete;
    void release() { path_.clear(); }

private:
    std::string path_;
};

} // namespace

save_result file_save_atomic(const std::string& path, std::string_view data)
{
    std::string target;
    int e = 0;
    if (!final_target(path, target, e))
        return fail(save_result::create, e);

    mode_t mode = 0600;
    struct stat old;
    bool exists = stat(target.c_str(), &old) == 0;
    if (exists) {
        if (S_ISDIR(old.st_mode))
            return fail(save_result::create, EISDIR);
        mode = old.st_mode & 07777;
    }

    std::string tmp = dir_of(target) + "/." + base_of(target) + ".XXXXXX";
    fd_guard fd(mkostemp(tmp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return fail(save_result::create, errno);
    unlink_guard remove_tmp(tmp);
    if (exists && fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
        // Only a privileged process may give the file to another owner; the bits still carry over.
    }
    if (fchmod(fd.get(), mode) != 0)
        return fail(save_result::create, errno);

    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(save_result::write, errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (fsync(fd.get()) != 0)
        return fail(save_result::write, errno);
    if (fd.close() != 0)
        return fail(save_result::write, errno);
    if (rename(tmp.c_str(), target.c_str()) != 0)
        return fail(save_result::write, errno);
    remove_tmp.release();

    // Makes the rename itself durable; a failure here loses nothing that was on disk before.
    fd_guard dir(open(dir_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0)
        fsync(dir.get());
    return {};
}
