// SPDX-License-Identifier: GPL-3.0-or-later
#include "util/tasks.h"

#include <pthread.h>

// Defines the shared task counter and names threads.
wait_group wg;

void thread_name_set(const char* name)
{
    // pthread_setname_np refuses a longer name with ERANGE.
    char cut[16] = {};
    for (std::size_t i = 0; i < sizeof cut - 1 && name[i]; ++i)
        cut[i] = name[i];
    pthread_setname_np(pthread_self(), cut);
}
