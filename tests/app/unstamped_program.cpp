// SPDX-License-Identifier: GPL-3.0-or-later
// The program as a build that stamps no build time makes it.
#include "app/program.h"

int main(int argc, char** argv) { return app_main(argc, argv, ""); }
