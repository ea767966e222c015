// SPDX-License-Identifier: GPL-3.0-or-later
// Sockets and the poll loop around the world.
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

#include "server_impl.h"

namespace ttsim {

namespace {

// Like the real server: at most 1 MiB of input without a line end, checked before each 4 KiB
// read is appended; past that the connection is reset.
constexpr size_t kMaxPending = 1024 * 1024;
constexpr size_t kReadChunk = 4096;
// One wake thus reads at most 64 * 4 KiB = 256 KiB from a connection; the rest stays in the kernel
// and poll reports it again.
constexpr int kChunksPerWake = 64; // so one busy client cannot starve the others
// A client that does not read its lines is cut off instead of growing memory without end.
constexpr size_t kMaxQueued = 64 * 1024 * 1024;

} // namespace

// Each pass builds the poll set under the lock, sleeps without it, then does the work under it
// again. The order matters: input is handled before idle users are expired, paced pieces are
// released before the flush that sends them, and close_finished comes last to drop what any
// earlier step closed. Waiters are notified once the state is settled.
void server::impl::run(std::stop_token st)
{
    std::vector<pollfd> pfds;
    std::vector<int> ids;
    while (!st.stop_requested()) {
        pfds.clear();
        ids.clear();
        int timeout_ms;
        {
            std::lock_guard lock(m);
            pfds.push_back({wake_fd.get(), POLLIN, 0});
            // poll ignores a negative descriptor, so a paused listener keeps its place and the
            // sockets still start at index 2.
            pfds.push_back({accept_paused ? -1 : listener.get(), POLLIN, 0});
            // Two dummy ids keep ids[i] in step with pfds[i].
            ids.assign(2, 0);
            for (auto& [id, fd] : sockets) {
                const session* s = w.find(id);
                // POLLOUT is asked for only while lines are queued; an idle socket is nearly
                // always writable and would make poll return at once.
                pfds.push_back({fd.get(), static_cast<short>(POLLIN | (s->out.empty() ? 0 : POLLOUT)), 0});
                ids.push_back(id);
            }
            timeout_ms = poll_timeout_ms();
        }
        if (::poll(pfds.data(), pfds.size(), timeout_ms) < 0 && errno != EINTR)
            break;
        if (st.stop_requested())
            break;
        std::lock_guard lock(m);
        if (pfds[0].revents) {
            uint64_t n;
            // Reading resets the eventfd counter, so several wakes merge into one pass and poll
            // can sleep again.
            [[maybe_unused]] ssize_t r = ::read(wake_fd.get(), &n, sizeof n);
        }
        if (pfds[1].revents & POLLIN)
            accept_all();
        // Walks the snapshot taken before the poll, so connections accepted just above wait for
        // the next pass. Hang-ups and errors also go to read_from, where the read reports them.
        for (size_t i = 2; i < pfds.size(); ++i)
            if (pfds[i].revents & (POLLIN | POLLHUP | POLLERR))
                read_from(ids[i]);
        expire_idle();
        next_paced = w.release_paced(clock::now());
        flush_all();
        close_finished();
        cv.notify_all();
    }
}

int server::impl::poll_timeout_ms()
{
    const auto now = clock::now();
    int paced = -1; // no slow download
    // Rounding up keeps poll from returning just before the piece is due and spinning until then.
    if (next_paced != clock::time_point::max())
        paced = next_paced <= now
                    ? 0
                    : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next_paced - now).count());
    const int idle = idle_timeout_ms();
    // A negative value means no deadline, so a plain minimum would be wrong: paced 120 with idle
    // -1 gives 120, and paced 120 with idle 50 gives 50.
    return paced < 0 ? idle : idle < 0 ? paced : std::min(paced, idle);
}

int server::impl::idle_timeout_ms()
{
    if (w.settings.usertimeout <= 0 || sockets.empty())
        return -1;
    auto now = clock::now();
    auto next = clock::time_point::max();
    // The connection with the oldest ping sets the deadline: with a timeout of 60 seconds and a
    // last ping 59.2 seconds ago, the result is 800 ms.
    for (auto& [id, fd] : sockets)
        next = std::min(next, w.find(id)->last_ping + std::chrono::seconds(w.settings.usertimeout));
    if (next <= now)
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

void server::impl::accept_all()
{
    while (true) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // An interrupted call or a client that gave up before being accepted says nothing
            // about the rest of the queue, so the loop goes on.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Without a descriptor to take it, the pending connection would wake poll forever.
            accept_paused = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
            return;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char ip[INET_ADDRSTRLEN] = "127.0.0.1";
        ::inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
        session& s = w.open_session(false, ip);
        sockets.emplace(s.id, unique_fd(fd));
        // Unlike sockets, this list keeps the id after the connection closes, so the n-th
        // connection stays the n-th.
        tcp_ids.push_back(s.id);
    }
}

void server::impl::read_from(int id)
{
    session* s = w.find(id);
    // An earlier step of the same pass may have closed this session, while its socket stays in the
    // map until close_finished.
    if (!s || s->closed)
        return;
    int fd = sockets.at(id).get();
    char buf[kReadChunk];
    for (int chunk = 0; chunk < kChunksPerWake; ++chunk) {
        if (s->inbuf.size() > kMaxPending) {
            w.disconnect(*s, close_mode::reset);
            return;
        }
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            w.disconnect(*s, close_mode::graceful);
            return;
        }
        // raw_left at 0 or above switches the connection from lines to raw bytes, which must not
        // be searched for line ends.
        if (s->raw_left >= 0) { // an upload's bytes
            w.transfer_bytes(*s, std::string_view(buf, static_cast<size_t>(n)));
            continue;
        }
        s->inbuf.append(buf, static_cast<size_t>(n));
        size_t begin = 0;
        // scanned skips bytes already known to hold no line end. After "ab\ncd" the line "ab" is
        // handled and "cd" stays with scanned at 2; when "e\n" arrives, the search starts there
        // and yields "cde".
        for (size_t lf = s->inbuf.find('\n', s->scanned); lf != std::string::npos;
             lf = s->inbuf.find('\n', begin)) {
            w.handle_line(*s, std::string_view(s->inbuf).substr(begin, lf - begin));
            if (s->closed)
                return; // "quit": what follows it, and the replies not yet sent, are dropped
            begin = lf + 1;
            if (s->raw_left >= 0) { // the upload's bytes follow its line
                w.transfer_bytes(*s, std::string_view(s->inbuf).substr(begin));
                begin = s->inbuf.size();
                break;
            }
        }
        // Handled lines are removed together after the loop, since the views passed to handle_line
        // point into this buffer.
        s->inbuf.erase(0, begin);
        s->scanned = s->inbuf.size();
    }
}

void server::impl::expire_idle()
{
    if (w.settings.usertimeout <= 0)
        return;
    auto now = clock::now();
    for (auto& [id, fd] : sockets) {
        session* s = w.find(id);
        if (!s->closed && now - s->last_ping >= std::chrono::seconds(w.settings.usertimeout))
            w.disconnect(*s, close_mode::graceful);
    }
}

void server::impl::flush_all()
{
    // Many lines per system call: a large login reply would otherwise cost one send per line.
    constexpr size_t kLinesPerWrite = 256;
    iovec iov[kLinesPerWrite];
    for (auto& [id, fd] : sockets) {
        session* s = w.find(id);
        while (!s->closed && !s->out.empty()) {
            size_t count = 0;
            for (auto it = s->out.begin(); it != s->out.end() && count < kLinesPerWrite; ++it, ++count) {
                // Only the front line can be partly sent, so the offset applies to the first entry
                // alone.
                const size_t skip = count == 0 ? s->out_off : 0;
                iov[count].iov_base = const_cast<char*>(it->data() + skip);
                iov[count].iov_len = it->size() - skip;
            }
            msghdr msg{};
            msg.msg_iov = iov;
            msg.msg_iovlen = count;
            // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return;
            // otherwise SIGPIPE could end the whole process.
            ssize_t n = ::sendmsg(fd.get(), &msg, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            // The kernel's buffer is full. What remains stays queued, and run asks for POLLOUT on
            // the next pass.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (n < 0) {
                w.disconnect(*s, close_mode::graceful);
                break;
            }
            s->out_bytes -= static_cast<size_t>(n);
            size_t left = static_cast<size_t>(n);
            // Turns the byte count back into lines. With lines of 10 and 5 bytes, out_off 4 and 8
            // bytes sent, the first needs 6 and is done; the other 2 become the new out_off.
            while (!s->out.empty()) { // empty lines count as written too
                const size_t rest = s->out.front().size() - s->out_off;
                if (left < rest) {
                    s->out_off += left;
                    break;
                }
                left -= rest;
                std::string done = std::move(s->out.front());
                s->out.pop_front();
                s->out_off = 0;
                w.written(*s, std::move(done));
            }
        }
        // An empty queue is not enough: pieces of a slow download may still wait in paced.
        if (!s->closed && s->out.empty() && s->paced.empty() && s->close_when_sent)
            w.disconnect(*s, close_mode::graceful);
        // Checked after sending, so it measures what the client has failed to take, not the size
        // of a single burst.
        if (!s->closed && s->out_bytes > kMaxQueued)
            w.disconnect(*s, close_mode::reset);
    }
}

// Disconnecting just marks a session, which lets the other steps walk sockets without entries
// vanishing under them; the descriptors are closed here. Each one closed may free room for a new
// client, so accepting resumes.
void server::impl::close_finished()
{
    for (auto it = sockets.begin(); it != sockets.end();) {
        const session* s = w.find(it->first);
        if (!s->closed) {
            ++it;
            continue;
        }
        if (s->closing == close_mode::reset) {
            linger l{1, 0}; // close with RST, as the real server does on an over-long line
            ::setsockopt(it->second.get(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        it = sockets.erase(it);
        accept_paused = false;
    }
}

user_info server::impl::info(const session& s) const
{
    user_info u;
    u.id = s.id;
    u.tcp = !s.scripted;
    u.closed = s.closed;
    u.logged_in = s.logged_in;
    u.username = s.username;
    u.nickname = s.nickname;
    u.clientname = s.clientname;
    u.statusmode = s.statusmode;
    u.statusmsg = s.statusmsg;
    u.chanid = s.chanid;
    u.stalled = s.stalled;
    return u;
}

server::server(server_settings settings) : p_(std::make_unique<impl>())
{
    p_->w.settings = std::move(settings);
}

server::~server() { stop(); }

bool server::start(uint16_t port, std::string* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = std::string(what) + ": " + std::strerror(errno);
        return false;
    };
    // A running server is stopped first, so start also works as a restart. Until the listener is
    // handed over below, fd owns the socket and every early return closes it.
    stop();
    if (p_->wake_fd.get() < 0)
        return fail("eventfd");
    unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0)
        return fail("socket");
    // Lets a restart bind the same port while old connections still linger in TIME_WAIT.
    int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
        return fail("bind");
    if (::listen(fd.get(), 64) < 0)
        return fail("listen");
    // With port 0 the kernel has chosen one, so the real number is read back for port().
    socklen_t len = sizeof addr;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) < 0)
        return fail("getsockname");
    {
        std::lock_guard lock(p_->m);
        p_->listener = std::move(fd);
        p_->accept_paused = false;
        p_->w.port = ntohs(addr.sin_port);
    }
    p_->loop = std::jthread([this](std::stop_token st) { p_->run(st); });
    return true;
}

// May be called repeatedly or before any start; then there is no thread to join.
void server::stop()
{
    if (p_->loop.joinable()) {
        p_->loop.request_stop();
        // The loop may be asleep in poll with no time limit and would not notice the stop request
        // by itself. The join must come before taking the lock, as the loop needs that lock to
        // finish its pass.
        p_->wake();
        p_->loop.join();
    }
    std::lock_guard lock(p_->m);
    // The listener closes first: a client that sees its connection end and dials again at once
    // must be refused, not queued in the backlog of a listener about to go.
    p_->listener.reset();
    // Connections end with the server; nobody is left to be told.
    for (auto& [id, fd] : p_->sockets) {
        // The session itself stays, marked as closed, so later questions about this id still have
        // an answer; only its socket goes.
        session* s = p_->w.find(id);
        s->logged_in = false;
        s->chanid = 0;
        s->closed = true;
    }
    p_->sockets.clear();
    p_->cv.notify_all();
}

uint16_t server::port() const
{
    std::lock_guard lock(p_->m);
    return p_->w.port;
}

} // namespace ttsim
