// SPDX-License-Identifier: GPL-3.0-or-later
// A 100 MB download on a transfer connection, beside a bare socket read of the same bytes.
//
// A thread of this program serves the transfer from memory, as a server's transfer connection
// speaks (welcome, "recvfile", "fileready", "filedeliver", raw bytes), so the figures measure the
// client, not a test server. Each iteration runs the bare read first (the floor: a plain blocking
// recv loop in 64 KiB pieces, bytes dropped), then the program's download into a file in a
// temporary folder, then the same bytes written to a file from memory. Counters: `download_ms`,
// `floor_ms` and `file_write_ms` per transfer; `x_floor` and `x_file_write`, the download beside
// each.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "server/transfer.h"
#include "support/temp_dir.h"

namespace {

constexpr std::int64_t kSize = 100'000'000;

// Reads one line from `fd` byte by byte (the handshake is a few short lines).
bool read_line(int fd, std::string& line)
{
    line.clear();
    char c;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n')
            return true;
        line += c;
    }
    return false;
}

// Serves every connection as one download of kSize bytes.
class transfer_server {
public:
    transfer_server() : block_(1 << 20, 'x')
    {
        fd_ = bench::listen_loopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~transfer_server()
    {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string port() const { return std::to_string(port_); }

private:
    void run()
    {
        while (!stop_) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            serve(c);
            ::close(c);
        }
    }
    void serve(int c)
    {
        const std::string welcome = "teamtalk userid=9 servername=\"Bench\" usertimeout=60 protocol=\"5.14\"\r\n";
        std::string line;
        if (!bench::send_all(c, welcome) || !read_line(c, line))
            return;
        const std::string ready = "fileready transferid=1 filesize=" + std::to_string(kSize) + "\r\n";
        if (!bench::send_all(c, ready) || !read_line(c, line))
            return;
        for (std::int64_t left = kSize; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<std::int64_t>(left, block_.size()));
            if (!bench::send_all(c, std::string_view(block_).substr(0, n)))
                return;
            left -= static_cast<std::int64_t>(n);
        }
        char b;
        (void)::read(c, &b, 1); // until the client closes
    }

    std::string block_;
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The floor: the same handshake and bytes with plain calls.
bool bare_read(const std::string& port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return false;
    std::string line;
    read_line(fd, line);
    bench::send_all(fd, "recvfile transferid=1\r\n");
    read_line(fd, line);
    bench::send_all(fd, "filedeliver\r\n");
    std::string buf(65536, '\0');
    std::int64_t got = 0;
    while (got < kSize) {
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    return got == kSize;
}

// A second, informative floor: the same bytes written from memory into a file in the same folder,
// with the same reservation the download makes. No download that stores its bytes can beat it.
bool file_write(const std::string& path)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    (void)::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, kSize);
    const std::string block(1 << 20, 'x');
    std::int64_t done = 0;
    while (done < kSize) {
        const size_t n = static_cast<size_t>(std::min<std::int64_t>(kSize - done, block.size()));
        ssize_t k = ::write(fd, block.data(), n);
        if (k <= 0)
            break;
        done += k;
    }
    ::close(fd);
    ::unlink(path.c_str());
    return done == kSize;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each iteration times the three in turn under the same load; the counters are medians, as one
// slow moment of the machine should not decide a figure.
void BM_Download100MB(benchmark::State& state)
{
    transfer_server srv;
    temp_dir dir;
    const transfer_peer peer{"127.0.0.1", srv.port(), false, {}};
    const std::string path = dir.path() + "/file.bin";
    std::vector<double> floor, prog, write;
    for (auto _ : state) {
        auto t0 = bench::steady::now();
        if (!bare_read(srv.port())) {
            state.SkipWithError("bare read failed");
            return;
        }
        auto t1 = bench::steady::now();
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        transfer_conn c;
        std::string err = c.open(peer, {});
        if (err.empty())
            err = c.download(1, kSize, fd, {});
        c.abort();
        ::close(fd);
        auto t2 = bench::steady::now();
        ::unlink(path.c_str());
        if (!err.empty()) {
            state.SkipWithError(err.c_str());
            return;
        }
        auto t3 = bench::steady::now();
        if (!file_write(path)) {
            state.SkipWithError("file write failed");
            return;
        }
        auto t4 = bench::steady::now();
        floor.push_back(bench::ms_between(t0, t1));
        prog.push_back(bench::ms_between(t1, t2));
        write.push_back(bench::ms_between(t3, t4));
    }
    state.counters["download_ms"] = median(prog);
    state.counters["floor_ms"] = median(floor);
    state.counters["x_floor"] = median(prog) / median(floor);
    state.counters["file_write_ms"] = median(write);
    state.counters["x_file_write"] = median(prog) / median(write);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSize);
}
BENCHMARK(BM_Download100MB)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

} // namespace
