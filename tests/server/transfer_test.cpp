// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/tls_front.h"
#include "ttsim.h"

using namespace std::chrono_literals;

namespace {

// A download registered by a scripted administrator, served through a TLS front before ttsim.
struct TransferOverTls : testing::Test {
    // Members are destroyed in reverse order, so the front goes away before the server it forwards
    // to.
    ttsim::server srv;
    tls_front front;
    temp_dir dir;
    std::int64_t transfer_id = 0;

    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(srv.load_config_file(TTSIM_WORLD, &err)) << err;
        ASSERT_TRUE(srv.start());
        ASSERT_TRUE(front.start(srv.port(), err)) << err;
        int admin = srv.login_user("admin", "adminpass", "Boss");
        ASSERT_NE(admin, 0);
        ASSERT_TRUE(srv.command(admin, "regrecvfile chanid=2 filename=\"readme.txt\"").ok());
        // The id is the number after the first '='; stoll stops at the first character that is no
        // digit, so any fields after it do no harm.
        for (const auto& l : srv.lines_to(admin))
            if (l.starts_with("fileaccepted transferid="))
                transfer_id = std::stoll(l.substr(l.find('=') + 1));
        // A fresh server hands out 1 first. The check also catches a missing fileaccepted line,
        // which would leave the id at 0.
        ASSERT_EQ(transfer_id, 1);
    }
    transfer_peer peer(std::string fingerprint)
    {
        // Uses the front's port, not the server's own, so that the transfer goes through TLS.
        return transfer_peer{"127.0.0.1", front.port, true, tls_settings{"127.0.0.1", std::move(fingerprint)}};
    }
};

} // namespace

TEST_F(TransferOverTls, TheCertificateIsCheckedAndThePinHolds)
{
    std::string other = front.cert.fingerprint;
    other.back() = other.back() == '0' ? '1' : '0';
    // An empty pin leaves the certificate to ordinary verification, which it fails; the other pin
    // differs from the right one in its last digit only.
    for (const std::string& pin : {std::string(), other}) {
        transfer_conn c;
        EXPECT_NE(c.open(peer(pin), {}).find("the server's certificate could not be verified"), std::string::npos);
    }

    transfer_conn c;
    ASSERT_EQ(c.open(peer(front.cert.fingerprint), {}), "");
    const std::string path = dir.path() + "/readme.txt";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::int64_t last = 0;
    // The 42 is the file's size: 41 characters of text and the newline. The last progress report
    // has to reach the same number.
    EXPECT_EQ(c.download(transfer_id, 42, fd, [&](std::int64_t done) { last = done; }), "");
    ::close(fd);
    EXPECT_EQ(last, 42);
    // The zeroed buffer is larger than the file, so the 42 bytes read are followed by a NUL, which
    // EXPECT_STREQ needs.
    char buf[64] = {};
    // Opened anew because the first descriptor was write-only; this also starts the read at the
    // beginning of the file.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::read(fd, buf, sizeof buf), 42);
    ::close(fd);
    EXPECT_STREQ(buf, "This is a test file placed by the config.\n");
}
