// The analyzer's per-container aggregates and their emission: the default
// selection of the containers a sample reports, one container's message,
// the summary of the containers left out, the forwarder's container list
// and the removal of gone containers.
#include "containers/container_emission.h"

#include "commands/executed_command_lines.h"
#include "config/type_config.h"
#include "containers/analyzer_container_state.h"
#include "containers/trovi_container_info.h"
#include "features/feature_manager.h"
#include "infrastructure_state/infrastructure_state.h"
#include "inspector/trovi.h"
#include "limits/label_limits.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "mounted_fs/mounted_fs_usage.h"
#include "posix_queue/posix_queue.h"
#include "procfs/procfs_parser.h"
#include "protocols/trovi_protostate.h"
#include "protocols/trovi_protostate_marker.h"
#include "records/analyzer_thread.h"
#include "records/saturate_u32.h"
#include "rules/proc_filter.h"
#include "settings/analyzer_core_settings.h"
#include "settings/config.h"
#include "statsd/statsd_emitter.h"
#include "statsd/statsite_link.h"
#include "tavrix.pb.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

type_config_const_ptr<uint32_t> c_containers_limit =
    type_config_builder<uint32_t>(200, "The maximum number of containers allowed per sample.",
                                  "containers", "limit", "")
        .max(400)
        .build();
// Substrings looked for in a container's name and image. An empty list lets every container
// through to the container filter.
type_config<std::vector<std::string>> c_containers_include({}, "", "containers", "include", "");
type_config<uint32_t> c_top_file_devices_per_container(0,
                                                       "Number of file devices to report per "
                                                       "container",
                                                       "top_file_devices", "per_container", "");

namespace
{
log_sink s_log(__FILE__, "");

type_config<uint32_t> c_container_labels_max_len(100, "maximum length of container labels",
                                                 "containers", "labels_max_len", "");
type_config<bool> c_container_memory_as_working_set(
    false,
    "For containers, use working set instead of rss memory. This can be useful for capacity "
    "planning since it matches kubectl top.",
    "container_memory_as_working_set", "", "");
type_config_const_ptr<bool> c_send_infra_state_containers =
    type_config_builder<bool>(
        false, "Send all containers from infrastructure_state as local to the current node",
        "send_infra_state_containers", "", "")
        .hidden()
        .freeze()
        .build();
type_config<bool>
    c_container_non_resource_metrics(true, "Emit metrics not related to resources for containers",
                                     "metrics", "container_non_resource_metrics_enabled", "");

// Adds in 64 bits, since a plain uint32_t sum would wrap past 4294967295, and leaves the narrowing
// to saturate_u32(). A negative value counts as 0: a sum of 500 and a value of -1 give 500, so a
// limit that is not set does not lower a total.
uint32_t saturating_add(uint32_t sum, int64_t value)
{
	return saturate_u32(static_cast<int64_t>(sum) + std::max<int64_t>(value, 0));
}

// Returns false and leaves the message's type unset for a type not listed here. CT_BPM has no
// protocol value of its own in this mapping and is sent as CUSTOM, like CT_CUSTOM.
bool set_container_type(trovi_container_type type, tavrixproto::container *message)
{
	switch(type)
	{
	case CT_DOCKER:
		message->set_type(tavrixproto::DOCKER);
		return true;
	case CT_LXC:
		message->set_type(tavrixproto::LXC);
		return true;
	case CT_LIBVIRT_LXC:
		message->set_type(tavrixproto::LIBVIRT_LXC);
		return true;
	case CT_MESOS:
		message->set_type(tavrixproto::MESOS);
		return true;
	case CT_RKT:
		message->set_type(tavrixproto::RKT);
		return true;
	case CT_CUSTOM:
		message->set_type(tavrixproto::CUSTOM);
		return true;
	case CT_CRI:
		message->set_type(tavrixproto::CRI);
		return true;
	case CT_CONTAINERD:
		message->set_type(tavrixproto::CONTAINERD);
		return true;
	case CT_CRIO:
		message->set_type(tavrixproto::CRIO);
		return true;
	case CT_BPM:
		message->set_type(tavrixproto::CUSTOM);
		return true;
	case CT_PODMAN:
		message->set_type(tavrixproto::PODMAN);
		return true;
	default:
		return false;
	}
}

// Plain, case-sensitive substring search, not a glob: the pattern web matches the name my-web-1.
// An empty pattern is found in every string, so one in the list makes every container match.
bool contains_any(const trovi_container_info &info, const std::vector<std::string> &patterns)
{
	for(const auto &pattern : patterns)
	{
		if(info.m_name.find(pattern) != std::string::npos ||
		   info.m_image.find(pattern) != std::string::npos)
		{
			return true;
		}
	}
	return false;
}
} // namespace

// The connection map is allocated up front because clear() and emit_container() dereference it
// without a null check.
analyzer_container_state::analyzer_container_state()
    : m_connections_by_serverport(
          std::make_unique<std::unordered_map<uint16_t, trovi_connection_aggregator>>())
{
}
bool analyzer_container_state::should_report_container(const trovi_configuration *config,
                                                       const trovi_container_info &container,
                                                       const infrastructure_state *infra,
                                                       uint64_t ts, bool &generic)
{
	// A verdict taken at 100 s is reused until just before 110 s and computed again from then on.
	// The subtraction is unsigned, so a ts slightly earlier than the last check wraps to a huge
	// age and also leads to a new check.
	if(m_filter_state != FILTER_UNKNOWN && ts - m_last_filter_check_ns < FILTER_CACHE_NS)
	{
		generic = m_matched_generically;
		return m_filter_state == FILTER_INCLUDE;
	}
	// Stamped before the filter is fetched, so the verdict reached without a filter is cached as
	// well. A filter enabled afterwards can therefore take up to 10 seconds to show for this
	// container.
	m_last_filter_check_ns = ts;
	const auto filter = config->get_container_filter();
	if(filter == nullptr || !filter->get_enabled())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "container %s, no filter configured",
		          container.m_id.c_str());
		m_filter_state = FILTER_INCLUDE;
		m_matched_generically = true;
		generic = true;
		return true;
	}
	// match() writes its generic flag straight into the member, so the flag is cached along with
	// the verdict. It may be copied to the caller only after this call.
	const bool include =
	    filter->match(nullptr, nullptr, &container, infra, {}, &m_matched_generically);
	m_filter_state = include ? FILTER_INCLUDE : FILTER_EXCLUDE;
	generic = m_matched_generically;
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "container %s, %s in report",
	          container.m_id.c_str(), include ? "include" : "exclude");
	return include;
}

// Called once the figures have been written out, whether in the container's own message or in the
// summary of unreported ones. The cpuacct and network reference values are left alone because the
// next interval's readings start from them.
void analyzer_container_state::clear()
{
	m_metrics.clear();
	m_req_metrics.clear();
	m_transaction_counters.clear();
	m_transaction_delays.m_server_total_ns = 0;
	m_transaction_delays.m_client_total_ns = 0;
	m_server_tr_lists.clear();
	m_client_tr_lists.clear();
	m_connections_by_serverport->clear();
	m_files_stat.clear();
	m_devs_stat.clear();
}

// The protocol state may be absent and is then skipped; one created after this call does not get
// the percentiles from here.
void analyzer_container_state::set_percentiles(const std::set<double> &percentiles)
{
	m_metrics.set_percentiles(percentiles);
	if(m_metrics.m_protostate != nullptr)
	{
		m_metrics.m_protostate->set_percentiles(percentiles);
	}
	m_req_metrics.set_percentiles(percentiles, nullptr);
	m_transaction_counters.set_percentiles(percentiles, nullptr);
}

void analyzer_container_state::set_serialize_pctl_data(bool serialize)
{
	m_metrics.set_serialize_pctl_data(serialize);
	if(m_metrics.m_protostate != nullptr)
	{
		m_metrics.m_protostate->set_serialize_pctl_data(serialize);
	}
	m_req_metrics.set_serialize_pctl_data(serialize);
	m_transaction_counters.set_serialize_pctl_data(serialize);
}

container_emission::container_emission(links links)
    : m_inspector(links.inspector), m_containers(links.containers), m_metrics(links.metrics),
      m_sampling_ratio(links.sampling_ratio), m_prev_flush_time_ns(links.prev_flush_time_ns),
      m_configuration(links.configuration), m_infrastructure_state(links.infra_state),
      m_label_limits(links.labels), m_procfs_parser(links.procfs_parser),
      m_statsd_emitter(links.statsd_emitter), m_statsite(links.statsite),
      m_commands(links.commands), m_fs_usage(links.fs_usage),
      m_container_delays(std::move(links.container_delays)),
      m_update_percentile_data_serialization(std::move(links.update_percentile_data_serialization)),
      m_gather_k8s_infrastructure_state(std::move(links.gather_k8s_infrastructure_state))
{
}

container_emission::~container_emission() = default;

// Selects the candidates, then emits them in up to four buckets, each taking the highest
// containers by another figure: resident memory, file bytes, network bytes and CPU. A container
// that is modest in one figure can so still be reported for another. Returns the ids sent, which
// coalesce_unemitted_stats() needs in order to know which ones were left out.
std::vector<std::string> container_emission::emit_containers_deprecated(
    const progtable_by_container_t &progtable_by_container,
    analyzer_emitter::flush_flags flushflags)
{
	m_update_percentile_data_serialization(progtable_by_container);
	std::vector<std::string> emitted;
	std::vector<std::string> candidates;
	candidates.reserve(m_containers.size());
	trovi_protostate_marker marker;
	uint64_t total_cpu_shares = 0;
	const auto include = c_containers_include.get_value();
	for(const auto &entry : progtable_by_container)
	{
		auto info = m_inspector->m_container_manager.get_container(entry.first);
		if(info == nullptr || info->m_is_pod_sandbox)
		{
			continue;
		}
		// Added before the include list and the container filter are applied, so the total also
		// covers containers that are not reported. With three containers of 1024 shares and one of
		// them filtered out, the total stays 3072 and the other two are still measured against a
		// third each.
		total_cpu_shares += static_cast<uint64_t>(std::max<int64_t>(info->m_cpu_shares, 0));
		if(!include.empty() && !contains_any(*info, include))
		{
			continue;
		}
		auto state = m_containers.find(entry.first);
		bool generic = false;
		// Looked up with find() so that a container without an aggregate is passed over and no
		// empty one is created for it.
		if(state != m_containers.end() &&
		   state->second.should_report_container(m_configuration.get(), *info,
		                                         m_infrastructure_state.get(),
		                                         m_prev_flush_time_ns, generic))
		{
			candidates.push_back(entry.first);
			if(state->second.m_metrics.m_protostate != nullptr)
			{
				marker.add(state->second.m_metrics.m_protostate.get());
			}
		}
	}
	// Must run before the buckets, which erase candidates as they emit them. The forwarder thus
	// gets every selected container, including those that later fall outside the limit.
	send_containers_to_statsite_fowarder(*this, candidates, progtable_by_container);
	g_logger.format(trovi_logger::SEV_DEBUG, "total_cpu_shares=%lu",
	                static_cast<unsigned long>(total_cpu_shares));
	// The 15 matches the count given to the protocol state's to_protobuf() in emit_container();
	// the marking has to be finished before the first container is serialised.
	marker.mark_top(15);

	const uint32_t limit = c_containers_limit->get_value();
	// The memory bucket takes the remainder so that the buckets add up to the limit: a limit of 10
	// gives a quarter of 2 and a remainder of 2, hence buckets of 4, 2, 2 and 2.
	uint32_t quarter = limit / 4;
	const uint32_t remainder = limit % 4;
	// One budget for the whole sample. Each emit_container() call gets its address and stores back
	// what the statsd emitter returns, so containers emitted early leave less for later ones.
	unsigned statsd_budget = libvanalyzer::statsd_emitter::get_limit();
	const auto value_of = [this](const std::string &id, auto figure)
	{
		// A container without an aggregate ranks with a zero of the figure's own type.
		auto it = m_containers.find(id);
		return it == m_containers.end() ? decltype(figure(it->second)){}
		                                : figure(it->second);
	};
	const auto emit_bucket = [&](uint32_t n, auto figure)
	{
		// Only the first n places need to be in order, so a partial sort is enough. When n covers
		// all the remaining candidates they all go out and no sorting is needed.
		if(n < candidates.size())
		{
			std::partial_sort(candidates.begin(), candidates.begin() + n,
			                  candidates.end(),
			                  [&](const std::string &a, const std::string &b)
			                  { return value_of(a, figure) > value_of(b, figure); });
		}
		for(uint32_t i = 0; i < n && !candidates.empty(); ++i)
		{
			// The id is copied because the erase below destroys the string in the vector. That
			// erase is also what keeps a later bucket from emitting the same container twice.
			const std::string id = candidates.front();
			thread_analyzer_info *tinfo = nullptr;
			std::string memory_cgroup;
			get_chosen_thread_by_container(progtable_by_container, id, tinfo,
			                               memory_cgroup);
			emit_container(id, &statsd_budget, total_cpu_shares, tinfo, flushflags, {},
			               memory_cgroup);
			emitted.push_back(id);
			candidates.erase(candidates.begin());
		}
	};
	emit_bucket(quarter + remainder, [](const analyzer_container_state &s)
	            { return static_cast<int64_t>(s.m_metrics.m_res_memory_used_kb); });
	emit_bucket(quarter, [](const analyzer_container_state &s)
	            { return s.m_req_metrics.m_io_file.get_tot_bytes(); });
	// Without the driver there is no network bucket, and its share goes to the CPU bucket. With a
	// limit of 10 the buckets are then 4, 2 and 4, which still adds up to the limit.
	if(m_inspector->m_mode == MORV_MODE_NODRIVER)
	{
		quarter *= 2;
	}
	else
	{
		emit_bucket(quarter, [](const analyzer_container_state &s)
		            { return s.m_req_metrics.m_io_net.get_tot_bytes(); });
	}
	// A NaN load would break the ordering of the sort: it counts as 0.
	emit_bucket(
	    quarter, [](const analyzer_container_state &s)
	    { return std::isnan(s.m_metrics.m_tot_cpu_pct) ? 0.0 : s.m_metrics.m_tot_cpu_pct; });

	// These entries come on top of the container limit and carry only an id and a type. Their ids
	// join the emitted list so that the Kubernetes gathering below sees them too.
	if(c_send_infra_state_containers->get_value() && m_infrastructure_state != nullptr)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Sending infra_state containers");
		for(const auto &id : m_infrastructure_state->test_only_get_container_ids())
		{
			auto *message = m_metrics->add_containers();
			message->set_id(id);
			message->set_type(tavrixproto::CUSTOM);
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Sending infra_state container %s", id.c_str());
			emitted.push_back(id);
		}
	}
	// Runs after all emission because it needs the complete list of emitted ids. The cleanup comes
	// last, as it may erase aggregates that the steps above still look up.
	m_gather_k8s_infrastructure_state(flushflags, emitted);
	clean_containers(progtable_by_container);
	return emitted;
}

// Writes one container's message from its aggregate, its table entry and fresh cgroup readings,
// then clears the aggregate. A second call within the same interval would therefore report empty
// figures. statsd_limit must not be null; tinfo may be, and the readings that depend on it are
// then skipped.
void container_emission::emit_container(const std::string &container_id, unsigned *statsd_limit,
                                        uint64_t total_cpu_shares, thread_analyzer_info *tinfo,
                                        analyzer_emitter::flush_flags flushflags,
                                        const std::list<uint32_t> &reporting_group_ids,
                                        const std::string &memory_cgroup)
{
	// Both lookups come before add_containers(), so a container that has gone in the meantime
	// leaves no empty message in the sample.
	auto state_it = m_containers.find(container_id);
	auto container = m_inspector->m_container_manager.get_container(container_id);
	if(state_it == m_containers.end() || container == nullptr)
	{
		return;
	}
	analyzer_container_state &state = state_it->second;
	const auto ratio = static_cast<uint32_t>(m_sampling_ratio);
	const bool nodriver = m_inspector->m_mode == MORV_MODE_NODRIVER;
	const bool non_resource = c_container_non_resource_metrics.get_value();
	auto *message = m_metrics->add_containers();

	message->set_id(container_id);
	for(uint32_t group : reporting_group_ids)
	{
		message->add_container_reporting_group_id(group);
	}
	set_container_type(container->m_type, message);
	if(container->m_type == CT_MESOS && container->m_mesos_task_id.size() < 3)
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Suspicious mesos task id for container id '%s': '%s'",
		          container_id.c_str(), container->m_mesos_task_id.c_str());
	}
	// Name and image fields are sent only after a successful lookup, and then only where they are
	// not empty. The id, type, labels, port mappings and resources do not depend on the lookup
	// state.
	if(container->m_lookup_state == trovi_container_info::lookup_state::SUCCESSFUL)
	{
		const auto set_if = [](const std::string &value, auto setter)
		{
			if(!value.empty())
			{
				setter(value);
			}
		};
		set_if(container->m_name,
		       [message](const std::string &v) { message->set_name(v); });
		set_if(container->m_image,
		       [message](const std::string &v) { message->set_image(v); });
		set_if(container->m_imagerepo,
		       [message](const std::string &v) { message->set_image_repo(v); });
		set_if(container->m_imagetag,
		       [message](const std::string &v) { message->set_image_tag(v); });
		set_if(container->m_imagedigest,
		       [message](const std::string &v) { message->set_image_digest(v); });
		// Only the first 12 characters of the image id are sent; a shorter id is sent whole.
		set_if(container->m_imageid,
		       [message](const std::string &v) { message->set_image_id(v.substr(0, 12)); });
	}
	if(!container->m_mesos_task_id.empty())
	{
		message->set_mesos_task_id(container->m_mesos_task_id);
	}
	if(m_infrastructure_state != nullptr)
	{
		m_infrastructure_state->get_orch_labels(
		    {"container", container_id}, message->mutable_orchestrators_fallback_labels(),
		    nullptr);
	}
	for(const auto &mapping : container->m_port_mappings)
	{
		auto *port = message->add_port_mappings();
		port->set_host_ip(mapping.m_host_ip);
		port->set_host_port(mapping.m_host_port);
		port->set_container_ip(container->m_container_ip);
		port->set_container_port(mapping.m_container_port);
	}
	const uint32_t labels_max_len = c_container_labels_max_len.get_value();
	std::string deciding_filter;
	for(const auto &label : container->m_labels)
	{
		if(m_label_limits != nullptr &&
		   !m_label_limits->allow(label.first, deciding_filter, nullptr, ""))
		{
			continue;
		}
		// A label that is too long is dropped, not cut, so the receiver never sees a partial
		// value. With the default maximum of 100, a value of 100 bytes is still sent and one of
		// 101 is not.
		if(label.second.size() > labels_max_len)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "%s: Skipped label '%s' of container %s[%s]: longer than max "
			          "configured, "
			          "%lu > %u",
			          "emit_container", label.first.c_str(), container->m_name.c_str(),
			          container_id.c_str(),
			          static_cast<unsigned long>(label.second.size()), labels_max_len);
			continue;
		}
		auto *entry = message->add_labels();
		entry->set_key(label.first);
		entry->set_value(label.second);
	}

	// The container's CPU load: its cpuacct cgroup's reading when there is one.
	double cpu = state.m_metrics.m_tot_cpu_pct;
	// The reading works against the cgroup name and counter kept in the aggregate, which clear()
	// preserves between intervals. The root cgroup is refused because it covers the whole host. A
	// result of 0 or less leaves the load already in the aggregate in place.
	if(tinfo != nullptr && flushflags != analyzer_emitter::FLUSH_FORCED_NO_EMIT &&
	   m_procfs_parser != nullptr)
	{
		const std::string cpuacct = tinfo->get_cgroup("cpuacct");
		if(!cpuacct.empty() && cpuacct != "/")
		{
			const double used = m_procfs_parser->read_cgroup_used_cpu(
			    cpuacct, state.m_cpuacct_cgroup, &state.m_last_cpuacct_cpu);
			if(used > 0)
			{
				cpu = used;
			}
		}
	}

	auto *resources = message->mutable_resource_counters();
	resources->set_capacity_score(saturate_u32(state.m_metrics.get_capacity_score() * 100));
	resources->set_stolen_capacity_score(
	    saturate_u32(state.m_metrics.get_stolen_score() * 100));
	if(!nodriver)
	{
		resources->set_connection_queue_usage_pct(
		    state.m_metrics.m_connection_queue_usage_pct);
		resources->set_fd_count(state.m_metrics.m_fd_count);
		resources->set_fd_usage_pct(state.m_metrics.m_fd_usage_pct);
	}
	// Starts from the aggregate's resident memory and is replaced only if the container's own
	// memory cgroup can be read. Without that reading the working set is reported as 0, even when
	// the setting asks for working set in place of used memory.
	uint64_t resident_kb = state.m_metrics.m_res_memory_used_kb;
	int64_t working_set_kb = 0;
	trovi_procfs_parser::memory_stats memory;
	if(!memory_cgroup.empty() && m_procfs_parser != nullptr &&
	   m_procfs_parser->read_cgroup_used_memory(memory_cgroup, memory,
	                                            container->m_memory_limit))
	{
		working_set_kb = memory.m_working_set / 1024;
		resident_kb = static_cast<uint64_t>(std::max<int64_t>(
		    c_container_memory_as_working_set.get_value() ? working_set_kb
		                                                  : memory.m_used / 1024,
		    0));
	}
	resources->set_resident_memory_usage_kb(saturate_u32(static_cast<double>(resident_kb)));
	resources->set_working_set_memory_usage_kb(saturate_u32(working_set_kb));
	resources->set_swap_memory_usage_kb(
	    saturate_u32(static_cast<double>(state.m_metrics.m_swap_memory_used_kb)));
	resources->set_major_pagefaults(state.m_metrics.m_pfmajor);
	resources->set_minor_pagefaults(state.m_metrics.m_pfminor);
	// Percentages are sent as integers in hundredths, so a load of 37.5 percent becomes 3750.
	resources->set_cpu_pct(saturate_u32(cpu * 100));
	resources->set_count_processes(state.m_metrics.m_n_processes);
	resources->set_proc_start_count(state.m_metrics.m_proc_start_count);
	// Compares the container's part of the host's CPU with its part of all shares. A load of 100
	// percent on 4 CPUs is 25 percent of the host; with 1024 of 2048 shares that is divided by
	// 0.5, giving 50 percent, sent as 5000. The caller's total must include this container's
	// shares, otherwise it could be zero here.
	if(container->m_cpu_shares > 0)
	{
		const double shares = static_cast<double>(container->m_cpu_shares);
		resources->set_cpu_shares(saturate_u32(container->m_cpu_shares));
		const double cpus = static_cast<double>(m_inspector->m_num_cpus);
		resources->set_cpu_shares_usage_pct(saturate_u32(
		    ((cpu / cpus) / (shares / static_cast<double>(total_cpu_shares))) * 100));
	}
	// A quota of 150000 with a period of 100000 is 1.5 cores, sent as 15000. A load of 75 percent
	// is then half the quota and sent as 5000. Both values have to be positive, which also rules
	// out a division by zero.
	if(container->m_cpu_quota > 0 && container->m_cpu_period > 0)
	{
		const double cores = static_cast<double>(container->m_cpu_quota) /
		                     static_cast<double>(container->m_cpu_period);
		resources->set_cpu_cores_quota_limit(saturate_u32(cores * 10000));
		resources->set_cpu_quota_used_pct(saturate_u32((cpu / cores) * 100));
	}
	if(container->m_cpuset_cpu_count > 0)
	{
		const double cores = container->m_cpuset_cpu_count;
		resources->set_cpu_cores_cpuset_limit(saturate_u32(cores * 10000));
		resources->set_cpu_cpuset_usage_pct(saturate_u32((cpu / cores) * 100));
	}
	// -1 marks a size that is not known. A size of 0 is a real value and is sent.
	if(container->m_size_rw_bytes != -1)
	{
		resources->set_rw_bytes(static_cast<uint64_t>(container->m_size_rw_bytes));
	}
	if(container->m_memory_limit > 0)
	{
		resources->set_memory_limit_kb(saturate_u32(container->m_memory_limit >> 10));
	}
	if(container->m_swap_limit > 0)
	{
		resources->set_swap_limit_kb(saturate_u32(container->m_swap_limit >> 10));
	}
	state.m_metrics.m_syscall_errors.to_protobuf(message->mutable_syscall_errors(), ratio);

	if(non_resource)
	{
		state.m_metrics.m_metrics.to_protobuf(message->mutable_tcounters(), ratio);
		// Without the driver the network bytes come from the chosen process's procfs statistics.
		// This has to follow the to_protobuf() call above, whose byte counts it overwrites and
		// whose file I/O times it removes.
		if(nodriver && tinfo != nullptr && m_procfs_parser != nullptr)
		{
			auto *tcounters = message->mutable_tcounters();
			const auto net = m_procfs_parser->read_proc_network_stats(
			    tinfo->m_pid, &state.m_last_bytes_in, &state.m_last_bytes_out);
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "Patching container=%s pid=%ld networking from (%u, %u) to (%u, %u)",
			    container_id.c_str(), static_cast<long>(tinfo->m_pid),
			    tcounters->io_net().bytes_in(), tcounters->io_net().bytes_out(),
			    net.first, net.second);
			tcounters->mutable_io_net()->set_bytes_in(net.first);
			tcounters->mutable_io_net()->set_bytes_out(net.second);
			tcounters->mutable_io_file()->clear_time_ns_in();
			tcounters->mutable_io_file()->clear_time_ns_out();
			tcounters->mutable_io_file()->clear_time_ns_other();
		}
	}
	if(c_protocols_enabled.get_value() && state.m_metrics.m_protostate != nullptr)
	{
		state.m_metrics.m_protostate->to_protobuf(message->mutable_protos(), ratio, 15);
	}
	if(non_resource)
	{
		state.m_req_metrics.to_reqprotobuf(message->mutable_reqcounters(), ratio);
		if(!nodriver)
		{
			state.m_transaction_counters.to_protobuf(
			    message->mutable_transaction_counters(),
			    message->mutable_max_transaction_counters(), ratio);
		}
	}
	// The callback runs even when the non-resource metrics are off; only the writing depends on
	// the setting. A local processing time of -1 means there is no delay to report, and it must be
	// ruled out before the cast to unsigned, which would turn it into a huge number.
	if(m_container_delays(state))
	{
		if(non_resource && state.m_transaction_delays.m_local_processing_ns != -1)
		{
			message->set_transaction_processing_delay(
			    static_cast<uint64_t>(
			        state.m_transaction_delays.m_local_processing_ns) *
			    m_sampling_ratio);
			message->set_next_tiers_delay(state.m_transaction_delays.m_client_total_ns *
			                              m_sampling_ratio);
		}
	}
	*statsd_limit =
	    m_statsd_emitter->emit(container_id, container->m_name, message, *statsd_limit);
	if(non_resource)
	{
		// Looked up with find(), so a container without mounted file systems simply gets no mounts
		// and no entry is added to the shared map.
		auto mounts = m_fs_usage->m_mounted_fs.find(container_id);
		if(mounts != m_fs_usage->m_mounted_fs.end())
		{
			for(const auto &fs : mounts->second)
			{
				fs.to_protobuf(message->add_mounts());
			}
		}
	}
	resources->set_threads_count(state.m_metrics.m_n_threads);
	const feature_manager &features = feature_manager::instance();
	if(features.get_enabled(COMMAND_LINE_CAPTURE))
	{
		auto commands = m_commands->m_executed_commands.find(container_id);
		if(commands != m_commands->m_executed_commands.end())
		{
			m_commands->emit_executed_commands(nullptr, message, &commands->second);
		}
	}
	if(features.get_enabled(FILE_BREAKDOWN))
	{
		state.m_files_stat.emit(
		    message, static_cast<int32_t>(c_top_files_per_container.get_value()));
		state.m_devs_stat.emit(
		    message, m_fs_usage->m_device_names,
		    static_cast<int32_t>(c_top_file_devices_per_container.get_value()));
	}
	if(features.get_enabled(NETWORK_BREAKDOWN))
	{
		trovi_connection_aggregator::filter_and_emit(*state.m_connections_by_serverport,
		                                             message, 5, ratio);
	}
	resources->set_syscall_count(state.m_metrics.m_metrics.get_total_count());
	// Has to stay the last step, because everything above, including the system call count, still
	// reads the aggregate.
	state.clear();
}

// Picks the process whose cgroups stand for the container, in three steps: the one with vtid 1,
// then the first with a memory cgroup naming the container, then simply the first in the list. An
// empty memory_cgroup tells emit_container() to keep the aggregate's own memory figure.
void container_emission::get_chosen_thread_by_container(
    const progtable_by_container_t &progtable_by_container, const std::string &container_id,
    thread_analyzer_info *&chosen, std::string &memory_cgroup)
{
	// at() throws for an id that is not in the table. The candidates passed in by the emission are
	// keys of this same table, so they are always found.
	const auto &threads = progtable_by_container.at(container_id);
	// A memory cgroup of the container's own: not the root, and naming the container.
	const auto own_memory_cgroup = [&container_id](const thread_analyzer_info *thread)
	{
		// For the container id abc123 the path /kubepods/pod1/abc123 is accepted, while / and
		// /user.slice give an empty string. Without this test the memory of a wider group could be
		// charged to the container.
		const std::string cgroup = thread->get_cgroup("memory");
		return cgroup != "/" && cgroup.find(container_id) != std::string::npos
		           ? cgroup
		           : std::string();
	};
	for(thread_analyzer_info *thread : threads)
	{
		// The container's init settles the choice even if its memory cgroup is not usable. The
		// other processes are not searched in that case, and memory_cgroup is returned empty.
		if(thread->m_vtid == 1)
		{
			chosen = thread;
			memory_cgroup = own_memory_cgroup(thread);
			if(memory_cgroup.empty())
			{
				g_logger.format(
				    trovi_logger::SEV_WARNING,
				    "container init for %s, process %s has no cgroup assigned yet "
				    "(vtid=%ld)",
				    container_id.c_str(), thread->m_comm.c_str(),
				    static_cast<long>(thread->m_vtid));
			}
			return;
		}
	}
	for(thread_analyzer_info *thread : threads)
	{
		memory_cgroup = own_memory_cgroup(thread);
		if(!memory_cgroup.empty())
		{
			chosen = thread;
			g_logger.format(
			    trovi_logger::SEV_DEBUG,
			    "Failed to find container init for %s, using process %s with correct "
			    "cgroup %s (vtid=%ld)",
			    container_id.c_str(), thread->m_comm.c_str(), memory_cgroup.c_str(),
			    static_cast<long>(thread->m_vtid));
			return;
		}
	}
	// The last resort; memory_cgroup is already empty here, either from the loop or because there
	// was no process. With an empty list chosen becomes null, which emit_container() accepts.
	chosen = threads.empty() ? nullptr : threads.front();
	if(chosen != nullptr)
	{
		g_logger.format(
		    trovi_logger::SEV_WARNING,
		    "Failed to find container init for %s, using process which has no cgroup "
		    "assigned yet %s (vtid=%ld)",
		    container_id.c_str(), chosen->m_comm.c_str(),
		    static_cast<long>(chosen->m_vtid));
	}
}

// Adds up the figures of the containers that got no message of their own and lists their ids. It
// takes the list returned by the emission, so it has to run after it and before the aggregates
// collect the next interval.
void container_emission::coalesce_unemitted_stats(
    const std::vector<std::string> &emitted_containers)
{
	std::set<std::string> left_out;
	for(const auto &entry : m_containers)
	{
		left_out.insert(entry.first);
	}
	// Erasing an id that is not in the set does nothing, so emitted ids without an aggregate, such
	// as those from the infrastructure state, do no harm.
	for(const auto &id : emitted_containers)
	{
		left_out.erase(id);
	}
	auto *unreported = m_metrics->mutable_unreported_counters();
	auto *rc = unreported->mutable_resource_counters();
	const auto ratio = static_cast<uint32_t>(m_sampling_ratio);
	const bool nodriver = m_inspector->m_mode == MORV_MODE_NODRIVER;
	const bool protocols = c_protocols_enabled.get_value();
	const auto containers = m_inspector->m_container_manager.get_containers();
	int visited = 0;
	// These are declared outside the loop because each coalescing call is handed the same
	// variables, carrying them on from one container to the next. The request counters have a pair
	// of their own, so the two groups of times do not mix.
	uint64_t other_denominator = 0;
	uint64_t processing_denominator = 0;
	uint64_t req_other_denominator = 0;
	uint64_t req_processing_denominator = 0;
	for(const auto &id : left_out)
	{
		++visited;
		auto info = containers.find(id);
		if(info == containers.end())
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "container %s not found for coalescing (probably deleted). skipping.",
			    id.c_str());
			continue;
		}
		// The id came from the keys of m_containers, so the subscript finds an existing aggregate
		// and does not insert one.
		analyzer_container_state &state = m_containers[id];
		const trovi_host_metrics &m = state.m_metrics;
		// The queue usage is the highest of the containers, not a sum: 40 and 70 give 70. The file
		// descriptor usage below is added up instead.
		rc->set_connection_queue_usage_pct(
		    std::max(rc->connection_queue_usage_pct(), m.m_connection_queue_usage_pct));
		if(!nodriver)
		{
			rc->set_fd_usage_pct(saturating_add(rc->fd_usage_pct(), m.m_fd_usage_pct));
		}
		// A load that is NaN counts as 0, since adding it once would spoil the total for all the
		// containers that follow. The total is kept in hundredths of a percent, so 12.5 adds 1250.
		rc->set_cpu_pct(saturate_u32(
		    rc->cpu_pct() + (std::isnan(m.m_tot_cpu_pct) ? 0.0 : m.m_tot_cpu_pct * 100)));
		rc->set_resident_memory_usage_kb(saturating_add(
		    rc->resident_memory_usage_kb(), static_cast<int64_t>(m.m_res_memory_used_kb)));
		rc->set_swap_memory_usage_kb(saturating_add(
		    rc->swap_memory_usage_kb(), static_cast<int64_t>(m.m_swap_memory_used_kb)));
		rc->set_major_pagefaults(rc->major_pagefaults() + m.m_pfmajor);
		rc->set_minor_pagefaults(rc->minor_pagefaults() + m.m_pfminor);
		rc->set_fd_count(saturating_add(rc->fd_count(), m.m_fd_count));
		rc->set_count_processes(rc->count_processes() + m.m_n_processes);
		rc->set_proc_start_count(rc->proc_start_count() + m.m_proc_start_count);
		rc->set_threads_count(rc->threads_count() + m.m_n_threads);
		rc->set_cpu_shares(saturating_add(rc->cpu_shares(), info->second->m_cpu_shares));
		rc->set_memory_limit_kb(
		    saturating_add(rc->memory_limit_kb(), info->second->m_memory_limit / 1024));
		rc->set_swap_limit_kb(
		    saturating_add(rc->swap_limit_kb(), info->second->m_swap_limit / 1024));
		state.m_metrics.m_metrics.coalesce_protobuf(unreported->mutable_tcounters(), ratio,
		                                            other_denominator,
		                                            processing_denominator);
		if(protocols && state.m_metrics.m_protostate != nullptr)
		{
			state.m_metrics.m_protostate->coalesce_protobuf(
			    unreported->mutable_protos(), ratio);
		}
		state.m_req_metrics.coalesce_reqprotobuf(unreported->mutable_reqcounters(), ratio,
		                                         req_other_denominator,
		                                         req_processing_denominator);
		state.m_metrics.m_syscall_errors.coalesce_protobuf(
		    unreported->mutable_syscall_errors(), ratio);
		state.m_transaction_counters.coalesce_protobuf(
		    unreported->mutable_transaction_counters(),
		    unreported->mutable_max_transaction_counters(), ratio);
		rc->set_syscall_count(rc->syscall_count() +
		                      state.m_metrics.m_metrics.get_total_count());
		unreported->add_names(id);
		// Cleared just as after a normal emission, so that figures already in the summary are not
		// counted again in the next interval.
		state.clear();
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "Total Containers Found: %ld, Emitted: %ld, Unemitted: %ld, Coalesced: %d",
	          static_cast<long>(m_containers.size()),
	          static_cast<long>(emitted_containers.size()), static_cast<long>(left_out.size()),
	          visited);
}

// Drops the aggregates of containers that no longer have a process in the table. The work is paced
// by the runner on the previous flush time, so an aggregate can outlive its container for a while.
void container_emission::clean_containers(const progtable_by_container_t &progtable_by_container)
{
	m_container_cleanup_runner.run(
	    [&]()
	    {
		    s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		              "Flushing analyzer container table");
		    for(auto it = m_containers.begin(); it != m_containers.end();)
		    {
			    // Erasing invalidates the iterator, so the loop goes on from the one erase()
			    // returns and steps forward itself only when the entry is kept.
			    it = progtable_by_container.count(it->first) == 0
			             ? m_containers.erase(it)
			             : std::next(it);
		    }
	    },
	    m_prev_flush_time_ns);
}

// Sends the forwarder one JSON object with the id and some process ids of each selected container.
// Without a forwarder queue nothing is built.
void container_emission::send_containers_to_statsite_fowarder(
    container_emission &analyzer, const std::vector<std::string> &containers,
    const progtable_by_container_t &progtable_by_container)
{
	if(analyzer.m_statsite->forwarder_queue() == nullptr)
	{
		return;
	}
	const thread_analyzer_info *self =
	    find_thread_analyzer_info(analyzer.m_inspector, analyzer.m_inspector->m_self_pid);
	// When this process has no entry or runs outside a container the id is empty, and no container
	// with a real id is left out.
	const std::string own_container = self == nullptr ? "" : self->m_container_id;
	Json::Value message;
	Json::Value &list = message["containers"];
	// Set to an array explicitly so that a run without containers is written as an empty list and
	// not as null.
	list = Json::Value(Json::arrayValue);
	for(const auto &id : containers)
	{
		if(id == own_container)
		{
			continue;
		}
		Json::Value container;
		container["id"] = id;
		Json::Value &pids = container["pid"];
		pids = Json::Value(Json::arrayValue);
		auto threads = progtable_by_container.find(id);
		if(threads != progtable_by_container.end())
		{
			// At most 10 process ids are sent per container, which keeps the message small for
			// containers with many processes.
			for(size_t i = 0; i < threads->second.size() && i < 10; ++i)
			{
				pids.append(static_cast<Json::Int64>(threads->second[i]->m_pid));
			}
		}
		list.append(container);
	}
	Json::StreamWriterBuilder writer;
	// An empty indentation makes jsoncpp write the whole object without line breaks; its default
	// would spread one message over several lines.
	writer["indentation"] = "";
	// The forwarder reads one compact object per line; a lost message is not retried.
	analyzer.m_statsite->forwarder_queue()->send(Json::writeString(writer, message) + "\n");
}
