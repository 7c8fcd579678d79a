// The flush's container output: the default selection of the containers a
// sample reports (quarters by memory, file I/O, network I/O and CPU), one
// container's message, the summary of those left out, the forwarder's
// container list and the once-a-minute removal of containers without
// programs. Owned by the analyzer core, which hands it its container states
// and the links below (the core's, read at each call, so a replaced
// collaborator is seen); the flush calls it, and it alone removes container
// states. It is also the analyzer the container emitter selects for.
// Capture thread only.
#pragma once

#include "containers/analyzer_container_state.h"
#include "records/analyzer_emitter.h"
#include "records/analyzer_progtable.h"
#include "timing/periodic_runner.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace libvanalyzer
{
class statsd_emitter;
}
namespace tavrixproto
{
class metrics;
}

class executed_command_lines;
class infrastructure_state;
class label_limits;
class mounted_fs_usage;
class statsite_link;
class thread_analyzer_info;
class trovi;
class trovi_configuration;
class trovi_procfs_parser;

class container_emission
{
public:
	using container_states = std::unordered_map<std::string, analyzer_container_state>;

	struct links
	{
		trovi *inspector;
		container_states &containers;
		/** The sample being written (replaced at each interval). */
		tavrixproto::metrics *const &metrics;
		const uint64_t &sampling_ratio;
		const uint64_t &prev_flush_time_ns;
		const std::unique_ptr<trovi_configuration> &configuration;
		const std::shared_ptr<infrastructure_state> &infra_state;
		const std::shared_ptr<label_limits> &labels;
		/** Made when the capture starts: null before. */
		const std::unique_ptr<trovi_procfs_parser> &procfs_parser;
		const std::shared_ptr<libvanalyzer::statsd_emitter> &statsd_emitter;
		const std::unique_ptr<statsite_link> &statsite;
		const std::unique_ptr<executed_command_lines> &commands;
		const std::unique_ptr<mounted_fs_usage> &fs_usage;
		/** Computes the container's transaction delays; false without a delay calculator.
		 */
		std::function<bool(analyzer_container_state &)> container_delays;
		/** The core's steps the default selection takes first and last. */
		std::function<void(const progtable_by_container_t &)>
		    update_percentile_data_serialization;
		std::function<void(analyzer_emitter::flush_flags, const std::vector<std::string> &)>
		    gather_k8s_infrastructure_state;
	};

	explicit container_emission(links links);
	~container_emission();
	container_emission(const container_emission &) = delete;
	container_emission &operator=(const container_emission &) = delete;

	/** The default selection: quarters by memory, file I/O, network I/O and CPU. */
	std::vector<std::string>
	emit_containers_deprecated(const progtable_by_container_t &progtable_by_container,
	                           analyzer_emitter::flush_flags flushflags);
	/** Writes one container into the sample and clears its state. */
	void emit_container(const std::string &container_id, unsigned *statsd_limit,
	                    uint64_t total_cpu_shares, thread_analyzer_info *tinfo,
	                    analyzer_emitter::flush_flags flushflags,
	                    const std::list<uint32_t> &reporting_group_ids,
	                    const std::string &memory_cgroup);
	/** Folds every container left out into the sample's unreported counters. */
	void coalesce_unemitted_stats(const std::vector<std::string> &emitted_containers);
	/** Drops, at most once a minute, the states of containers without programs. */
	void clean_containers(const progtable_by_container_t &progtable_by_container);
	/** Tells the statsd forwarder which containers exist, with up to 10 pids each. */
	static void send_containers_to_statsite_fowarder(
	    container_emission &analyzer, const std::vector<std::string> &containers,
	    const progtable_by_container_t &progtable_by_container);
	/** The container's init process, else its first program with a memory cgroup of its own. */
	void get_chosen_thread_by_container(const progtable_by_container_t &progtable_by_container,
	                                    const std::string &container_id,
	                                    thread_analyzer_info *&chosen,
	                                    std::string &memory_cgroup);

	// What the container emitter asks of its analyzer.
	const trovi_configuration *get_configuration_read_only() const
	{
		return m_configuration.get();
	}
	infrastructure_state *mutable_infra_state() const { return m_infrastructure_state.get(); }
	uint64_t get_prev_flush_time_ns() const { return m_prev_flush_time_ns; }

	trovi *const m_inspector;
	container_states &m_containers;

private:
	tavrixproto::metrics *const &m_metrics;
	const uint64_t &m_sampling_ratio;
	const uint64_t &m_prev_flush_time_ns;
	const std::unique_ptr<trovi_configuration> &m_configuration;
	const std::shared_ptr<infrastructure_state> &m_infrastructure_state;
	const std::shared_ptr<label_limits> &m_label_limits;
	const std::unique_ptr<trovi_procfs_parser> &m_procfs_parser;
	const std::shared_ptr<libvanalyzer::statsd_emitter> &m_statsd_emitter;
	const std::unique_ptr<statsite_link> &m_statsite;
	const std::unique_ptr<executed_command_lines> &m_commands;
	const std::unique_ptr<mounted_fs_usage> &m_fs_usage;
	std::function<bool(analyzer_container_state &)> m_container_delays;
	std::function<void(const progtable_by_container_t &)>
	    m_update_percentile_data_serialization;
	std::function<void(analyzer_emitter::flush_flags, const std::vector<std::string> &)>
	    m_gather_k8s_infrastructure_state;
	periodic_runner m_container_cleanup_runner{60000000000ULL};
};
