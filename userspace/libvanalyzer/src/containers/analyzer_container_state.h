// The analyzer's aggregate of one container over the current interval.
#pragma once

#include "counters/trovi_error_counters.h"

class analyzer_container_state
{
public:
	analyzer_container_state();

	/** Resets the per-interval figures. */
	void clear();

	trovi_error_counters m_syscall_errors;
};
