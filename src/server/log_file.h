// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include <sys/types.h>

// One log file kept open for appending. Entries wait in a buffer and go out in one write, so
// another writer appending to the same file never lands inside an entry. Not locked: its
// `log_set` guards it.
class log_file {
public:
    using clock = std::chrono::steady_clock;

    log_file() = default;
    ~log_file();
    log_file(const log_file&) = delete;
    log_file& operator=(const log_file&) = delete;

    // Points the file at `path`; an open descriptor of another path is closed (the buffer stays).
    void path_set(const std::string& path);
    // Adds one entry: the timestamp line `stamp` first when it is not the last one this file got.
    void add(const std::string& stamp, std::string_view text);
    // The next entry gets its timestamp line whatever the last one was.
    void stamp_forget() { stamp_.clear(); }
    bool pending() const { return !buf_.empty(); }
    std::size_t buffered() const { return buf_.size(); }
    bool is_open() const { return fd_ >= 0; }
    // Writes the buffer out, opening the file (and its folder) when needed. The file is reopened
    // when what the path names is no longer the file we have open (renamed or removed by log
    // rotation), looked at no more than once per `recheck`. Empty on success, else the error; what
    // was not written stays in the buffer, up to `max_kept` bytes.
    std::string flush(clock::time_point now, clock::duration recheck);
    void close();
    void discard() { buf_.clear(); }

    static constexpr std::size_t max_kept = 1 << 20;

private:
    std::string open();

    std::string path_;
    int fd_ = -1;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    clock::time_point checked_{};
    std::string buf_;
    std::string stamp_;
};

// The log files of one folder (the server log, or the account logs of a server) under one lock,
// which is a leaf: nothing else is taken while it is held and nothing reports under it. It is held
// while a file is written, so entries reach each file in the order their timestamp lines were
// chosen. At most `open_limit` files are open or hold entries; the least recently used is written
// out and closed first. With a `name_limit`, at most that many distinct file names are ever written
// to; the state of a closed file is forgotten once the timestamp line has moved on.
class log_set {
public:
    static constexpr std::size_t max_open = 64;
    // Entries held for one file are written once they pass this many bytes.
    static constexpr std::size_t hold_limit = 64 * 1024;
    static constexpr std::chrono::seconds recheck{1};

    explicit log_set(std::size_t open_limit = max_open, std::size_t name_limit = 0)
        : limit_(open_limit), name_limit_(name_limit)
    {
    }
    ~log_set(); // writes out what is held; an error then has nowhere to go
    log_set(const log_set&) = delete;
    log_set& operator=(const log_set&) = delete;

    struct result {
        bool ok = false;    // the entry is written or held
        std::string report; // an error to report: only the first after a success
        bool refused = false; // a new name past the name limit: nothing is written
    };
    // Adds an entry to file `name` of `folder` (absolute, ending in "/"). With `hold` it may wait
    // for more entries or a flush; otherwise it is written now.
    result add(const std::string& folder, const std::string& name, const std::string& stamp,
               std::string_view text, bool hold);
    // Writes out every held entry; the error to report, if any.
    std::string flush();
    // A new connection: every file starts again with a timestamp line, and closed files are
    // forgotten.
    void stamps_forget();
    // Test seam: the bound of open files, and how often a path is compared with the open file.
    void open_limit_set(std::size_t n);
    void recheck_set(log_file::clock::duration d);
    void name_limit_set(std::size_t n);
    std::size_t name_limit();
    std::size_t open_count();
    std::size_t known_count(); // files whose state is kept

private:
    struct entry {
        log_file file;
        bool active = false; // open or holding entries: in lru_
        std::list<entry*>::iterator pos;
    };
    // Called with m_ held. Writes out what `e` holds; false when that failed, with the error in
    // `report` unless one was reported since the last success.
    bool flush_one(entry& e, std::string& report);
    void touch(entry& e, std::string& report);
    void retire(entry& e, std::string& report);
    void forget_closed();

    std::mutex m_;
    std::string folder_;
    std::unordered_map<std::string, std::unique_ptr<entry>> files_;
    std::list<entry*> lru_; // most recently used first
    std::size_t limit_;
    std::size_t name_limit_;      // 0: no limit
    std::set<std::string> names_; // every name written to while there is a limit
    std::string stamp_;           // the timestamp line of the latest entry
    log_file::clock::duration recheck_ = recheck;
    bool failing_ = false; // the last write failed and was reported
};
