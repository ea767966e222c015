// SPDX-License-Identifier: GPL-3.0-or-later
// Log files kept open, their buffers, rotation and the bound of open files.
#include "server/log_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include "util/files.h"

log_file::~log_file() { close(); }

void log_file::path_set(const std::string& path)
{
    if (path == path_)
        return;
    close();
    path_ = path;
}

void log_file::add(const std::string& stamp, std::string_view text)
{
    if (stamp != stamp_) {
        stamp_ = stamp;
        buf_ += stamp;
    }
    buf_ += text;
    buf_ += "\r\n\r\n";
}

void log_file::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

std::string log_file::open()
{
    if (std::string err = file_open_append(path_, fd_); !err.empty()) {
        fd_ = -1;
        return err;
    }
    struct stat st {};
    if (fstat(fd_, &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
    return {};
}

std::string log_file::flush(clock::time_point now, clock::duration recheck)
{
    if (buf_.empty())
        return {};
    if (fd_ >= 0 && now - checked_ >= recheck) {
        // Log rotation renames or removes the file: the next entries belong in a new one.
        checked_ = now;
        struct stat st {};
        if (lstat(path_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_)
            close();
    }
    std::string err;
    if (fd_ < 0) {
        err = open();
        checked_ = now;
    }
    if (err.empty()) {
        std::size_t written = 0;
        err = fd_write(fd_, buf_, path_, written);
        buf_.erase(0, written);
        if (!err.empty())
            close(); // the next attempt starts afresh, in a folder made again if need be
    }
    if (!err.empty() && buf_.size() > max_kept)
        buf_.clear(); // the disk stays full: keep memory bounded
    return err;
}

log_set::~log_set() { flush(); }

log_set::result log_set::add(const std::string& folder, const std::string& name, const std::string& stamp,
                             std::string_view text, bool hold)
{
    result r;
    std::lock_guard lock(m_);
    if (folder != folder_) {
        // The server was renamed: what is held goes to the old folder, the rest to the new one.
        for (entry* e : lru_)
            flush_one(*e, r.report);
        for (auto& [n, e] : files_)
            e->file.path_set(folder + n);
        folder_ = folder;
    }
    if (stamp != stamp_) {
        // A closed file's timestamp memory matters only within the second it was written in.
        stamp_ = stamp;
        forget_closed();
    }
    auto it = files_.find(name);
    if (it == files_.end() && name_limit_ != 0 && !names_.contains(name)) {
        if (names_.size() >= name_limit_) {
            r.refused = true;
            return r;
        }
        names_.insert(name);
    }
    auto& slot = it != files_.end() ? it->second : files_[name];
    if (!slot) {
        slot = std::make_unique<entry>();
        slot->file.path_set(folder_ + name);
    }
    entry& e = *slot;
    e.file.add(stamp, text);
    touch(e, r.report);
    r.ok = hold && e.file.buffered() < hold_limit ? true : flush_one(e, r.report);
    return r;
}

std::string log_set::flush()
{
    std::string report;
    std::lock_guard lock(m_);
    for (entry* e : lru_)
        flush_one(*e, report);
    return report;
}

void log_set::stamps_forget()
{
    std::lock_guard lock(m_);
    forget_closed();
    for (entry* e : lru_)
        e->file.stamp_forget();
}

void log_set::open_limit_set(std::size_t n)
{
    std::string ignored;
    std::lock_guard lock(m_);
    limit_ = n < 1 ? 1 : n;
    while (lru_.size() > limit_)
        retire(*lru_.back(), ignored);
}

void log_set::name_limit_set(std::size_t n)
{
    std::lock_guard lock(m_);
    name_limit_ = n;
}

std::size_t log_set::name_limit()
{
    std::lock_guard lock(m_);
    return name_limit_;
}

std::size_t log_set::known_count()
{
    std::lock_guard lock(m_);
    return files_.size();
}

void log_set::forget_closed()
{
    if (files_.size() == lru_.size())
        return; // every file is open or holds entries
    std::erase_if(files_, [](const auto& kv) { return !kv.second->active; });
}

void log_set::recheck_set(log_file::clock::duration d)
{
    std::lock_guard lock(m_);
    recheck_ = d;
}

std::size_t log_set::open_count()
{
    std::lock_guard lock(m_);
    std::size_t n = 0;
    for (const entry* e : lru_)
        n += e->file.is_open();
    return n;
}

bool log_set::flush_one(entry& e, std::string& report)
{
    if (!e.file.pending())
        return true;
    std::string err = e.file.flush(log_file::clock::now(), recheck_);
    // One report per run of failures; a write that works ends the run.
    if (err.empty()) {
        failing_ = false;
        return true;
    }
    if (!failing_ && report.empty())
        report = err;
    failing_ = true;
    return false;
}

void log_set::touch(entry& e, std::string& report)
{
    if (e.active) {
        lru_.splice(lru_.begin(), lru_, e.pos);
        return;
    }
    lru_.push_front(&e);
    e.pos = lru_.begin();
    e.active = true;
    while (lru_.size() > limit_)
        retire(*lru_.back(), report);
}

void log_set::retire(entry& e, std::string& report)
{
    flush_one(e, report);
    e.file.close();
    e.file.discard(); // what could not be written now is lost with the failure reported
    lru_.erase(e.pos);
    e.active = false;
}
