// The wall clock, in whole seconds, of the analyzer's waits that do not run
// on event time: the rate limits of repeated orchestrator messages and the
// Mesos refresh. Read through the agent platform, so tests move it at will.
#pragma once

#include <ctime>

namespace analyzer_clock
{
/** Seconds since the epoch. */
time_t now_s();

/**
 * Whether more than interval_s seconds have passed since last; when so, last
 * becomes now (the caller then writes its line).
 */
bool due(time_t &last, int interval_s);
} // namespace analyzer_clock

/**
 * When each rate-limited orchestrator message was last written. One per
 * message and per process (all analyzers share them); 0 before the first.
 */
struct orchestrator_log_times
{
	static time_t s_k8s_discovery_error;
	static time_t s_k8s_collection_error;
	static time_t s_k8s_emission_error;
	static time_t s_k8s_creation_error;
	static time_t s_mesos_not_found;

	/** Back to 0 for every message, as at process start (tests). */
	static void reset();
};
