// Holds the least-state consumer to the inspector on one capture file: for
// every event the inspector returns, the thread (id and process id) and the
// descriptor kind both see, then at the end every live thread's process and
// descriptors (kinds, and the names of files). A handling the consumer gets wrong shows as
// disagreements.
#pragma once

#include "least_state.h"

#include <cstdint>
#include <string>

struct least_state_agreement
{
	uint64_t events = 0;
	uint64_t comparisons = 0;
	uint64_t disagreements = 0;
	// The first disagreement, described; empty when none.
	std::string first;
};

// Throws what the inspector throws on a file it cannot open.
least_state_agreement check_least_state(const std::string &path,
                                        least_state_fault fault = least_state_fault::none);
