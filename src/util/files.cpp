// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/files.h"

#include <cerrno>
#include <cstring>

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates folders, appends to files, reads whole files up to a limit, turns arbitrary names into
// safe file names and finds the process umask. Functions that return a string use an empty one for
// success and a readable message otherwise. Appending goes from file_write through
// file_open_append, which calls dir_create only after a first open has failed, and on to fd_write.
// The umask lookup builds on file_read_all.
std::string sys_error(const char* op, const std::string& path, int err)
{
    return std::string(op) + " " + path + ": " + std::strerror(err);
}

int open_append(const std::string& fname)
{
    // The mode 0600 counts only when the file is created; an existing file keeps its bits.
    // O_NOFOLLOW concerns the last path component, so links among the parent folders are still
    // followed.
    return open(fname.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

std::string open_error(const std::string& fname, int err)
{
    // O_NOFOLLOW says ELOOP for a link: the system's text would not tell what happened.
    if (err == ELOOP)
        return "open " + fname + ": a symbolic link is in the file's place; it is not followed";
    return sys_error("open", fname, err);
}

void hex_byte(std::string& out, unsigned char b)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    // High half first: 0x2F gives "2F".
    out += digits[b >> 4];
    out += digits[b & 15];
}

} // namespace

std::string dir_create(const std::string& dir)
{
    if (dir.size() <= 1)
        return {};
    // Starts at 1 so that a leading slash never yields an empty prefix: "/a/b" makes "/a", then
    // "/a/b". The round with pos equal to the size handles the last component, and the test order
    // keeps dir[pos] from being read there.
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/')
            continue;
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), 0700) == 0 || errno == EEXIST)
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
    fd = open_append(fname);
    if (fd >= 0)
        return {};
    // The folder is made only when it is missing, not before every open.
    int err = errno;
    // ENOTDIR also goes to dir_create, whose message then names the component that could not be
    // made. A bare file name has no folder to create, so its first error is final.
    size_t slash = fname.rfind('/');
    if ((err != ENOENT && err != ENOTDIR) || slash == std::string::npos)
        return open_error(fname, err);
    if (std::string derr = dir_create(fname.substr(0, slash)); !derr.empty())
        return derr;
    fd = open_append(fname);
    if (fd < 0)
        return open_error(fname, errno);
    return {};
}

// A short write is an error and is not continued here; written then tells the caller how many
// bytes did reach the file. Only an interrupted call that wrote nothing is repeated.
std::string fd_write(int fd, std::string_view data, const std::string& fname, std::size_t& written)
{
    written = 0;
    ssize_t n;
    do
        n = write(fd, data.data(), data.size());
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return sys_error("write", fname, errno);
    written = static_cast<size_t>(n);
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

// Escapes '%' itself along with slashes and control characters, so an escape cannot be confused
// with the same text in a name: "a/b" becomes "a%2Fb", but "a%2Fb" becomes "a%252Fb".
std::string file_name_encode(std::string_view name)
{
    if (name == ".")
        return "%2E";
    if (name == "..")
        return "%2E%2E";
    std::string out;
    out.reserve(name.size());
    // The last place within cut_at where a character begins: a cut never splits an escape or a
    // UTF-8 sequence.
    constexpr size_t cut_at = file_name_max - 17; // room for "~" and 16 hex digits
    size_t keep = 0;
    // Stopping once out is over the limit loses nothing: keep can no longer change, and the digest
    // below is taken from name, not from out.
    for (size_t i = 0; i < name.size() && out.size() <= file_name_max; ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        // Bytes of the form 10xxxxxx continue a UTF-8 character and so never mark a place to cut.
        if ((b & 0xC0) != 0x80 && out.size() <= cut_at)
            keep = out.size();
        // UTF-8 writes the control characters U+0080 to U+009F as C2 followed by 80 to 9F; U+0085
        // comes out as "%C2%85".
        const bool c1 = b == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (b == '%' || b == '/' || b < 0x20 || b == 0x7F) {
            out += '%';
            hex_byte(out, b);
        } else if (c1) {
            out += '%';
            hex_byte(out, b);
            out += '%';
            hex_byte(out, static_cast<unsigned char>(name[++i]));
        } else {
            out += name[i];
        }
    }
    if (out.size() <= file_name_max)
        return out;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // Hashes the full name, so long names that share their beginning still get different endings.
    // Eight digest bytes give the 16 digits reserved in cut_at.
    EVP_Digest(name.data(), name.size(), md, &len, EVP_sha256(), nullptr);
    out.resize(keep);
    out += '~';
    for (unsigned int k = 0; k < 8 && k < len; ++k)
        hex_byte(out, md[k]);
    return out;
}

read_status file_read_all(const std::string& path, std::size_t max, std::string& data, std::string& err, mode_t* mode)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the file type check
    // below then turns it away.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file has its own status and leaves err untouched.
        if (errno == ENOENT)
            return read_status::missing;
        err = std::strerror(errno);
        return read_status::failed;
    }
    struct closer {
        int fd;
        ~closer() { close(fd); }
    } guard{fd};
    struct stat st;
    if (fstat(fd, &st) != 0) {
        err = std::strerror(errno);
        return read_status::failed;
    }
    if (S_ISDIR(st.st_mode)) {
        err = std::strerror(EISDIR);
        return read_status::failed;
    }
    if (!S_ISREG(st.st_mode)) {
        err = "not a regular file";
        return read_status::failed;
    }
    if (mode)
        *mode = st.st_mode & 07777;
    const std::string too_big = "the file is larger than " + std::to_string(max >> 20) + " MiB";
    if (static_cast<unsigned long long>(st.st_size) > max) {
        err = too_big;
        return read_status::failed;
    }
    // Earlier failures leave the caller's data as it was; a failure from here on can leave part of
    // the file in it.
    data.clear();
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = std::strerror(errno);
            return read_status::failed;
        }
        if (n == 0)
            return read_status::ok;
        data.append(buf, static_cast<size_t>(n));
        // Also the only effective limit for files under /proc, which report a size of 0.
        if (data.size() > max) { // it grew while we read
            err = too_big;
            return read_status::failed;
        }
    }
}

std::optional<mode_t> umask_from_status(std::string_view status)
{
    constexpr std::string_view key = "Umask:";
    size_t at = 0;
    while (at < status.size()) {
        size_t end = status.find('\n', at);
        if (end == std::string_view::npos)
            end = status.size();
        std::string_view line = status.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with(key))
            continue;
        line.remove_prefix(key.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        mode_t mask = 0;
        size_t digits = 0;
        // Reads octal: "0022" gives 2 * 8 + 2 = 18, which is 022. A fifth digit ends the loop and
        // is rejected below, as is any other character that is not a blank.
        for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '7' && digits < 4; ++digits)
            mask = static_cast<mode_t>(mask * 8 + static_cast<mode_t>(line[digits] - '0'));
        if (digits == 0 || (digits < line.size() && line[digits] != ' ' && line[digits] != '\t'))
            return std::nullopt;
        return mask & 0777;
    }
    return std::nullopt;
}

// The umask call can only read the mask by setting a new one, which would affect other threads for
// a moment, so the value comes from /proc. Where that file or its line is unavailable, 022 is
// assumed.
mode_t umask_current()
{
    std::string data;
    std::string err;
    if (file_read_all("/proc/self/status", 1 << 16, data, err) == read_status::ok)
        if (auto mask = umask_from_status(data))
            return *mask;
    return 022;
}
