// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/version.h"

// Holds the version text and a build time that starts empty.
const std::string Version = "0.07Radiv3";
std::string BuildTime;
