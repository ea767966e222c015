// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

struct save_result {
    enum stage { ok, create, write } failed = ok; // where it went wrong
    std::string err;                             // the system's error text

    explicit operator bool() const { return failed == ok; }
};

// Replaces the file at `path` with `data` so that it holds either the old or the new content, never
// a part: a temporary file in the same folder is written, flushed to disk and renamed over it. A new
// file gets the permission bits 0600, a replaced one keeps its bits (and its owner where allowed). A
// symbolic link stays in place and its target is replaced. On failure the old file is untouched.
save_result file_save_atomic(const std::string& path, std::string_view data);
