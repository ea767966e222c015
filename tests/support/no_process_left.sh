#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs after every other test: fails when a process the suite started is still running, and ends
# it. Processes of this build's suite carry CORVANIS_TEST_TAG="<tag> run <pid of ctest>" in their
# environment (children inherit it), so suites of other builds, and other runs of this one, that
# run at the same time are never looked at. ctest is this script's parent too.
# Usage: no_process_left.sh <tag>
tag="${1:?usage: no_process_left.sh <tag>} run $PPID"
left() {
  # One grep reads every environment it may; others' are unreadable and skipped.
  grep -lzxF "CORVANIS_TEST_TAG=$tag" /proc/[0-9]*/environ 2>/dev/null | while read -r f; do
    d="${f%/environ}"
    pid="${d#/proc/}"
    # A zombie is ended already; its parent reaps it.
    state="$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "$d/status" 2>/dev/null)"
    [ -n "$state" ] && [ "$state" != Z ] && echo "$pid"
  done
}
# A group ended at a test's teardown may take a moment to go.
tries=0
while [ -n "$(left)" ] && [ "$tries" -lt 50 ]; do
  sleep 0.2
  tries=$((tries + 1))
done
pids="$(left)"
[ -z "$pids" ] && exit 0
echo "Processes started by the tests are still running:" >&2
for pid in $pids; do
  echo "  $pid: $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")" >&2
done
for pid in $pids; do
  kill -KILL "$pid" 2>/dev/null
done
exit 1
