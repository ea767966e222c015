// SPDX-License-Identifier: GPL-3.0-or-later
// Replays recorded exchanges with the real server against ttsim, line by line, over plain sockets.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "support/line_client.h"
#include "ttsim.h"

namespace {

// "\xNN" in a client line stands for one raw byte (the fixtures keep them readable).
std::string unescape_bytes(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 2, "\\x") == 0 && i + 3 < s.size() && isxdigit(s[i + 2]) && isxdigit(s[i + 3])) {
            out.push_back(static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string with_port(std::string line, uint16_t port)
{
    for (size_t p; (p = line.find("{port}")) != std::string::npos;)
        line.replace(p, 6, std::to_string(port));
    return line;
}

// "{time}" in an expected line stands for any number of seconds.
bool same_line(const std::string& got, const std::string& want)
{
    size_t t = want.find("{time}");
    if (t == std::string::npos)
        return got == want;
    if (got.compare(0, t, want, 0, t) != 0)
        return false;
    size_t end = got.find_first_not_of("0123456789", t);
    end = end == std::string::npos ? got.size() : end;
    return end > t && same_line(got.substr(end), want.substr(t + 6));
}

// Fixture format: "# [name] ..." switches to connection `name` ("connect" opens it, "EOF" expects
// the server to close it, "closed by the client" ends it), "C: " lines are sent (consecutive ones
// in one write, as a client pipelines them), "S: " lines must be the next line received.
void replay(const std::string& name)
{
    auto path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / (name + ".txt");
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;

    ttsim::server srv;
    std::string error;
    ASSERT_TRUE(srv.load_config_file(TTSIM_WORLD, &error)) << error;
    ASSERT_TRUE(srv.start(0, &error)) << error;

    std::map<std::string, std::unique_ptr<line_client>> conns;
    std::string current, pending;
    auto flush = [&] {
        if (!pending.empty()) {
            ASSERT_TRUE(conns.at(current)->send(pending));
        }
        pending.clear();
    };
    // Nothing unexpected may be waiting: the next answer must be that of a fresh ping.
    auto expect_quiet = [&](line_client& c, const std::string& who) {
        ASSERT_TRUE(c.send_line("ping id=999"));
        for (const char* want : {"begin id=999", "pong", "end id=999"})
            EXPECT_EQ(c.read_line().value_or("<nothing>"), want) << who << " had more lines";
    };

    bool quiet_checked = false;
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        SCOPED_TRACE(name + ".txt:" + std::to_string(n) + ": " + line);
        if (line.starts_with("# [")) {
            flush();
            current = line.substr(3, line.find(']') - 3);
            if (line.find(" connect (") != std::string::npos) {
                conns[current] = std::make_unique<line_client>();
                ASSERT_TRUE(conns[current]->connect(srv.port()));
            } else if (line.find(" EOF ") != std::string::npos) {
                EXPECT_TRUE(conns.at(current)->expect_closed()) << "still open, or sent: " << conns[current]->pending();
                conns.erase(current);
            } else if (line.find("closed by the client") != std::string::npos) {
                // Before the first client leaves (and the others are told so), nobody may have
                // been sent more than the recording shows.
                if (!quiet_checked)
                    for (auto& [who, c] : conns)
                        expect_quiet(*c, who);
                quiet_checked = true;
                conns.erase(current);
            }
        } else if (line.starts_with("C: ")) {
            pending += unescape_bytes(line.substr(3)) + "\r\n";
        } else if (line.starts_with("S: ")) {
            flush();
            auto got = conns.at(current)->read_line();
            ASSERT_TRUE(got) << "no line for " << current;
            EXPECT_PRED2(same_line, *got, with_port(line.substr(3), srv.port()));
            EXPECT_TRUE(conns[current]->crlf) << "not ended with CR LF";
        }
        if (testing::Test::HasFatalFailure())
            return;
    }
    flush();
}

class Replay : public testing::TestWithParam<const char*> {};

TEST_P(Replay, AnswersLikeTheRealServer) { replay(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Recorded, Replay,
                         testing::Values("a_welcome_login", "a2_login_populated", "b_errors", "c_observer",
                                         "d_textmsg", "e_subscribe", "f_moveuser", "h_kick", "j_logout", "l_quit"));

} // namespace
