#include "internal_metrics/internal_metrics.h"

#include "limits/metric_forwarding_configuration.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "procfs/procfs_parser.h"

#include "tavrix.pb.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace
{
const log_sink s_log_sink(__FILE__, "");

constexpr const char *PROCESS_LOOKUPS = "tvagent.analyzer.n_proc_lookups";
constexpr const char *MAIN_THREAD_LOOKUPS = "tvagent.analyzer.n_main_thread_lookups";
constexpr const char *FLUSH_CPU = "tvagent.analyzer.fp.pct100";
constexpr const char *FLUSH_DURATION = "tvagent.analyzer.fl.ms";
constexpr const char *SAMPLING_RATIO = "tvagent.analyzer.sr";
constexpr const char *COMMAND_LINES = "tvagent.analyzer.n_command_lines";
constexpr const char *CORVELL_READY = "tvagent.subproc.corvell.ready";
constexpr const char *CORVELL_MEMORY = "tvagent.subproc.corvell.memory.kb";
constexpr const char *BASELINER_ENABLED = "tvagent.secure_profiling.baseliner_runtime_enabled";

// Helper process by its subprocess-table name, and its figures' names.
struct subprocess_names
{
	const char *table_name;
	const char *cpu;
	const char *memory;
};
const subprocess_names SUBPROCESSES[] = {
    {"vxagent", "tvagent.subproc.agent.cpu.pct100", "tvagent.subproc.agent.memory.kb"},
    {"vxjagent", "tvagent.subproc.java.cpu.pct100", "tvagent.subproc.java.memory.kb"},
    {"vxchecks", "tvagent.subproc.appcheck.cpu.pct100", "tvagent.subproc.appcheck.memory.kb"},
    {"mountedfs_reader", "tvagent.subproc.mountedfs.reader.cpu.pct100",
     "tvagent.subproc.mountedfs.reader.memory.kb"},
    {"corvell", "tvagent.subproc.corvell.cpu.pct100", "tvagent.subproc.corvell.memory.kb"},
    {"statsite_forwarder", "tvagent.subproc.statsite.forwarder.cpu.pct100",
     "tvagent.subproc.statsite.forwarder.memory.kb"},
};

const std::vector<const char *> SECURE_AUDIT = {
    "tvagent.secure_audit.n_sent_protobufs",
    "tvagent.secure_audit.fl.ms",
    "tvagent.secure_audit.emit.ms",
    "tvagent.secure_audit.executed_commands",
    "tvagent.secure_audit.connections",
    "tvagent.secure_audit.k8s",
    "tvagent.secure_audit.file_accesses",
    "tvagent.secure_audit.executed_commands_drop",
    "tvagent.secure_audit.connections_drop",
    "tvagent.secure_audit.file_accesses_drop",
    "tvagent.secure_audit.k8s_drop",
    "tvagent.secure_audit.connections_no_interactive_drop",
    "tvagent.secure_audit.file_accesses_no_interactive_drop",
    "tvagent.secure_audit.k8s_enrich_errors",
};
const std::vector<const char *> SECURE_PROFILING = {
    "tvagent.secure_profiling.n_sent_protobufs",
    "tvagent.secure_profiling.fl.ms",
    "tvagent.secure_profiling.emit.ms",
};
const std::vector<const char *> SECURE_NETSEC = {
    "tvagent.secure_netsec.n_sent_protobufs",
    "tvagent.secure_netsec.fl.ms",
    "tvagent.secure_netsec.emit.ms",
    "tvagent.secure_netsec.connection_count",
    "tvagent.secure_netsec.connection_dropped_count",
    "tvagent.secure_netsec.communication_invalid",
    "tvagent.secure_netsec.communication_cidr_out",
    "tvagent.secure_netsec.communication_cidr_in",
    "tvagent.secure_netsec.communication_ingress_count",
    "tvagent.secure_netsec.communication_egress_count",
    "tvagent.secure_netsec.resolved_client",
    "tvagent.secure_netsec.resolved_server",
};

// Trace text is built only when some sink will write it: the library logger
// traces by default, and a flush's whole message as text is costly.
bool trace_enabled()
{
	constexpr uint32_t sinks = trovi_logger::OT_STDOUT | trovi_logger::OT_STDERR |
	                           trovi_logger::OT_FILE | trovi_logger::OT_CALLBACK;
	return g_logger.get_severity() >= trovi_logger::SEV_TRACE &&
	       (g_logger.get_log_output_type() & sinks) != 0;
}

template <typename T> bool is_unset(const T &value)
{
	return static_cast<int32_t>(value) == -1;
}
// A double is compared as a double: converting one outside int32's range is undefined.
template <> bool is_unset<double>(const double &value)
{
	return value == -1.0;
}

std::string text_of(int value)
{
	return std::to_string(value);
}
std::string text_of(unsigned long value)
{
	return std::to_string(value);
}
std::string text_of(long value)
{
	return std::to_string(value);
}
std::string text_of(const std::atomic<long> &value)
{
	return std::to_string(value.load());
}
std::string text_of(double value)
{
	char text[64];
	snprintf(text, sizeof(text), "%f", value);
	return text;
}

double as_double(const std::atomic<long> &value)
{
	return static_cast<double>(value.load());
}
template <typename T> double as_double(const T &value)
{
	return static_cast<double>(value);
}

int64_t delta(uint64_t now, uint64_t before)
{
	return now >= before ? static_cast<int64_t>(now - before) : 0;
}

// "CAT_LIVENESS_PROBE" -> "n_liveness_probe".
std::string category_suffix(tavrixproto::command_category category)
{
	std::string name = tavrixproto::command_category_Name(category);
	if(name.compare(0, 4, "CAT_") == 0)
	{
		name.erase(0, 4);
	}
	std::transform(name.begin(), name.end(), name.begin(),
	               [](unsigned char c) { return static_cast<char>(tolower(c)); });
	return "n_" + name;
}
} // namespace

type_config<bool> internal_metrics::c_extra_internal_metrics(
    false, "set to true to send full complement of internal metrics", "extra_internal_metrics", "",
    "");

template <typename T>
tavrixproto::statsd_metric *
internal_metrics::write_metric(tavrixproto::statsd_info *statsd_info, const std::string &name,
                               const std::map<std::string, std::string> &tags,
                               tavrixproto::statsd_metric_type type, const T &value)
{
	if(is_unset(value))
	{
		if(trace_enabled())
		{
			g_logger.log("Internal metric [" + name +
			                 "] not set, value=" + text_of(value),
			             trovi_logger::SEV_TRACE);
		}
		return nullptr;
	}
	tavrixproto::statsd_metric *metric = statsd_info->add_statsd_metrics();
	metric->set_name(name);
	for(const auto &tag : tags)
	{
		tavrixproto::statsd_tag *out = metric->add_tags();
		out->set_key(tag.first);
		out->set_value(tag.second);
	}
	metric->set_type(type);
	metric->set_value(as_double(value));
	if(trace_enabled())
	{
		g_logger.log("Internal metric [" + name + "], value=" + text_of(value),
		             trovi_logger::SEV_TRACE);
	}
	return metric;
}

template tavrixproto::statsd_metric *
internal_metrics::write_metric<int>(tavrixproto::statsd_info *, const std::string &,
                                    const std::map<std::string, std::string> &,
                                    tavrixproto::statsd_metric_type, const int &);
template tavrixproto::statsd_metric *internal_metrics::write_metric<unsigned long>(
    tavrixproto::statsd_info *, const std::string &, const std::map<std::string, std::string> &,
    tavrixproto::statsd_metric_type, const unsigned long &);
template tavrixproto::statsd_metric *
internal_metrics::write_metric<long>(tavrixproto::statsd_info *, const std::string &,
                                     const std::map<std::string, std::string> &,
                                     tavrixproto::statsd_metric_type, const long &);
template tavrixproto::statsd_metric *internal_metrics::write_metric<std::atomic<long>>(
    tavrixproto::statsd_info *, const std::string &, const std::map<std::string, std::string> &,
    tavrixproto::statsd_metric_type, const std::atomic<long> &);
template tavrixproto::statsd_metric *
internal_metrics::write_metric<double>(tavrixproto::statsd_info *, const std::string &,
                                       const std::map<std::string, std::string> &,
                                       tavrixproto::statsd_metric_type, const double &);

internal_metrics::internal_metrics()
{
	struct utsname names = {};
	if(tvagent::get_agent_platform()->uname(&names) != 0)
	{
		s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__, "Could not determine uname");
		return;
	}
	m_uname_tags["host.uname.kernel.name"] = names.sysname;
	m_uname_tags["host.uname.kernel.release"] = names.release;
	m_uname_tags["host.uname.kernel.version"] = names.version;
	m_uname_tags["host.machine"] = names.machine;
}

void internal_metrics::notify(Poco::Message::Priority priority)
{
	switch(priority)
	{
	case Poco::Message::PRIO_ERROR:
		m_n_errors.fetch_add(1);
		break;
	case Poco::Message::PRIO_WARNING:
		m_n_warnings.fetch_add(1);
		break;
	case Poco::Message::PRIO_INFORMATION:
		m_n_infos.fetch_add(1);
		break;
	case Poco::Message::PRIO_DEBUG:
		m_n_debugs.fetch_add(1);
		break;
	default:
		break;
	}
}

void internal_metrics::set_subprocesses(const std::map<std::string, uint64_t> &subprocesses)
{
	Poco::ScopedWriteRWLock lock(m_subprocesses_lock);
	m_subprocesses = subprocesses;
}

int64_t internal_metrics::get_counter(const std::string &name) const
{
	auto it = m_counters.find(name);
	return it == m_counters.end() ? -1 : it->second;
}

void internal_metrics::update_subprocess_metrics(trovi_procfs_parser *procfs_parser)
{
	Poco::ScopedReadRWLock lock(m_subprocesses_lock);
	for(const auto &subprocess : m_subprocesses)
	{
		const uint64_t pid = subprocess.second;
		if(pid == 0)
		{
			s_log_sink.log(Poco::Message::PRIO_WARNING, __LINE__,
			               "watchdog: invalid pid %lu for subprocess %s",
			               static_cast<unsigned long>(pid), subprocess.first.c_str());
			continue;
		}
		// A new sample starts below every reading: the first load is unknown (-1).
		auto sample =
		    m_cpu_samples.emplace(static_cast<int32_t>(pid), trovi_procfs_parser::UNSAMPLED)
		        .first;
		const double load = procfs_parser->get_process_cpu_load_auto(pid, &sample->second);
		const int64_t cpu = std::lround(load * 100);

		int64_t memory_kb = 0;
		proc_metrics::mem_metrics memory;
		if(procfs_parser->get_process_mem_metrics(static_cast<int32_t>(pid), &memory))
		{
			memory_kb = memory.m_vm_rss_kb;
		}
		else
		{
			s_log_sink.log(Poco::Message::PRIO_WARNING, __LINE__,
			               "Could not fetch mem metrics for pid " +
			                   std::to_string(pid) +
			                   " asynchronously, fetching synchronously instead");
			memory_kb = procfs_parser->get_process_rss_bytes(pid) / 1024;
		}
		for(const subprocess_names &names : SUBPROCESSES)
		{
			if(subprocess.first == names.table_name)
			{
				set_counter(names.cpu, cpu);
				set_counter(names.memory, memory_kb);
			}
		}
	}
}

void internal_metrics::emit(tavrixproto::statsd_info *statsd_info, const morv_stats &capture_stats,
                            double flush_cpu_pct, uint64_t sampling_ratio,
                            uint64_t flush_duration_ns, uint64_t threads_looked_up,
                            uint64_t main_threads_looked_up, uint64_t max_buf_used,
                            int64_t analyzer_cpu_pct, bool companion_ready)
{
	set_counter(PROCESS_LOOKUPS, static_cast<int64_t>(threads_looked_up));
	set_counter(MAIN_THREAD_LOOKUPS, static_cast<int64_t>(main_threads_looked_up));
	set_counter(FLUSH_CPU, std::lround(flush_cpu_pct * 100));
	set_counter(SAMPLING_RATIO, static_cast<int64_t>(sampling_ratio));
	m_cpu_percentage = static_cast<double>(analyzer_cpu_pct);
	set_counter(CORVELL_READY, companion_ready ? 1 : 0);
	set_counter(FLUSH_DURATION, static_cast<int64_t>(flush_duration_ns / 1000000));

	if(statsd_info == nullptr)
	{
		s_log_sink.log(Poco::Message::PRIO_WARNING, __LINE__,
		               "Error processing agent internal metrics.");
	}
	else if(c_extra_internal_metrics.get_value())
	{
		write_full(statsd_info, capture_stats, max_buf_used);
	}
	else
	{
		write_some(statsd_info, capture_stats, max_buf_used);
	}
	if(statsd_info == nullptr || !c_extra_internal_metrics.get_value())
	{
		m_n_errors = 0;
		m_n_warnings = 0;
		m_n_infos = 0;
		m_n_debugs = 0;
	}
	m_prev_stats = capture_stats;
	if(statsd_info != nullptr && trace_enabled())
	{
		g_logger.log(statsd_info->DebugString(), trovi_logger::SEV_TRACE);
	}
}

void internal_metrics::write_limits(tavrixproto::statsd_info *out) const
{
	const metric_forwarding_configuration &limits = metric_forwarding_configuration::s_instance;
	write_metric(out, "tvagent.metricCount.limit.appCheck", tavrixproto::STATSD_GAUGE,
	             limits.get_app_checks_limit());
	write_metric(out, "tvagent.metricCount.limit.statsd", tavrixproto::STATSD_GAUGE,
	             limits.get_statsd_limit());
	write_metric(out, "tvagent.metricCount.limit.jmx", tavrixproto::STATSD_GAUGE,
	             limits.get_jmx_limit());
	write_metric(out, "tvagent.metricCount.limit.prometheus", tavrixproto::STATSD_GAUGE,
	             limits.get_prometheus_limit());
}

void internal_metrics::write_counters(tavrixproto::statsd_info *out,
                                      const std::vector<const char *> &names) const
{
	for(const char *name : names)
	{
		write_metric(out, name, tavrixproto::STATSD_GAUGE,
		             static_cast<long>(get_counter(name)));
	}
}

void internal_metrics::write_flag(tavrixproto::statsd_info *out, const char *name) const
{
	write_metric(out, name, tavrixproto::STATSD_GAUGE, get_counter(name) == 1 ? 1 : 0);
}

void internal_metrics::write_capture_deltas(tavrixproto::statsd_info *out, const morv_stats &stats,
                                            bool preemptions) const
{
	write_metric(out, "tvagent.analyzer.n_evts", tavrixproto::STATSD_COUNT,
	             static_cast<long>(delta(stats.n_evts, m_prev_stats.n_evts)));
	write_metric(out, "tvagent.analyzer.n_drops", tavrixproto::STATSD_COUNT,
	             static_cast<long>(delta(stats.n_drops, m_prev_stats.n_drops)));
	write_metric(out, "tvagent.analyzer.n_drops_buffer", tavrixproto::STATSD_COUNT,
	             static_cast<long>(delta(stats.n_drops_buffer, m_prev_stats.n_drops_buffer)));
	if(preemptions)
	{
		write_metric(
		    out, "tvagent.analyzer.n_preemptions", tavrixproto::STATSD_COUNT,
		    static_cast<long>(delta(stats.n_preemptions, m_prev_stats.n_preemptions)));
	}
}

void internal_metrics::write_command_categories(tavrixproto::statsd_info *out) const
{
	for(const auto &category : m_command_categories)
	{
		const long count = static_cast<long>(category.second);
		if(category.first == tavrixproto::CAT_HEALTHCHECK)
		{
			write_metric(out, "tvagent.analyzer.n_container_healthcheck_command_lines",
			             tavrixproto::STATSD_GAUGE, count);
		}
		write_metric(
		    out, "tvagent.analyzer.command_line_cats." + category_suffix(category.first),
		    tavrixproto::STATSD_GAUGE, count);
	}
}

void internal_metrics::write_security(tavrixproto::statsd_info *out) const
{
	if(get_counter(SECURE_AUDIT.front()) != -1)
	{
		write_counters(out, SECURE_AUDIT);
	}
	if(get_counter(SECURE_PROFILING.front()) != -1)
	{
		write_flag(out, BASELINER_ENABLED);
		write_counters(out, SECURE_PROFILING);
	}
	if(get_counter(SECURE_NETSEC.front()) != -1)
	{
		write_counters(out, SECURE_NETSEC);
	}
}

void internal_metrics::write_uname(tavrixproto::statsd_info *out) const
{
	write_metric(out, "host.uname", m_uname_tags, tavrixproto::STATSD_GAUGE, 1);
}

void internal_metrics::write_full(tavrixproto::statsd_info *out, const morv_stats &stats,
                                  uint64_t max_buf_used)
{
	write_limits(out);
	// Taken and zeroed in one step: a line logged meanwhile counts next time.
	const long errors = m_n_errors.exchange(0);
	const long warnings = m_n_warnings.exchange(0);
	const long infos = m_n_infos.exchange(0);
	const long debugs = m_n_debugs.exchange(0);
	write_metric(out, "tvagent.log.err", tavrixproto::STATSD_COUNT, errors);
	write_metric(out, "tvagent.log.warn", tavrixproto::STATSD_COUNT, warnings);
	write_metric(out, "tvagent.log.info", tavrixproto::STATSD_COUNT, infos);
	write_metric(out, "tvagent.log.debug", tavrixproto::STATSD_COUNT, debugs);
	write_metric(out, "tvagent.analyzer.max_trovi_buf_used", tavrixproto::STATSD_GAUGE,
	             static_cast<unsigned long>(max_buf_used));
	write_counters(out, {"tvagent.analyzer.processes", "tvagent.analyzer.threads"});
	write_metric(out, "tvagent.analyzer.threads.dropped", tavrixproto::STATSD_COUNT,
	             static_cast<long>(get_counter("tvagent.analyzer.threads.dropped")));
	write_counters(out, {"tvagent.analyzer.containers", "tvagent.analyzer.javaprocs",
	                     "tvagent.analyzer.appchecks"});
	write_flag(out, "tvagent.analyzer.mesos.autodetect");
	write_flag(out, "tvagent.analyzer.mesos.detected");
	write_counters(out, {FLUSH_CPU, FLUSH_DURATION, SAMPLING_RATIO});
	write_metric(out, "tvagent.analyzer.cpu_percentage", tavrixproto::STATSD_GAUGE,
	             m_cpu_percentage);
	write_capture_deltas(out, stats, true);
	write_counters(out, {PROCESS_LOOKUPS, MAIN_THREAD_LOOKUPS, COMMAND_LINES});
	write_command_categories(out);
	for(const subprocess_names &names : SUBPROCESSES)
	{
		if(std::string(names.table_name) == "statsite_forwarder")
		{
			write_counters(out, {CORVELL_READY});
		}
		write_counters(out, {names.cpu, names.memory});
	}
	write_uname(out);
	write_security(out);
	for(ext_source *source : m_ext_sources)
	{
		source->send_all(out);
	}
}

void internal_metrics::write_some(tavrixproto::statsd_info *out, const morv_stats &stats,
                                  uint64_t max_buf_used)
{
	write_limits(out);
	write_metric(out, "tvagent.analyzer.max_trovi_buf_used", tavrixproto::STATSD_GAUGE,
	             static_cast<unsigned long>(max_buf_used));
	write_counters(out, {FLUSH_DURATION, SAMPLING_RATIO});
	write_capture_deltas(out, stats, false);
	write_counters(out, {MAIN_THREAD_LOOKUPS, COMMAND_LINES});
	write_command_categories(out);
	write_counters(out, {CORVELL_MEMORY, CORVELL_READY});
	write_uname(out);
	write_security(out);
	for(ext_source *source : m_ext_sources)
	{
		source->send_some(out);
	}
}
