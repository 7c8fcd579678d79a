// The analyzer's JMX state: the Java helper's queues (shared with each
// flush's JMX emitter, which raises their over-limit flag), its last usable
// reply, the names given to Java processes otherwise, the sent and offered
// counts per container and the sampling (every how many seconds the
// metrics are asked for). Owned by the analyzer core; its flush reads the
// reply in, asks again and clears it, the baseliner asks the process names.
// Capture thread only.
#pragma once

#include "jmx/jmx_emitter.h"
#include "jmx/jmx_proxy.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

class jmx_state
{
public:
	static bool is_java_process(const std::string &comm);
	/** The reply's name of pid, else the name given to it; false without either. */
	bool find_java_process_name(int pid, std::string &name) const;
	void set_java_process_name(int pid, const std::string &name) { m_java_names[pid] = name; }

	/** Null without the Java helper: no JMX metrics then. */
	std::shared_ptr<jmx_proxy> m_jmx_proxy;
	jmx_proxy::process_map_t m_jmx_metrics;
	std::unordered_map<int, std::string> m_java_names;
	jmx_emitter::tally_t m_jmx_counts;
	uint32_t m_jmx_sampling = 1;
};
