// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/trace_mask.h"

#include <gtest/gtest.h>

// Each case compares the whole output line, so a lost line end or a changed neighbouring field
// fails as well.
TEST(TraceMask, PasswordValuesAreMaskedAndNothingElseChanges)
{
    // A masked value becomes eight stars in quotes whatever it was: 1234 gains quotes, an empty
    // value gets stars, and an unterminated one is masked to its end and closed. The field name
    // has to match whole, so mypassword and password_hint stay. A line that starts with password=
    // has it in the place of the command word and is left alone.
    const struct {
        std::string in, out;
    } cases[] = {
        {"login username=\"bot\" password=\"s3cr\\\"et pw\" nickname=\"x\" id=1\r\n",
         "login username=\"bot\" password=\"********\" nickname=\"x\" id=1\r\n"},
        {"accepted userid=1 username=\"admin\" password=1234 usertype=2\n",
         "accepted userid=1 username=\"admin\" password=\"********\" usertype=2\n"},
        {"addchannel chanid=4 password=\"\" oppassword=\"op\" topic=\"t\"",
         "addchannel chanid=4 password=\"********\" oppassword=\"********\" topic=\"t\""},
        // Quoted texts are whole values: a message about a password stays as it is.
        {"messagedeliver content=\"my password=\\\"x\\\" ok\" srcuserid=2",
         "messagedeliver content=\"my password=\\\"x\\\" ok\" srcuserid=2"},
        // Account lists and changes carry account passwords in clear.
        {"useraccount username=\"bob\" password=\"bobpass\" usertype=1 note=\"n\"",
         "useraccount username=\"bob\" password=\"********\" usertype=1 note=\"n\""},
        {"newaccount username=\"dave\" password=\"x y\" usertype=1 id=5\r\n",
         "newaccount username=\"dave\" password=\"********\" usertype=1 id=5\r\n"},
        {"login password=\"unterminated", "login password=\"********\""},
        {"x mypassword=\"a\" password_hint=\"b\"", "x mypassword=\"a\" password_hint=\"b\""},
        {"password=\"a command word\"", "password=\"a command word\""},
        {"ping\r\n", "ping\r\n"},
        {"", ""},
    };
    // The input is printed on a mismatch, as the cases have no names of their own.
    for (const auto& c : cases)
        EXPECT_EQ(trace_mask_secrets(c.in), c.out) << c.in;
}
