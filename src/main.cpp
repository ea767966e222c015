// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/program.h"
#include "build_time.h"

// Hands over to app_main, whose result becomes the exit status.
int main(int argc, char** argv) { return app_main(argc, argv, CORVANIS_BUILD_TIME); }
