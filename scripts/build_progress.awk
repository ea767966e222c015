# SPDX-License-Identifier: GPL-3.0-or-later
# Reads a build's output (make's "[ 45%]" or ninja's "[12/180]" lines) and prints its progress in
# steps of a tenth, each once on a line of its own, so a screen reader reads each step once. Every
# input line goes to the file named by the variable `logfile`.
{ pct = -1 }
match($0, /^\[ *[0-9]+%\]/) { pct = substr($0, RSTART + 1, RLENGTH - 3) + 0 }
match($0, /^\[[0-9]+\/[0-9]+\]/) {
  split(substr($0, RSTART + 1, RLENGTH - 2), n, "/")
  if (n[2] > 0) pct = int(n[1] * 100 / n[2])
}
pct >= 0 && int(pct / 10) > shown {
  shown = int(pct / 10)
  printf "demo: build %d%% done\n", shown * 10
  fflush()
}
{ if (logfile != "") print >> logfile }
