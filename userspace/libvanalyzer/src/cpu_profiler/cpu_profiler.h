// Rotating CPU profiles of a long-running helper process: the owner calls
// tick() from its main loop; a profile runs for the configured seconds, then
// the next file is started, wrapping around after the configured count.
// Everything is off unless "tvagent_cpu_profile_enabled" is true. One
// profiler per process (the profiling library profiles the whole process).
#pragma once

#include "config/type_config.h"

#include <cstdint>
#include <string>

class backtrace_manager;

extern type_config<bool> c_tvagent_cpu_profile;
extern type_config<int> c_tvagent_cpu_profile_seconds;
extern type_config<int> c_tvagent_cpu_profile_total_profiles;

class cpu_profiler
{
public:
	/**
	 * Files are filename_prefix followed by the index. When profiling is
	 * enabled, stack walks of backtraces are switched off for good: the
	 * profiler's signal may interrupt them.
	 */
	explicit cpu_profiler(const std::string &filename_prefix);
	cpu_profiler(const std::string &filename_prefix, backtrace_manager &backtraces);
	virtual ~cpu_profiler();

	cpu_profiler(const cpu_profiler &) = delete;
	cpu_profiler &operator=(const cpu_profiler &) = delete;

	void start();
	void tick();

	bool running() const { return m_running; }
	uint32_t index() const { return m_index; }
	/** The file of the current (or next) profile. */
	std::string current_file() const;

private:
	std::string m_filename_prefix;
	bool m_running = false;
	uint32_t m_index = 0;
	uint64_t m_start_ns = 0;
};
