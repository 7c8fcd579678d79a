#pragma once

#include <cstdint>

/**
 * A figure watched against a threshold: users count consecutive samples
 * strictly above it and act when the count reaches limit (0 switches it off).
 */
template <typename T> struct threshold_filter
{
	const char *name;
	T threshold;
	uint32_t count;
	uint32_t limit;

	/** Writes the threshold warning through the trovi library's logger. */
	void log(T current) const;
};

template <> void threshold_filter<long>::log(long current) const;
template <> void threshold_filter<double>::log(double current) const;
