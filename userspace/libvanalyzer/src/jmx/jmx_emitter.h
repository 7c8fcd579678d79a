// Writes the JMX metrics of the helper's last usable reply into the process
// messages of one sample, under one budget for the sample (the JMX limit, at
// most 1,500 per process), counting sent and offered metrics per container
// and for the host, and raising the proxy's over-limit flag when the budget
// is spent. Built per flush on the capture thread.
#pragma once

#include "jmx/jmx_proxy.h"

#include <memory>
#include <string>
#include <tuple>
#include <unordered_map>

class trovi_procinfo;
class trovi_threadinfo;

namespace tavrixproto
{
class process;
}

class jmx_emitter
{
public:
	/** Container id to (sent, total); "" holds the sums over all processes. */
	using tally_t = std::unordered_map<std::string, std::tuple<unsigned, unsigned>>;

	static constexpr unsigned MAX_PER_PROCESS = 1500;

	jmx_emitter(const jmx_proxy::process_map_t &jmx_metrics, unsigned sampling, unsigned limit,
	            tally_t &by_container, std::shared_ptr<jmx_proxy> proxy);

	/** The metrics of the lowest pid of the record that has any. */
	void emit_jmx(trovi_procinfo &procinfo, trovi_threadinfo &main_thread,
	              tavrixproto::process &out);

	unsigned remaining() const { return m_remaining; }

private:
	const jmx_proxy::process_map_t &m_jmx_metrics;
	unsigned m_sampling;
	unsigned m_remaining;
	unsigned m_limit;
	tally_t &m_by_container;
	std::shared_ptr<jmx_proxy> m_proxy;
};
