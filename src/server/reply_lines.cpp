// SPDX-License-Identifier: GPL-3.0-or-later
// Lists that arrive as data lines inside a command's reply (the ban list): kept for the command
// that asked, with a bound, since a server may send any number of them.
#include "server/tt_server.h"

namespace {

constexpr std::size_t kCollectBytes = 8u << 20;

std::size_t text_size(const tt_params& p)
{
    std::size_t n = 0;
    p.for_each([&](std::string_view k, std::string_view v) { n += k.size() + v.size(); });
    return n;
}

} // namespace

tt_server::collect_result tt_server::Send_collect(std::string cmd, std::string_view word, std::size_t limit)
{
    std::lock_guard one(collect_m_);
    // Several commands may be in flight: only the reply that carries this id is kept.
    const std::int64_t id = Cmdid_add();
    cmd += " id=" + std::to_string(id);
    {
        std::lock_guard lock(m_);
        collect_id_ = id;
        collect_word_ = word;
        collect_.clear();
        collect_limit_ = limit;
        collect_bytes_ = 0;
        collect_over_ = false;
    }
    collect_result r;
    r.sent = Send(std::move(cmd), false);
    std::lock_guard lock(m_);
    r.lines = std::move(collect_);
    collect_.clear();
    r.over = collect_over_;
    collect_word_.clear();
    return r;
}

void tt_server::Reply_keep(std::string_view word, const tt_params& p)
{
    std::lock_guard lock(m_);
    // Only inside the reply of the command that waits: a late reply of one that gave up is not ours.
    if (collect_word_.empty() || collect_word_ != word || cmdid_ != collect_id_)
        return;
    const std::size_t size = text_size(p);
    if (collect_.size() >= collect_limit_ || collect_bytes_ + size > kCollectBytes) {
        collect_over_ = true;
        return;
    }
    collect_bytes_ += size;
    collect_.push_back(p);
}

// A ban list entry; nothing is reported of it by itself.
bool tt_server::on_userbanned(const tt_params& p)
{
    Reply_keep("userbanned", p);
    return false;
}
