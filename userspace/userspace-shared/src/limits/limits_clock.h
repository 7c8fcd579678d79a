#pragma once

#include <ctime>

/**
 * Wall-clock seconds for the name filters' cache purge and decision-log
 * windows. Tests install their own source so a 30-second rule runs at once.
 */
class limits_clock
{
public:
	using source = time_t (*)();

	/** The current time from the installed source (time(nullptr) by default). */
	static time_t now();

	/** Installs a source; nullptr restores the system clock. */
	static void set_source(source src);
};
