// The export of the companion-fed infrastructure state into the sample: the
// local node's state every local_frequency flushes and, on the delegated
// node, the cluster's every global_frequency flushes, each as congroups or in
// the Kubernetes form; a dump of either to the log folder on request; and the
// host tags with the cluster name. It owns the companion switch (Kubernetes
// data comes from the companion program), set by the analyzer's owner before
// the capture starts and read by the legacy client too. Owned by the analyzer
// core and run inside its flush on the capture thread; it writes the sample
// and asks the infrastructure state, and changes nothing else of the analyzer.
#pragma once

#include "records/analyzer_emitter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrixproto
{
class metrics;
}

class infrastructure_state;
class trovi_configuration;

class k8s_state_export
{
public:
	/**
	 * The analyzer's infrastructure state, sample and clock of the interval
	 * being emitted, read at each use; configuration gives the log folder of
	 * the dumps.
	 */
	k8s_state_export(const std::shared_ptr<infrastructure_state> &infrastructure_state,
	                 trovi_configuration &configuration, tavrixproto::metrics *const &sample,
	                 const uint64_t &prev_flush_time_ns);

	/** Writes the due states of the containers emitted and of the cluster. */
	void gather_k8s_infrastructure_state(analyzer_emitter::flush_flags flushflags,
	                                     const std::vector<std::string> &emitted_containers);
	std::string get_k8s_cluster_name();
	/** The configured host tags, with the cluster's name when the companion feeds it. */
	std::string get_host_tags_with_cluster();
	/** Both states are dumped once, at their next export. */
	void dump_on_next_flush();
	/** Kubernetes data comes from the companion program. */
	void set_use_new_k8s(bool enabled) { m_use_new_k8s = enabled; }
	/** The companion switch, for the components that read it at each use. */
	const bool &use_new_k8s() const { return m_use_new_k8s; }

private:
	friend class trovi_analyzer_test_access;
	template <typename T>
	void check_dump_infrastructure_state(const T &state, const std::string &name,
	                                     bool &dump_flag);

	const std::shared_ptr<infrastructure_state> &m_infrastructure_state;
	trovi_configuration *m_configuration;
	tavrixproto::metrics *const &m_metrics;
	const uint64_t &m_prev_flush_time_ns;
	bool m_use_new_k8s = false;
	bool m_dump_global_infra_state = false;
	bool m_dump_local_infra_state = false;
	uint16_t m_local_update_frequency = 1;
	uint16_t m_global_update_frequency = 1;
	uint16_t m_local_update_count = 0;
	uint16_t m_global_update_count = 0;
};
