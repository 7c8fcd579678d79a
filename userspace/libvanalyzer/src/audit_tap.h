// The audit tap's table of processes already reported, as the thread
// records reach it: a process leaves the table when its main thread's
// record goes.
#pragma once

#include <cstdint>
#include <unordered_set>

class audit_tap
{
public:
	/** Forgets a process that ended; processes never reported are ignored. */
	void on_exit(uint64_t pid) { m_reported_pids.erase(pid); }

	std::unordered_set<uint64_t> m_reported_pids;
};
