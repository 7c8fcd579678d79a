// Chooses the programs of one flush that go into the sample (forced in by
// the flush filter, top lists per host and per emitted container, then a
// fill-up to the limit) and writes each with its identity, figures and
// custom metrics; every program's interval metrics are cleared afterwards.
#pragma once

#include "config/type_config.h"
#include "process_emitter/process_manager.h"
#include "records/analyzer_emitter.h"
#include "records/analyzer_progtable.h"
#include "records/analyzer_thread.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class app_check_emitter;
class environment_emitter;
class jmx_emitter;
class promreap_emitter;
class promreap_v2_emitter;
class tracer_emitter;
class trovi;
class trovi_container_info;
class trovi_counter_time;
class trovi_procfs_parser;

namespace tavrixproto
{
class metrics;
class program;
} // namespace tavrixproto

class process_emitter
{
public:
	/** Ordered by the record's address. */
	using process_set = std::set<thread_analyzer_info *>;

	static type_config_ptr<uint32_t> c_max_command_arg_length;
	static type_config_ptr<bool> c_filter_verbose;
	static type_config_ptr<bool> c_process_metrics_enabled;

	process_emitter(const process_manager &manager, trovi &inspector, bool simpledriver_enabled,
	                bool nodriver, tracer_emitter &tracer, uint32_t top_files_per_prog,
	                const std::unordered_map<uint64_t, std::string> &device_map,
	                bool username_lookups, bool emit_environments,
	                uint32_t top_file_devices_per_prog, trovi_procfs_parser &procfs_parser,
	                uint32_t sampling_ratio, uint32_t num_cpus,
	                environment_emitter &env_emitter, jmx_emitter *jmx,
	                app_check_emitter *app_checks, promreap_emitter *promreap,
	                promreap_v2_emitter *promreap_v2);

	static uint32_t max_command_argument_length();

	void emit_processes(analyzer_emitter::flush_flags flags, const progtable_t &progtable,
	                    const progtable_by_container_t &progtable_by_container,
	                    const std::vector<std::string> &emitted_containers,
	                    tavrixproto::metrics &metrics, std::set<uint64_t> &all_uids,
	                    process_set &emitted_processes);

	void filter_process(thread_analyzer_info *tinfo, const trovi_container_info *container,
	                    process_set &high_priority, process_set &low_priority,
	                    process_set &excluded) const;

	template <typename iterator>
	void filter_top_programs(iterator begin, iterator end, bool cs_only, uint32_t howmany,
	                         const process_set &excluded, process_set &emitted) const;

	/** Appends the program to the sample's programs (even when its main thread is unknown). */
	void emit_process(thread_analyzer_info &tinfo,
	                  const progtable_by_container_t &progtable_by_container,
	                  trovi_procinfo &procinfo, const trovi_counter_time &tot,
	                  tavrixproto::metrics &metrics, std::set<uint64_t> &all_uids,
	                  bool high_priority);

	/** The program id of written identity fields, in 32-bit wrap-around arithmetic. */
	static int64_t program_id(const std::string &exe, const std::vector<std::string> &args,
	                          const std::string &container_id, const std::string &env_hash);

private:
	const process_manager &m_process_manager;
	trovi &m_inspector;
	bool m_simpledriver_enabled;
	bool m_nodriver;
	tracer_emitter &m_tracer;
	uint32_t m_top_files_per_prog;
	const std::unordered_map<uint64_t, std::string> &m_device_map;
	bool m_username_lookups;
	bool m_emit_environments;
	uint32_t m_top_file_devices_per_prog;
	trovi_procfs_parser &m_procfs_parser;
	uint32_t m_sampling_ratio;
	uint32_t m_num_cpus;
	environment_emitter &m_environment_emitter;
	jmx_emitter *m_jmx_emitter;
	app_check_emitter *m_app_check_emitter;
	promreap_emitter *m_promreap_emitter;
	promreap_v2_emitter *m_promreap_v2_emitter;
};
