/*
 * Builds the metrics analyzer, wires its components together, starts them when the capture opens
 * and takes them down again. Both full constructors follow the same path: make_interval_records
 * first, then the parts they need themselves, then make_components, which hands the parts
 * references to the analyzer's members and callbacks into it. What depends on the machine (procfs
 * parser, scheduler analyzer, scores, delays, the live connection table) waits for
 * on_capture_start, so the callbacks check for a missing calculator. The destructor then releases
 * parts in an order that lets users go before what they point to. The remaining methods are small
 * operations that mostly forward to one component.
 */
#include "analyzer/trovi_analyzer.h"

#include "analyzer/analyzer_parsers.h"
#include "analyzer/delays.h"
#include "analyzer/sched_analyzer.h"
#include "capture/morv_capture.h"
#include "commands/executed_command_lines.h"
#include "config/type_config.h"
#include "connection_table/analyzer_connection_table.h"
#include "connections/trovi_connection_manager.h"
#include "container_events/user_event_sources.h"
#include "containers/container_emission.h"
#include "containers/container_start_count.h"
#include "containers/custom_container.h"
#include "discovery/promreap_manager.h"
#include "discovery/scrape_mgr.h"
#include "event_source/trovi_event_source.h"
#include "fd_listener/trovi_analyzer_fd_listener.h"
#include "features/feature_base.h"
#include "features/feature_manager.h"
#include "grivet/trovi_grivet.h"
#include "helper_polls/helper_polls.h"
#include "host_sample/host_sample_writer.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "internal_metrics/internal_metrics.h"
#include "jmx/jmx_proxy.h"
#include "jmx/jmx_state.h"
#include "logging/log_sink.h"
#include "mesos/mesos.h"
#include "mounted_fs/mounted_fs_usage.h"
#include "orchestrators/k8s_state_export.h"
#include "orchestrators/legacy_k8s_client.h"
#include "orchestrators/mesos_integration.h"
#include "orchestrators/swarm_poll.h"
#include "parser/trovi_parser.h"
#include "platform/agent_platform.h"
#include "process_emitter/app_checks_proxy_interface.h"
#include "process_emitter/custom_metric_targets.h"
#include "procfs/proc_stat_figures.h"
#include "program_aggregation/program_aggregation.h"
#include "promreap.h"
#include "records/analyzer_thread.h"
#include "records/host_interval_records.h"
#include "records/sample_handover.h"
#include "records/trovi_delays_info.h"
#include "rules/stress_tool_matcher.h"
#include "sampling/agent_cpu_figures.h"
#include "sampling/sampling_ratio_control.h"
#include "security/audit_tap.h"
#include "security/audit_tap_state.h"
#include "security/baseline_schedule.h"
#include "security/baseliner.h"
#include "security/secure_audit.h"
#include "security/secure_netsec.h"
#include "security/security_config.h"
#include "security/security_counter_sink.h"
#include "security/security_emission.h"
#include "settings/analyzer_core_settings.h"
#include "settings/config.h"
#include "settings/env_hash_config.h"
#include "statsd/statsite_link.h"
#include "tavrix.pb.h"
#include "threads/trovi_thread_manager.h"
#include "timing/flush_log_pacing.h"
#include "transactions/trovi_transaction_table.h"
#include "trovi_exception.h"

namespace
{
log_sink s_log(__FILE__, "");
} // namespace

// The agent's tags, comma-separated "key:value" pairs; readers look the
// unit up by its key.
static type_config<std::string> c_tags("", "Set of key-value tags assigned to this agent", "tags",
                                       "", "");

// The value is in nanoseconds, so the default is one second; set_env_hash_ttl subtracts it from a
// time to live it has converted to nanoseconds. This setting is held through a pointer, hence the
// -> at its readers.
const type_config_ptr<uint64_t> c_flush_interval =
    type_config_builder<uint64_t>(
        1000000000ULL,
        "Change the interval afterwhich trovi will send a flush event. Not guaranteed to work.",
        "flush_interval", "", "")
        .hidden()
        .build();
// on_capture_start reads this once, before the live snaplen is set up, and starts dropping mode
// with ratio 1 when it is true.
type_config<bool> c_autodrop_enabled(true,
                                     "Set to false to disable dropping events in response to load",
                                     "autodrop", "enabled", "");
type_config<uint32_t> c_top_files_per_program(0, "Number of files to report per program",
                                              "top_files", "per_program", "");
type_config<uint32_t> c_top_files_per_container(0, "Number of files to report per container",
                                                "top_files", "per_container", "");
type_config<uint32_t> c_top_file_devices_per_program(0,
                                                     "Number of file devices to report per program",
                                                     "top_file_devices", "per_program", "");
type_config<uint64_t> c_baseliner_report_interval(900000000000ULL, "pelvo baseline emit interval",
                                                  "pelvobaseline", "report_interval", "");

namespace
{
// Given in milliseconds, but on_capture_start hands the procfs parser whole seconds by integer
// division, so only multiples of 1000 take effect exactly. The same holds for the memory interval
// below.
type_config<uint32_t>
    c_cpu_scan_interval_ms(1000, "default interval between procfs scans for cpu data, in ms",
                           "procfs_scanner", "cpu_scan_interval_ms", "");
type_config<uint32_t>
    c_mem_scan_interval_ms(1000, "default interval between procfs scans for memory data, in ms",
                           "procfs_scanner", "mem_scan_interval_ms", "");

// The full monitor feature: no dependencies, no start-up step of its own.
class monitor_feature : public feature_base
{
public:
	monitor_feature()
	    : feature_base(FULL_MONITOR, &tavrixproto::feature_status::set_full_monitor_enabled, {})
	{
	}
};
// Built during static initialisation. Nothing else here refers to it, so its whole effect is what
// the feature_base constructor does with the feature's name and status setter.
monitor_feature s_monitor_feature;

// Real time rather than monotonic time, so it can jump when the system clock is set.
uint64_t wall_clock_ns()
{
	return tvagent::get_agent_platform()->realtime_ns();
}
} // namespace

// The body's order matters. The collaborators are stored first because the parts made below are
// handed them, the baseliner is made before the sampling control and the fd listener that receive
// its raw pointer, and make_components comes near the end because it dereferences several of these
// members.
trovi_analyzer::trovi_analyzer(
    trovi *inspector, std::shared_ptr<infrastructure_state> &infrastructure_state,
    const std::string &root_dir, const std::shared_ptr<internal_metrics> &internal_metrics,
    audit_tap_handler &tap_handler, std::shared_ptr<secure_audit> &sec_audit,
    secure_profiling_handler &sec_profiling_handler, std::shared_ptr<secure_netsec> &sec_netsec,
    flush_queue *flush_queue, std::function<bool()> force_sampling_ratio_one,
    trovi_event_source &event_source, const std::shared_ptr<metric_limits> &the_metric_limits,
    const std::shared_ptr<label_limits> &the_label_limits, const std::shared_ptr<k8s_limits> &,
    std::shared_ptr<app_checks_proxy_interface> app_checks_proxy, std::shared_ptr<promreap> prom,
    const aws_metadata_refresher *aws_refresher, std::shared_ptr<promreap_manager> prom_manager)
    : analyzer_collaborators(inspector), m_configuration(new trovi_configuration()),
      m_metrics(new tavrixproto::metrics()), m_root_dir(root_dir),
      m_statsite(std::make_unique<statsite_link>(inspector))
{
	// No member's initialiser reads these: each is set before its first reader.
	m_event_source = &event_source;
	m_flush_queue = flush_queue;
	m_audit_tap_handler = &tap_handler;
	m_aws_metadata_refresher = aws_refresher;
	m_infrastructure_state = infrastructure_state;
	m_internal_metrics = internal_metrics;
	m_secure_audit = sec_audit;
	m_secure_netsec = sec_netsec;
	m_metric_limits = the_metric_limits;
	m_label_limits = the_label_limits;
	m_app_checks_proxy = std::move(app_checks_proxy);
	m_promreap = std::move(prom);
	m_promreap_manager = std::move(prom_manager);
	// Must precede load_settings on the next line, since this call creates m_flush_pacing, and
	// also make_components, which dereferences m_host_records.
	make_interval_records();
	m_flush_pacing->load_settings();
	m_consumer_ready.store(false, std::memory_order_seq_cst);

	m_trans_table.reset(new trovi_transaction_table(this));
	m_parser.reset(new trovi_analyzer_parsers(this));
	m_baseliner.reset(new trovi_baseliner(*this, inspector));
	// Takes the baseliner as a raw pointer, so m_baseliner has to be filled before this line and
	// must not be replaced afterwards without making the control anew.
	m_sampling_control = std::make_unique<sampling_ratio_control>(
	    m_inspector, m_event_source, m_baseliner.get(), std::move(force_sampling_ratio_one));
	m_security_counters =
	    std::make_unique<security_counter_sink>(m_internal_metrics, &sec_profiling_handler);
	m_commands = std::make_unique<executed_command_lines>(m_internal_metrics);
	m_proc_stats = std::make_unique<proc_stat_figures>();

	// Both Prometheus collaborators are optional, and so is the manager's scrape manager. They
	// receive a plain pointer; the analyzer's own shared_ptr is what keeps the state alive on this
	// side.
	if(m_promreap != nullptr)
	{
		m_promreap->set_infra_state(m_infrastructure_state.get());
	}
	if(m_promreap_manager != nullptr && m_promreap_manager->m_scrape_mgr != nullptr)
	{
		m_promreap_manager->m_scrape_mgr->set_infra_state(m_infrastructure_state.get());
	}

	// Made here but not yet active: the inspector's parser learns of it only in on_capture_start,
	// once the listener has a connection manager.
	m_fd_listener.reset(new trovi_analyzer_fd_listener(m_inspector, this, m_baseliner.get()));

	if(container_start_count::c_enable_container_start_count.get_value())
	{
		// The machine id is fetched through a callback, so it is read from the configuration when
		// the counter asks for it and not fixed at construction.
		m_container_start_count.reset(new container_start_count(
		    [this]() { return m_configuration->get_machine_id(); }));
		if(m_inspector != nullptr)
		{
			m_inspector->m_container_manager.subscribe_on_new_container(
			    [this](const trovi_container_info &container, trovi_threadinfo *thread)
			    { m_container_start_count->on_new_container(container, thread); });
		}
	}

	grivet_scripts::add_grivet_dirs(m_root_dir);
	// The argument is the number of possible CPUs, not those online, and it sizes the tracepoint
	// history. The short constructor passes 0 because it has no such history to keep.
	make_components(trovi::num_possible_cpus());
	// Needs the swarm_poll that make_components has just created. The short constructor skips this
	// step.
	m_orchestrators.m_swarm_poll->make_swarm_state();
}

// Delegates with default settings and the default CPU count of 1.
trovi_analyzer::trovi_analyzer(trovi *inspector) : trovi_analyzer(inspector, trovi_configuration())
{
}

// Members are initialised in the order the class declares them, whatever the order written here:
// m_configuration comes before m_connections, which dereferences it. The connection table is made
// at once, without an event source, so lookups work with no capture start. m_metrics stays null,
// and neither m_parser nor m_fd_listener is made.
trovi_analyzer::trovi_analyzer(trovi *inspector, const trovi_configuration &configuration,
                               uint32_t num_cpus)
    : analyzer_collaborators(inspector), m_trans_table(new trovi_transaction_table(this)),
      m_configuration(new trovi_configuration(configuration)),
      m_baseliner(new trovi_baseliner(*this, inspector)), m_num_cpus(num_cpus),
      m_connections(
          new analyzer_connection_table(inspector, *m_configuration, nullptr, false, false)),
      m_statsite(std::make_unique<statsite_link>(inspector))
{
	make_interval_records();
	m_sampling_control = std::make_unique<sampling_ratio_control>(
	    m_inspector, m_event_source, m_baseliner.get(), std::function<bool()>());
	m_security_counters = std::make_unique<security_counter_sink>(m_internal_metrics);
	m_commands = std::make_unique<executed_command_lines>(m_internal_metrics);
	m_proc_stats = std::make_unique<proc_stat_figures>();
	grivet_scripts::add_grivet_dirs(m_root_dir);
	make_components(0);
}

// Creates the records that other parts take by reference or use straight away, so both
// constructors call it before anything else they build in their bodies.
void trovi_analyzer::make_interval_records()
{
	m_env_hash_config = std::make_unique<env_hash_config>();
	m_host_records = std::make_unique<host_interval_records>();
	m_flush_pacing = std::make_unique<flush_log_pacing>();
}

// Order is part of the contract. Members that are dereferenced while the links are built must
// already exist: m_statsite, m_commands and m_host_records come from the constructors, while
// m_cpu_figures, m_sample_handover and the Kubernetes export are made here ahead of their users. A
// unique_ptr cannot be copied, so the links refer to the member itself; that is how a part made
// now can reach the procfs parser that on_capture_start creates later.
void trovi_analyzer::make_components(size_t possible_cpus)
{
	m_cpu_figures = std::make_unique<agent_cpu_figures>(
	    agent_cpu_figures_links{m_inspector, m_machine_info, m_proc_stats, m_procfs_parser},
	    possible_cpus);
	m_audit_tap_state = std::make_unique<audit_tap_state>();
	m_baseline_schedule =
	    std::make_unique<baseline_schedule>(m_baseliner, m_sampling_ratio, m_internal_metrics);
	m_jmx = std::make_unique<jmx_state>();
	m_fs_usage = std::make_unique<mounted_fs_usage>(m_inspector, m_procfs_parser);
	// The two callbacks look up their target when called, which is why this part can be made
	// before m_mesos_integration exists.
	m_metric_targets = std::make_unique<custom_metric_targets>(custom_metric_targets::links{
	    m_inspector, *m_configuration, m_app_checks_proxy, m_promreap, m_promreap_manager,
	    [this]() -> const mesos * { return m_orchestrators.m_mesos_integration->get_mesos(); },
	    [this]() { return infra_iface(); }});
	m_container_emission = std::make_unique<container_emission>(container_emission::links{
	    m_inspector, m_containers, m_metrics, m_sampling_ratio, m_prev_flush_time_ns,
	    m_configuration, m_infrastructure_state, m_label_limits, m_procfs_parser,
	    m_statsite->statsd_emitter(), m_statsite, m_commands, m_fs_usage,
	    [this](analyzer_container_state &state)
	    {
		    // The delay calculator is made at capture start. Until then the callback returns false
		    // and leaves the container's delays untouched, so the caller can tell that nothing was
		    // computed.
		    if(m_delay_calculator == nullptr)
		    {
			    return false;
		    }
		    m_delay_calculator->compute_host_container_delays(
		        &state.m_transaction_counters, &state.m_client_tr_lists,
		        &state.m_server_tr_lists, &state.m_transaction_delays);
		    return true;
	    },
	    [this](const progtable_by_container_t &progtable_by_container) {
		    // Container emission and program aggregation need each other. The aggregation is given
		    // the emission as a link, while the emission reaches the aggregation through this
		    // callback, which must not run before the end of make_components.
		    m_program_aggregation->update_percentile_data_serialization(
		        progtable_by_container);
	    },
	    [this](analyzer_emitter::flush_flags flags, const std::vector<std::string> &emitted)
	    { m_orchestrators.m_k8s_export->gather_k8s_infrastructure_state(flags, emitted); }});
	m_orchestrators.m_swarm_poll.reset(new swarm_poll(m_root_dir, m_metrics));
	m_orchestrators.m_mesos_integration.reset(new mesos_integration(
	    m_inspector, *m_configuration, m_internal_metrics, m_prev_flush_time_ns,
	    [this](int64_t &tid) { return m_program_aggregation->get_main_thread_info(tid); }));
	m_orchestrators.m_k8s_export.reset(new k8s_state_export(
	    m_infrastructure_state, *m_configuration, m_metrics, m_prev_flush_time_ns));
	// Asks the export made just above whether the new Kubernetes path is in use; the answer is
	// taken once, at construction.
	m_orchestrators.m_legacy_k8s.reset(
	    new legacy_k8s_client(m_infrastructure_state, *m_configuration, m_metrics,
	                          m_orchestrators.m_k8s_export->use_new_k8s()));
	m_orchestrators.m_user_events.reset(new user_event_sources(
	    m_inspector, *m_configuration, m_infrastructure_state, m_metrics, m_root_dir,
	    [this] { return m_orchestrators.m_legacy_k8s->client(); }));
	m_security_emission = std::make_unique<security_emission>(security_emission_links{
	    m_secure_audit, m_secure_netsec, m_infrastructure_state, m_internal_metrics,
	    m_consumer_ready, m_commands->m_executed_commands, m_baseline_schedule});
	// Takes its CPU load figures from m_cpu_figures, so that component must be made first; the
	// host sample below in turn reads the handover's last flush duration.
	m_sample_handover = std::make_unique<sample_handover>(sample_handover_links{
	    m_inspector, m_metrics, m_consumer_ready, m_flush_queue, m_prev_flush_time_ns,
	    m_sampling_ratio, m_cpu_figures->my_cpuload(), m_cpu_figures->prev_flush_cpu_pct()});
	m_helper_polls = std::make_unique<helper_polls>(
	    helper_polls_links{m_inspector, m_orchestrators.m_swarm_poll, m_promreap,
	                       m_promreap_manager, m_statsite, m_fs_usage, m_prev_flush_time_ns});
	const host_sample_links host_links{m_inspector,
	                                   m_metrics,
	                                   m_configuration,
	                                   m_machine_info,
	                                   m_aws_metadata_refresher,
	                                   m_container_start_count,
	                                   m_orchestrators.m_k8s_export,
	                                   m_prev_flush_time_ns,
	                                   m_sampling_ratio,
	                                   m_proc_stats,
	                                   m_procfs_parser,
	                                   m_host_metrics,
	                                   m_fs_usage,
	                                   m_fd_listener,
	                                   m_statsite->statsd_emitter(),
	                                   m_jmx,
	                                   m_metric_targets,
	                                   m_app_checks_proxy,
	                                   m_promreap,
	                                   m_promreap_manager,
	                                   m_grivet_scripts,
	                                   m_orchestrators.m_user_events,
	                                   *m_host_records,
	                                   m_cpu_figures->my_cpuload(),
	                                   m_cpu_figures->prev_flush_cpu_pct(),
	                                   m_sample_handover->m_prev_flush_duration_ns,
	                                   m_internal_metrics,
	                                   m_infrastructure_state,
	                                   m_terminate};
	// The links dereference m_statsite, m_host_records, m_cpu_figures and m_sample_handover, so
	// this has to stay below the lines that create the last two.
	m_host_sample = std::make_unique<host_sample_writer>(host_links);
	// Made last because it links most of the parts above, among them the metric targets, the
	// container emission and the orchestrator components.
	m_program_aggregation = std::make_unique<program_aggregation>(program_aggregation_links{
	    m_inspector,
	    m_event_source,
	    m_metrics,
	    m_configuration,
	    m_infrastructure_state,
	    m_internal_metrics,
	    m_metric_limits,
	    m_app_checks_proxy,
	    m_promreap,
	    m_promreap_manager,
	    m_audit_tap_state,
	    m_machine_info,
	    m_num_cpus,
	    m_prev_flush_time_ns,
	    m_next_flush_time_ns,
	    m_sampling_ratio,
	    m_procfs_parser,
	    m_proc_stats,
	    m_fd_listener,
	    m_connections,
	    m_env_hash_config,
	    m_jmx,
	    m_fs_usage,
	    m_metric_targets,
	    m_container_emission,
	    m_orchestrators.m_mesos_integration,
	    m_orchestrators.m_k8s_export,
	    m_containers,
	    m_host_metrics,
	    *m_host_records,
	    [this]() { return infra_iface(); },
	    [this](thread_analyzer_info *program, analyzer_container_state *container,
	           trovi_delays_info *delays)
	    {
		    if(m_delay_calculator)
		    {
			    // The host's transaction lists are passed in every case. A program outside a
			    // container has a null container, and then both container lists are passed as
			    // null.
			    m_delay_calculator->compute_program_delays(
			        &m_host_records->m_client_tr_lists,
			        &m_host_records->m_server_tr_lists,
			        container != nullptr ? &container->m_client_tr_lists : nullptr,
			        container != nullptr ? &container->m_server_tr_lists : nullptr,
			        program, delays);
		    }
	    },
	    [this](thread_analyzer_info *program, trovi_delays_info *delays,
	           uint32_t num_server_threads, std::pair<float, float> &score)
	    {
		    // Without a score calculator, which is made at capture start, the result is false and
		    // score keeps the value the caller put in it.
		    if(!m_score_calculator)
		    {
			    return false;
		    }
		    score = m_score_calculator->get_process_capacity_score(program, delays,
		                                                           num_server_threads);
		    return true;
	    }});
	// The intake is a by-value member, initialised before the constructor body ran and so before
	// these components existed. Its steps are therefore worked out again now that they do.
	m_intake.update_intake_steps();
}

// The sampling control asks the agent's CPU figures through the core.
uint32_t trovi_analyzer::get_num_cpus()
{
	return m_cpu_figures->get_num_cpus();
}

std::vector<int64_t> trovi_analyzer::get_n_tracepoint_diff()
{
	return m_cpu_figures->get_n_tracepoint_diff();
}

// The body releases parts explicitly because the reverse of declaration order would not suit them.
// Members not named here, such as the sampling control and the security counter sink, are
// destroyed after the body, so their destructors must not use anything released in it.
trovi_analyzer::~trovi_analyzer()
{
	// The score calculator was given the scheduler analyzer's raw pointer, so it goes first.
	m_score_calculator.reset();
	m_procfs_parser.reset();
	m_sched_analyzer2.reset();
	m_delay_calculator.reset();
	if(m_inspector != nullptr && m_inspector->get_parser() != nullptr)
	{
		// The inspector can outlive the analyzer, so its parser must drop the listener before the
		// next step deletes it.
		m_inspector->get_parser()->set_fd_listener(nullptr);
	}
	m_fd_listener.reset();
	// Released after the listener that uses its connection manager and before the configuration it
	// was built with.
	m_connections.reset();
	m_trans_table.reset();
	m_configuration.reset();
	m_parser.reset();
	for(trovi_grivet *grivet : m_grivet_scripts.m_grivets)
	{
		// The script list holds raw pointers owned by the analyzer. The list is cleared afterwards
		// so that no deleted pointer is left in it when m_grivet_scripts is itself destroyed.
		delete grivet;
	}
	m_grivet_scripts.m_grivets.clear();
	// The baseliner may hold raw pointers to the security counter sink, set by
	// enable_secure_profiling. Releasing it here means it is gone before the sink.
	m_baseliner.reset();
	// A plain owning pointer. It is null after the short constructor, where delete does nothing.
	delete m_metrics;
}

// The CPU count comes from the machine info when there is one and its count is not UINT32_MAX;
// otherwise m_num_cpus is used. With a null inspector and the default settings the record is made
// for 1 CPU. The analyzer keeps no pointer to the new record.
thread_analyzer_info *trovi_analyzer::build_threadinfo(trovi *inspector)
{
	const morv_machine_info *machine =
	    inspector != nullptr ? inspector->get_machine_info() : nullptr;
	const uint32_t num_cpus =
	    machine != nullptr && machine->num_cpus != UINT32_MAX ? machine->num_cpus : m_num_cpus;
	auto *thread =
	    new thread_analyzer_info(inspector, this, m_audit_tap_state->tap(), num_cpus);
	thread->init();
	return thread;
}

// Runs its work at most once. Past the early returns it relies on the parser, fd listener and
// event source that only the creator's constructor provides. Later steps use earlier ones: the
// scores need the scheduler analyzer, and the listener and security parts need the connection
// manager.
void trovi_analyzer::on_capture_start()
{
	if(m_initialized)
	{
		return;
	}
	// Set before any step that can throw, so a call after a failed start returns at once instead
	// of running the steps again.
	m_initialized = true;
	if(m_procfs_parser != nullptr)
	{
		return;
	}

	if(c_autodrop_enabled.get_value())
	{
		m_inspector->start_dropping_mode(1);
	}
	// A non-zero result means failure. The error text is read from the capture handle, logged, and
	// thrown so that the capture does not go on.
	if(m_inspector->is_live() && m_inspector->dynamic_snaplen(true) != 0)
	{
		const std::string error = morv_getlasterr(m_inspector->m_capture);
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "analyzer: %s", error.c_str());
		throw trovi_exception(error);
	}

	m_machine_info = m_inspector->get_machine_info();
	if(m_machine_info == nullptr)
	{
		const char *text = "analyzer: machine info missing, analyzer can't start";
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "%s", text);
		throw trovi_exception(text);
	}
	const uint32_t num_cpus = m_machine_info->num_cpus;

	// The configured CPU threshold is per CPU and is scaled to the whole machine: a setting of 10
	// on 4 CPUs gives 40. The tracepoint threshold below is used as it stands. All four values are
	// copied here, so the filters do not follow later changes to the configuration.
	m_sampling_control->m_cpu_usage_filter.threshold =
	    m_configuration->get_cpu_max_sr_threshold().first * num_cpus;
	m_sampling_control->m_cpu_usage_filter.limit =
	    m_configuration->get_cpu_max_sr_threshold().second;
	m_sampling_control->m_driver_overhead_filter.threshold =
	    m_configuration->get_tracepoint_hits_threshold().first;
	m_sampling_control->m_driver_overhead_filter.limit =
	    m_configuration->get_tracepoint_hits_threshold().second;

	// Memory is converted from bytes to KiB: 8 GiB, 8589934592 bytes, becomes 8388608. The scan
	// intervals become whole seconds, rounded down: 1000 ms gives 1, 1500 ms also gives 1, and 999
	// ms gives 0.
	m_procfs_parser.reset(new trovi_procfs_parser(
	    num_cpus, static_cast<int64_t>(m_machine_info->memory_size_bytes >> 10),
	    !m_inspector->is_capture(), c_cpu_scan_interval_ms.get_value() / 1000,
	    c_mem_scan_interval_ms.get_value() / 1000));
	m_fs_usage->make_reader(*m_configuration);

	m_sched_analyzer2.reset(new trovi_sched_analyzer2(*this, m_inspector, num_cpus));
	m_score_calculator.reset(new trovi_scores(*this, m_inspector, m_sched_analyzer2.get()));
	m_delay_calculator.reset(new trovi_delays(num_cpus));

	// Whether an audit tap exists is passed as a plain bool, so the table learns it at this
	// moment. This also replaces any earlier table, and pointers to the old one or its connection
	// manager would dangle.
	m_connections.reset(new analyzer_connection_table(
	    m_inspector, *m_configuration, m_event_source, m_audit_tap_state->tap() != nullptr,
	    m_audit_tap_state->pending_connections()));
	trovi_connection_manager *ipv4_connections = m_connections->get_connection_manager();
	// The parser reports I/O, connections and files to the analyzer from now on.
	m_fd_listener->set_ipv4_connection_manager(ipv4_connections);
	// From here events can reach the listener, so its connection manager is set on the line
	// before.
	m_inspector->get_parser()->set_fd_listener(m_fd_listener.get());
	if(m_secure_audit != nullptr)
	{
		m_secure_audit->init(ipv4_connections, m_fd_listener.get(), m_configuration.get());
	}
	if(m_secure_netsec != nullptr)
	{
		m_secure_netsec->init(ipv4_connections);
	}

	// The parser was built in the constructor, before there was a scheduler analyzer, and so gets
	// it now.
	m_parser->set_sched_analyzer2(m_sched_analyzer2.get());
	m_sched_analyzer2->on_capture_start();
	m_grivet_scripts.grivets_on_capture_start();

	if(feature_manager::instance().get_enabled(BASELINER))
	{
		m_baseline_schedule->start_baseliner();
	}

	// One user is enough to start the infrastructure state: security, the new Kubernetes path or
	// Prometheus scraping. With none of them it is left uninitialised and no subscription is made.
	if(libvanalyzer::security_config::instance().get_enabled() ||
	   m_orchestrators.m_k8s_export->use_new_k8s() ||
	   m_metric_targets->m_prom_conf.get_enabled())
	{
		start_infrastructure_state();
	}
}

// Initialises the state, then registers the annotation names that Prometheus, group percentiles
// and the container filter look for, and subscribes last, so that the filters are in place before
// Kubernetes data arrives. Group percentiles and the container filter may be missing from the
// configuration, which counts as disabled.
void trovi_analyzer::start_infrastructure_state()
{
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "initializing infrastructure state");
	m_infrastructure_state->init(m_configuration->get_machine_id(),
	                             m_orchestrators.m_k8s_export->get_host_tags_with_cluster());
	auto add_filter = [this](const std::string &name)
	{ m_infrastructure_state->add_annotation_filter(name); };
	if(m_metric_targets->m_prom_conf.get_enabled())
	{
		m_metric_targets->m_prom_conf.register_annotations(add_filter);
	}
	auto group_pctl = m_configuration->get_group_pctl_conf();
	if(group_pctl != nullptr && group_pctl->get_enabled())
	{
		group_pctl->register_annotations(add_filter);
	}
	auto container_filter = m_configuration->get_container_filter();
	if(container_filter != nullptr && container_filter->get_enabled())
	{
		container_filter->register_annotations(add_filter);
	}
	// Subscribing takes both the feature and a known API server address. Otherwise the state stays
	// initialised but unsubscribed, and Kubernetes user events are not subscribed to either.
	if(feature_manager::instance().get_enabled(CORVELL) &&
	   !m_infrastructure_state->get_k8s_url().empty())
	{
		m_infrastructure_state->subscribe_to_k8s();
		// The subscription can change which steps the event intake has to run, so they are worked
		// out again.
		m_intake.update_intake_steps();
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "infrastructure state is now subscribed to k8s API server");
		if(m_configuration->get_go_k8s_user_events())
		{
			m_orchestrators.m_user_events->subscribe_k8s_user_event_handler();
		}
	}
}

// Null when no infrastructure state was handed over or set; callers have to check.
infrastructure_state_iface *trovi_analyzer::infra_iface() const
{
	return m_infrastructure_state.get();
}

void trovi_analyzer::set_infra_state(infrastructure_state *state)
{
	// Not owned: the caller keeps the state alive.
	m_infrastructure_state =
	    std::shared_ptr<infrastructure_state>(state, [](infrastructure_state *) {});
	// Keeps the intake's steps in line with the new state, which may be null.
	m_intake.update_intake_steps();
}

// Parts built at capture start copy some settings, for example the sampling thresholds, so a
// change made later would be only partly seen. An open capture therefore makes this throw;
// get_configuration_read_only remains usable.
trovi_configuration *trovi_analyzer::get_configuration()
{
	if(m_inspector != nullptr && m_inspector->m_capture != nullptr)
	{
		const char *text =
		    "Attempting to get the configuration while the inspector is capturing";
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "%s", text);
		throw trovi_exception(text);
	}
	return m_configuration.get();
}

// Like the other connection calls below, this dereferences m_connections. With the creator's
// constructor the table exists only from on_capture_start on.
uint64_t trovi_analyzer::get_num_dropped_ipv4_connections() const
{
	return m_connections->get_num_dropped_ipv4_connections();
}

void trovi_analyzer::remove_ipv4_connection(const morv_ipv4_tuple &tuple)
{
	m_connections->remove_ipv4_connection(tuple);
}

void trovi_analyzer::release_ipv4_connection(trovi_connection &connection)
{
	m_connections->release_ipv4_connection(connection);
}

uint32_t trovi_analyzer::get_thread_count() const
{
	return m_inspector != nullptr ? m_inspector->m_thread_manager->m_threadtable.size() : 0;
}

// Takes one flush interval off the time to live, stopping at 0 because the unsigned subtraction
// would otherwise wrap to a huge value. With a 10 s interval, 60 s becomes 50 s, while 5 s becomes
// 0.
void trovi_analyzer::set_env_hash_ttl(uint64_t seconds)
{
	const uint64_t ttl_ns = seconds * 1000000000ULL;
	const uint64_t interval_ns = c_flush_interval->get_value();
	// The environment emitter and the audit tap read the time to live there.
	m_env_hash_config->m_env_hash_ttl = ttl_ns < interval_ns ? 0 : ttl_ns - interval_ns;
}

void trovi_analyzer::dump_infrastructure_state_on_next_flush()
{
	m_orchestrators.m_k8s_export->dump_on_next_flush();
}

void trovi_analyzer::rearm_tracer_logging()
{
	m_flush_pacing->rearm_tracer_logging(wall_clock_ns());
}

// Returns true only when it has asked the event source to switch to the no-driver state. The cheap
// checks come first, so the name is matched only if the driver is in use and detection is turned
// on. In no-driver mode the result is false even for a matching name.
bool trovi_analyzer::detect_and_match_stress_tool(const std::string &comm)
{
	if(m_inspector->m_mode == MORV_MODE_NODRIVER ||
	   !m_configuration->get_detect_stress_tools() || !stress_tool_matcher::match(comm))
	{
		return false;
	}
	m_event_source->request_state_change(trovi_handle::STATE_NODRIVER);
	return true;
}

trovi_connection *trovi_analyzer::get_connection(morv_ipv4_tuple &tuple, uint64_t ts)
{
	return m_connections->get_connection(tuple, ts);
}

// Both setters get a raw pointer to the same sink, which the analyzer keeps owning. Until this is
// called, nothing here connects the baseliner to the sink.
void trovi_analyzer::enable_secure_profiling()
{
	m_baseliner->set_data_handler(m_security_counters.get());
	m_baseliner->set_internal_metrics(m_security_counters.get());
}

bool trovi_analyzer::find_java_process_name(int pid, std::string &name) const
{
	return m_jmx->find_java_process_name(pid, name);
}
