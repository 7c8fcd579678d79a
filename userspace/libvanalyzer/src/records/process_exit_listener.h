// What a main thread's record tells when its process ends: the audit tap
// implements it, so the records need no security header.
#pragma once

#include <cstdint>

class process_exit_listener
{
public:
	virtual ~process_exit_listener() = default;
	/** The process pid ended; called once, by its main thread's record. */
	virtual void on_exit(uint64_t pid) = 0;
};
