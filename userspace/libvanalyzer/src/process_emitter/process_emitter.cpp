/*
 * Picks the programs to write at one flush, then writes each into the sample. emit_processes sorts
 * the programs into high-priority, low-priority and excluded sets, grows the emitted set through
 * top lists and forced-in programs, then walks the table once, calling emit_process for the chosen
 * ones and clearing the metrics of all. Order matters: the first filter verdict on a program
 * sticks, so the pass that knows the container goes first, and clearing follows writing because
 * both use the same records. The custom-metric emitters are optional and skipped when null.
 */
#include "process_emitter/process_emitter.h"

#include "events/zek_flag_names.h"
#include "features/feature_manager.h"
#include "inspector/trovi.h"
#include "jmx/jmx_emitter.h"
#include "logging/log_sink.h"
#include "process_emitter/app_check_emitter.h"
#include "process_emitter/environment_emitter.h"
#include "process_emitter/promreap_emitter.h"
#include "procfs/procfs_parser.h"
#include "records/trovi_procinfo.h"
#include "tavrix.pb.h"
#include "tracing/tracer_emitter.h"

#include <algorithm>
#include <cmath>

namespace
{
log_sink s_log(__FILE__, "");

using cmp_t = bool (*)(const thread_analyzer_info *, const thread_analyzer_info *);
using threshold_t = bool (*)(const thread_analyzer_info *);

// Needs a non-null m_procinfo; filter_top_programs drops records without one before it builds a
// list.
uint64_t net_bytes(const thread_analyzer_info *t)
{
	return t->m_procinfo->m_proc_metrics.m_io_net.get_tot_bytes();
}

uint64_t file_bytes(const thread_analyzer_info *t)
{
	return t->m_procinfo->m_proc_metrics.m_io_file.get_tot_bytes();
}

/**
 * Adds the first howmany by the ordering, stopping at the first below the
 * threshold; only the first howmany are sorted.
 */
void add_top(std::vector<thread_analyzer_info *> &candidates, uint32_t howmany, cmp_t cmp,
             threshold_t threshold, process_emitter::process_set &emitted)
{
	// The caller must ensure howmany does not exceed the number of candidates, or the middle
	// iterator would pass the end. With howmany at 0 nothing is sorted or added.
	std::partial_sort(candidates.begin(), candidates.begin() + howmany, candidates.end(), cmp);
	for(uint32_t i = 0; i < howmany; ++i)
	{
		// Stops instead of skipping, so a list may come out short: with CPU loads ordered 40, 2,
		// 0, 0 and howmany 3, two programs are added.
		if(!threshold(candidates[i]))
		{
			break;
		}
		// The set absorbs duplicates, so a program leading several lists takes one place and the
		// lists together may add fewer than their sizes suggest.
		emitted.insert(candidates[i]);
	}
}

/** Java's string hash, over signed chars, in wrap-around arithmetic. */
uint32_t string_hash(const std::string &text)
{
	uint32_t h = 0;
	for(const char c : text)
	{
		// "ab" gives 97, then 31 * 97 + 98 = 3105. The casts sign-extend each byte whatever the
		// platform's plain char is: byte 0xE9 counts as -23, not 233.
		h = 31 * h +
		    static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
	}
	return h;
}

/** The server part plus the client part of the role flags. */
uint32_t netrole(uint16_t flags)
{
	// Within each part the first match wins: remote, then local, then Unix. All six values are
	// distinct bits, so the sum can be split again: a remote server that is also a local client
	// gives 2 + 8 = 10, and no role gives 0.
	uint32_t server = 0;
	if(flags & thread_analyzer_info::TAF_REMOTE_IPV4_SERVER)
	{
		server = 2;
	}
	else if(flags & thread_analyzer_info::TAF_LOCAL_IPV4_SERVER)
	{
		server = 1;
	}
	else if(flags & thread_analyzer_info::TAF_UNIX_SERVER)
	{
		server = 4;
	}
	uint32_t client = 0;
	if(flags & thread_analyzer_info::TAF_REMOTE_IPV4_CLIENT)
	{
		client = 16;
	}
	else if(flags & thread_analyzer_info::TAF_LOCAL_IPV4_CLIENT)
	{
		client = 8;
	}
	else if(flags & thread_analyzer_info::TAF_UNIX_CLIENT)
	{
		client = 32;
	}
	return server + client;
}
} // namespace

type_config_ptr<uint32_t> process_emitter::c_max_command_arg_length =
    type_config_builder<uint32_t>(100,
                                  "The maximum length to send for arguments to the command line",
                                  "process_emitter", "max_command_arg_length", "")
        .min(10)
        .max(65536)
        .build();
type_config_ptr<bool> process_emitter::c_filter_verbose =
    type_config_builder<bool>(false,
                              "Set to true to get detailed information about filter matches.",
                              "process_emitter", "filter_verbose", "")
        .build();
type_config_ptr<bool> process_emitter::c_process_metrics_enabled =
    type_config_builder<bool>(true, "Emit metrics for processes.", "metrics",
                              "process_metrics_enabled", "")
        .build();

// Stores references and raw pointers without taking ownership, so the objects behind them must
// outlive this emitter.
process_emitter::process_emitter(
    const process_manager &manager, trovi &inspector, bool simpledriver_enabled, bool nodriver,
    tracer_emitter &tracer, uint32_t top_files_per_prog,
    const std::unordered_map<uint64_t, std::string> &device_map, bool username_lookups,
    bool emit_environments, uint32_t top_file_devices_per_prog, trovi_procfs_parser &procfs_parser,
    uint32_t sampling_ratio, uint32_t num_cpus, environment_emitter &env_emitter, jmx_emitter *jmx,
    app_check_emitter *app_checks, promreap_emitter *promreap, promreap_v2_emitter *promreap_v2)
    : m_process_manager(manager), m_inspector(inspector),
      m_simpledriver_enabled(simpledriver_enabled), m_nodriver(nodriver), m_tracer(tracer),
      m_top_files_per_prog(top_files_per_prog), m_device_map(device_map),
      m_username_lookups(username_lookups), m_emit_environments(emit_environments),
      m_top_file_devices_per_prog(top_file_devices_per_prog), m_procfs_parser(procfs_parser),
      m_sampling_ratio(sampling_ratio), m_num_cpus(num_cpus), m_environment_emitter(env_emitter),
      m_jmx_emitter(jmx), m_app_check_emitter(app_checks), m_promreap_emitter(promreap),
      m_promreap_v2_emitter(promreap_v2)
{
}

uint32_t process_emitter::max_command_argument_length()
{
	return c_max_command_arg_length->get_value();
}

// Puts the program into exactly one of the three sets, according to the flush filter's answer.
void process_emitter::filter_process(thread_analyzer_info *tinfo,
                                     const trovi_container_info *container,
                                     process_set &high_priority, process_set &low_priority,
                                     process_set &excluded) const
{
	// Container programs come round again in the host-wide pass, then without their container.
	// Without this check a second, less informed verdict could put one program into two sets.
	if(high_priority.count(tinfo) || low_priority.count(tinfo) || excluded.count(tinfo))
	{
		return;
	}
	bool generic = false;
	std::string reason;
	const bool verbose = c_filter_verbose->get_value();
	// The reason string is requested only in verbose mode; otherwise the filter gets a null
	// pointer for it.
	if(!m_process_manager.get_flush_filter().matches(tinfo, tinfo, container, nullptr, &generic,
	                                                 nullptr, verbose ? &reason : nullptr))
	{
		excluded.insert(tinfo);
	}
	else if(generic)
	{
		// A generic match does not force the program in, yet leaves it free to win a place in a
		// top list, where only excluded programs are barred.
		low_priority.insert(tinfo);
	}
	else
	{
		high_priority.insert(tinfo);
	}
}

// Builds one candidate list and takes up to four top lists from it: CPU, memory, network (not
// without a driver), and either event count or file I/O. The results are merged into emitted, so
// one call adds at most four times howmany programs.
template <typename iterator>
void process_emitter::filter_top_programs(iterator begin, iterator end, bool cs_only,
                                          uint32_t howmany, const process_set &excluded,
                                          process_set &emitted) const
{
	std::vector<thread_analyzer_info *> candidates;
	for(iterator it = begin; it != end; ++it)
	{
		thread_analyzer_info *tinfo = *it;
		// The comparisons and thresholds below read m_procinfo, so records lacking it must be
		// dropped here.
		if(tinfo == nullptr || tinfo->m_procinfo == nullptr || excluded.count(tinfo) != 0)
		{
			continue;
		}
		if(cs_only)
		{
			// The simple driver judges by counted network I/O instead of the role flags.
			const bool networked =
			    m_simpledriver_enabled
			        ? tinfo->m_procinfo->m_proc_metrics.m_io_net.get_tot_count() != 0
			        : (tinfo->m_analysis_flags &
			           thread_analyzer_info::AF_IS_IPV4_ROLE) != 0;
			if(!networked)
			{
				continue;
			}
		}
		candidates.push_back(tinfo);
	}
	// When everyone fits, all candidates enter, idle ones included, because no threshold is
	// applied. This return also guarantees add_top more candidates than howmany.
	if(candidates.size() <= howmany)
	{
		emitted.insert(candidates.begin(), candidates.end());
		return;
	}

	add_top(
	    candidates, howmany, cs_only ? threadinfo_cmp_cpu_cs : threadinfo_cmp_cpu,
	    [](const thread_analyzer_info *t) { return t->m_cpuload > 0; }, emitted);
	add_top(
	    candidates, howmany, cs_only ? threadinfo_cmp_memory_cs : threadinfo_cmp_memory,
	    [](const thread_analyzer_info *t) { return t->m_vmsize_kb != 0; }, emitted);
	if(!m_nodriver)
	{
		add_top(
		    candidates, howmany, cs_only ? threadinfo_cmp_net_cs : threadinfo_cmp_net,
		    [](const thread_analyzer_info *t) { return net_bytes(t) != 0; }, emitted);
	}
	if(m_simpledriver_enabled)
	{
		add_top(
		    candidates, howmany, threadinfo_cmp_evtcnt,
		    [](const thread_analyzer_info *t) { return net_bytes(t) != 0; }, emitted);
	}
	else
	{
		add_top(
		    candidates, howmany, cs_only ? threadinfo_cmp_io_cs : threadinfo_cmp_io,
		    [](const thread_analyzer_info *t) { return file_bytes(t) != 0; }, emitted);
	}
}

// Fills emitted_processes in steps of falling precedence: host top lists, forced-in programs,
// container top lists, then a fill-up. The process limit is tested before a step or insertion, not
// inside the top lists: the host lists ignore it, and a container list started just below it may
// go past it.
void process_emitter::emit_processes(analyzer_emitter::flush_flags flags,
                                     const progtable_t &progtable,
                                     const progtable_by_container_t &progtable_by_container,
                                     const std::vector<std::string> &emitted_containers,
                                     tavrixproto::metrics &metrics, std::set<uint64_t> &all_uids,
                                     process_set &emitted_processes)
{
	if(flags != analyzer_emitter::FLUSH_FORCED_NO_EMIT)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "progtable size: %lu",
		          static_cast<unsigned long>(progtable.size()));
	}
	// Read once, so that the whole selection runs on the same numbers.
	const uint32_t limit = process_manager::c_process_limit.get_value();
	const uint32_t top_per_host = process_manager::c_top_processes_per_host.get_value();
	const uint32_t top_per_container =
	    process_manager::c_top_processes_per_container.get_value();

	process_set high_priority;
	process_set low_priority;
	process_set excluded;
	for(const auto &entry : progtable_by_container)
	{
		// The shared pointer keeps the container alive while filter_process works with the raw
		// one, which is null if the manager returned none.
		const std::shared_ptr<const trovi_container_info> container =
		    m_inspector.m_container_manager.get_container(entry.first);
		for(thread_analyzer_info *tinfo : entry.second)
		{
			filter_process(tinfo, container.get(), high_priority, low_priority,
			               excluded);
		}
	}
	// Reaches the programs the container pass did not cover; for the others filter_process returns
	// at once.
	for(thread_analyzer_info *tinfo : progtable)
	{
		filter_process(tinfo, nullptr, high_priority, low_priority, excluded);
	}

	// When reading a capture, the top lists are skipped and only high-priority programs are
	// chosen, up to the limit.
	const bool capture = m_inspector.is_capture();
	if(!capture)
	{
		tracer_emitter span("filter_progtable", m_tracer);
		filter_top_programs(progtable.begin(), progtable.end(), false, top_per_host,
		                    excluded, emitted_processes);
		// The second pass ranks networked programs among themselves, so they get places even when
		// busier programs without network use fill the general lists. With top_per_host 10, the
		// two passes add at most 2 * 4 * 10 = 80 programs.
		filter_top_programs(progtable.begin(), progtable.end(), true, top_per_host,
		                    excluded, emitted_processes);
	}
	// The set is ordered by address, so when the limit cuts this loop short, the programs left out
	// are not the least busy ones but simply those later in that order.
	for(thread_analyzer_info *tinfo : high_priority)
	{
		if(emitted_processes.size() >= limit)
		{
			break;
		}
		emitted_processes.insert(tinfo);
	}
	if(!capture)
	{
		// Containers are served in the order given, so the later ones go without once the limit is
		// reached.
		for(const std::string &id : emitted_containers)
		{
			if(emitted_processes.size() >= limit)
			{
				break;
			}
			const auto found = progtable_by_container.find(id);
			if(found == progtable_by_container.end())
			{
				continue;
			}
			filter_top_programs(found->second.begin(), found->second.end(), false,
			                    top_per_container, excluded, emitted_processes);
		}
		for(bool cs_only : {false, true})
		{
			if(emitted_processes.size() < limit)
			{
				// Eight is two passes of up to four lists. With limit 250 and 90 chosen, the first
				// pass gets 160 / 8 = 20 per list; if it adds 80, the second gets 80 / 8 = 10.
				// Fewer than 8 free places give 0, which adds nothing. The size test above keeps
				// the unsigned subtraction from wrapping.
				const uint32_t howmany =
				    (limit - static_cast<uint32_t>(emitted_processes.size())) / 8;
				filter_top_programs(progtable.begin(), progtable.end(), cs_only,
				                    howmany, excluded, emitted_processes);
			}
		}
	}

	tracer_emitter span("aggregate_threads", m_tracer);
	// Walks the whole table, not just the chosen set, because unchosen programs need their metrics
	// cleared too. The sample's programs thus follow the table's order.
	for(thread_analyzer_info *tinfo : progtable)
	{
		if(tinfo == nullptr)
		{
			continue;
		}
		// A high-priority program can be chosen without a procinfo, and the lines below
		// dereference it.
		tinfo->allocate_procinfo_if_not_present();
		trovi_counter_time tot;
		tinfo->m_procinfo->m_proc_metrics.get_total(&tot);
		if(emitted_processes.count(tinfo) != 0)
		{
			emit_process(*tinfo, progtable_by_container, *tinfo->m_procinfo, tot,
			             metrics, all_uids, high_priority.count(tinfo) != 0);
		}
		// Must follow emit_process, which reads these metrics. Skipping it for unchosen programs
		// would carry their counts into the next interval.
		tinfo->clear_all_metrics();
	}
}

// Hashes the executable, arguments, container id and environment hash into one number, so equal
// identity fields give equal ids.
int64_t process_emitter::program_id(const std::string &exe, const std::vector<std::string> &args,
                                    const std::string &container_id, const std::string &env_hash)
{
	// Unsigned arithmetic: the wrap-around is defined.
	const size_t separator = exe.find(": ");
	// Text from the first ": " on is ignored, so "srv: worker 1" and "srv: worker 2" both hash as
	// "srv".
	const uint32_t e =
	    string_hash(separator == std::string::npos ? exe : exe.substr(0, separator));
	// Starting at 1 and multiplying by 31 makes the order of arguments count. For executable "ab"
	// and the single argument "b", e is 3105 and a is 31 + 98 = 129, so 31 * e + a = 96384 before
	// the other two hashes are added.
	uint32_t a = 1;
	for(const std::string &arg : args)
	{
		a = 31 * a + string_hash(arg);
	}
	const uint32_t id = 31 * e + a + string_hash(container_id) + string_hash(env_hash);
	// Going through the signed type makes the upper half of the range negative: 0xFFFFFFFF becomes
	// -1, which the caller then stores as a 64-bit value with all bits set.
	return static_cast<int32_t>(id);
}

// Writes identity first, then custom metrics, then the resource figures and counters. The identity
// comes from the main thread's record, the figures from procinfo and tot.
void process_emitter::emit_process(thread_analyzer_info &tinfo, const progtable_by_container_t &,
                                   trovi_procinfo &procinfo, const trovi_counter_time &tot,
                                   tavrixproto::metrics &metrics, std::set<uint64_t> &all_uids,
                                   bool high_priority)
{
	tavrixproto::program &program = *metrics.add_programs();
	auto *main = static_cast<thread_analyzer_info *>(tinfo.get_main_thread());
	if(main == nullptr)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Thread %lu without main process %lu\n",
		          static_cast<unsigned long>(tinfo.m_tid),
		          static_cast<unsigned long>(tinfo.m_pid));
		return;
	}
	for(const int64_t pid : procinfo.m_program_pids)
	{
		program.add_pids(static_cast<uint64_t>(pid));
		program.add_real_pids(static_cast<uint64_t>(pid));
	}
	// Has to run before the id is computed below, which reads the environment hash from the
	// program message.
	if(m_emit_environments)
	{
		m_environment_emitter.emit_environment(tinfo, program);
	}
	for(const int64_t uid : procinfo.m_program_uids)
	{
		if(m_username_lookups)
		{
			all_uids.insert(static_cast<uint64_t>(uid));
		}
		program.add_uids(static_cast<uint64_t>(uid));
	}
	if(high_priority)
	{
		// Marks membership of the high-priority set, even if the program also won a place in a top
		// list.
		program.add_program_reporting_group_id(1);
	}

	tavrixproto::process *proc = program.mutable_procinfo();
	tavrixproto::process_details *details = proc->mutable_details();
	details->set_comm(main->m_comm);
	details->set_exe(main->m_exe);
	const uint32_t max_arg = max_command_argument_length();
	for(const std::string &arg : main->m_args)
	{
		if(!arg.empty())
		{
			// Empty arguments are dropped and long ones cut by bytes: at the setting's default of
			// 100, an argument of 250 bytes is sent as its first 100.
			details->add_args(arg.size() > max_arg ? arg.substr(0, max_arg) : arg);
		}
	}
	if(!main->m_container_id.empty())
	{
		details->set_container_id(main->m_container_id);
	}
	main_thread_analyzer_info *process_data = main->main_thread_ainfo();
	// Zero means not yet computed. Afterwards the stored id is reused, so a later change in the
	// arguments or the length setting does not alter it while it stays non-zero.
	if(process_data->m_tiuid == 0)
	{
		// Taken from the written message, not from the main thread, so that the id matches the
		// shortened arguments the sample carries.
		const std::vector<std::string> args(details->args().begin(), details->args().end());
		process_data->m_tiuid = static_cast<uint64_t>(program_id(
		    details->exe(), args, details->container_id(), program.environment_hash()));
	}
	program.set_tiuid(process_data->m_tiuid);
	tinfo.m_flags &= ~ZEK_CL_NAME_CHANGED;

	if(feature_manager::instance().get_enabled(FILE_BREAKDOWN))
	{
		procinfo.m_file_stats_by_name.emit(proc,
		                                   static_cast<int32_t>(m_top_files_per_prog));
		procinfo.m_file_stats_by_device.emit(
		    proc, m_device_map, static_cast<int32_t>(m_top_file_devices_per_prog));
	}

	proc->set_netrole(netrole(tinfo.m_analysis_flags));
	const bool process_metrics = c_process_metrics_enabled->get_value();
	// Stays null when process metrics are off; the uses further down are all behind the early
	// return.
	tavrixproto::resource_categories *resources = nullptr;
	if(process_metrics)
	{
		resources = proc->mutable_resource_counters();
		// The zeros go in before the custom-metric emitters run; set afterwards, they would wipe
		// out any counts those emitters had written.
		resources->set_jmx_sent(0);
		resources->set_jmx_total(0);
		resources->set_app_checks_sent(0);
		resources->set_app_checks_total(0);
	}
	if(m_jmx_emitter != nullptr)
	{
		m_jmx_emitter->emit_jmx(procinfo, tinfo, *proc);
	}
	if(m_app_check_emitter != nullptr)
	{
		m_app_check_emitter->emit_apps(procinfo, tinfo, *proc, metrics);
	}
	if(m_promreap_emitter != nullptr)
	{
		m_promreap_emitter->emit(procinfo, tinfo, *proc, metrics);
	}
	if(m_promreap_v2_emitter != nullptr)
	{
		m_promreap_v2_emitter->emit(procinfo, tinfo, *proc, metrics);
	}
	// The custom metrics above are written even with process metrics off; only the remaining
	// figures depend on the setting.
	if(!process_metrics)
	{
		return;
	}

	// If any of the three emitters exists, the Prometheus counts are left as they stand.
	if(m_app_check_emitter == nullptr && m_promreap_emitter == nullptr &&
	   m_promreap_v2_emitter == nullptr)
	{
		resources->set_prometheus_sent(0);
		resources->set_prometheus_total(0);
	}
	if(procinfo.m_cpuload >= 0)
	{
		// Capped at 100 percent per CPU and sent in hundredths of a percent: 450 on 4 CPUs becomes
		// 400 and goes out as 40000. A negative load is sent as 0, since converting it to unsigned
		// would be undefined.
		procinfo.m_cpuload = std::min(procinfo.m_cpuload, 100.0 * m_num_cpus);
		resources->set_cpu_pct(static_cast<uint32_t>(procinfo.m_cpuload * 100));
	}
	else
	{
		resources->set_cpu_pct(0);
	}
	if(!c_procfs_scan_thread.get_value())
	{
		resources->set_resident_memory_usage_kb(procinfo.m_vmrss_kb);
		resources->set_virtual_memory_usage_kb(procinfo.m_vmsize_kb);
		resources->set_swap_memory_usage_kb(procinfo.m_vmswap_kb);
		resources->set_major_pagefaults(procinfo.m_pfmajor);
		resources->set_minor_pagefaults(procinfo.m_pfminor);
	}
	else
	{
		proc_metrics::mem_metrics mem;
		// If the parser has no figures for the pid, the memory fields stay unset instead of being
		// reported as zero.
		if(m_procfs_parser.get_process_mem_metrics(static_cast<int32_t>(tinfo.m_pid), &mem))
		{
			resources->set_resident_memory_usage_kb(mem.m_vm_rss_kb);
			resources->set_virtual_memory_usage_kb(mem.m_vm_size_kb);
			resources->set_swap_memory_usage_kb(mem.m_vm_swap_kb);
			resources->set_major_pagefaults(mem.m_major_faults);
			resources->set_minor_pagefaults(mem.m_minor_faults);
		}
	}
	resources->set_threads_count(procinfo.m_threads_count);

	// A program with no counted activity gets no time counters, transaction delays or transaction
	// counters.
	if(tot.m_count != 0)
	{
		procinfo.m_proc_metrics.to_protobuf(proc->mutable_tcounters(), m_sampling_ratio);
		if(m_nodriver)
		{
			// Must follow to_protobuf, which fills the counters. Only the file times are removed;
			// the other file figures stay.
			tavrixproto::counter_time_bytes *io_file =
			    proc->mutable_tcounters()->mutable_io_file();
			io_file->clear_time_ns_in();
			io_file->clear_time_ns_out();
			io_file->clear_time_ns_other();
		}
		// -1 marks an absent delay and would turn into a huge number in the unsigned cast. Present
		// delays are scaled up by the sampling ratio: 2000 ns at ratio 4 is sent as 8000.
		if(procinfo.m_transaction_delays.m_local_processing_ns != -1)
		{
			proc->set_transaction_processing_delay(
			    static_cast<uint64_t>(
			        procinfo.m_transaction_delays.m_local_processing_ns) *
			    m_sampling_ratio);
			proc->set_next_tiers_delay(procinfo.m_transaction_delays.m_client_total_ns *
			                           m_sampling_ratio);
		}
		if(!m_nodriver)
		{
			procinfo.m_transaction_counters.to_protobuf(
			    proc->mutable_transaction_counters(),
			    proc->mutable_max_transaction_counters(), m_sampling_ratio);
		}
	}
	// The zero is stored back into procinfo and keeps the unsigned conversion below defined.
	// Scores are sent times 100, so 42.5 becomes 4250.
	if(procinfo.m_capacity_score < 0)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Capacity score indicates server(s) are floating across CPUs.");
		procinfo.m_capacity_score = 0;
	}
	resources->set_capacity_score(static_cast<uint32_t>(procinfo.m_capacity_score * 100));
	if(procinfo.m_stolen_capacity_score < 0)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Stolen capacity score indicates server(s) are floating across CPUs.");
		procinfo.m_stolen_capacity_score = 0;
	}
	resources->set_stolen_capacity_score(
	    static_cast<uint32_t>(procinfo.m_stolen_capacity_score * 100));
	if(!m_nodriver)
	{
		resources->set_connection_queue_usage_pct(procinfo.m_connection_queue_usage_pct);
		resources->set_fd_usage_pct(procinfo.m_fd_usage_pct);
		resources->set_fd_count(procinfo.m_fd_count);
	}
	procinfo.m_syscall_errors.to_protobuf(proc->mutable_syscall_errors(), m_sampling_ratio);
	proc->set_start_count(procinfo.m_start_count);
	proc->set_count_processes(static_cast<uint64_t>(procinfo.m_proc_count));
	resources->set_syscall_count(tot.m_count);
}
