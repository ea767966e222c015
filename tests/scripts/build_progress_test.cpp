// SPDX-License-Identifier: GPL-3.0-or-later
// The demo's build progress: make's and ninja's progress lines become one line per tenth done.
#include <gtest/gtest.h>

#include "support/process.h"
#include "config/config_fixture.h"
#include "support/temp_dir.h"

// Three of the marked lines print something. 3% lies below the first tenth, 12% gives 10%, 15% is
// still in that tenth, 9% would step back, and 40/100 is ninja's form of 40%. The bracket after
// "warning: " does not start its line, so it is ignored.
TEST(BuildProgress, ShowsEachTenthOnceAndLogsEveryLine)
{
    temp_dir dir;
    const std::string log = dir.path() + "/build.log";
    const std::string build_output = "-- Configuring done\n"
                                     "[  3%] Building CXX object a.o\n"
                                     "[ 12%] Building CXX object b.o\n"
                                     "[ 15%] Building CXX object c.o\n"
                                     "[  9%] Built target other\n" // make counts per target: never shown backwards
                                     "[40/100] Building CXX object d.o\n"
                                     "warning: [ 90%] inside a line is no progress\n"
                                     "[100%] Linking CXX executable corvanis\n";
    // awk gets no input file, so it reads the build output from its standard input.
    run_result r = run_program({"/usr/bin/awk", "-v", "shown=0", "-v", "logfile=" + log, "-f",
                                CORVANIS_SCRIPTS "/build_progress.awk"},
                               build_output);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "demo: build 10% done\ndemo: build 40% done\ndemo: build 100% done\n");
    // The log must equal the input byte for byte, silent lines included.
    EXPECT_EQ(cfgtest::read_file(log), build_output);
}
