// A thread's last wait, left by the descriptor call that ended it, moved
// out of the wait time into the wait counter of the call's category. The
// analyzer's intake calls it, for the rare exit whose thread left a wait.
#pragma once

#include "event/trovi_evt.h"

#include <cstdint>

class thread_analyzer_info;

/**
 * Moves the thread's last wait, ended by this event, into its wait
 * category; only its part since prev_flush_time_ns (the interval's start)
 * counts. Clears the thread's wait either way.
 */
void add_wait_time(thread_analyzer_info *thread, const trovi_evt::category *category,
                   uint64_t prev_flush_time_ns);
