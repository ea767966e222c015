# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the build time, in UTC, as "2016-12-22__03:10:45_(UTC)".
string(TIMESTAMP stamp "%Y-%m-%d__%H:%M:%S_(UTC)" UTC)
file(WRITE ${OUT}.tmp "#define CORVANIS_BUILD_TIME \"${stamp}\"\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
