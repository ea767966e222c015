// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/tasks.h"

wait_group wg;
