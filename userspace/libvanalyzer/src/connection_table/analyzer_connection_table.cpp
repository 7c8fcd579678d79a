#include "connection_table/analyzer_connection_table.h"

#include "config/type_config.h"
#include "connections/process_tuple.h"
#include "connections/trovi_connection_aggregator.h"
#include "connections/trovi_connection_manager.h"
#include "connections/trovi_connection_manager_configuration.h"
#include "containers/analyzer_container_state.h"
#include "counters/trovi_counter_time_bytes.h"
#include "event_source/trovi_event_source.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "net/trovi_network_interfaces.h"
#include "records/analyzer_thread.h"
#include "settings/config.h"
#include "tavrix.pb.h"
#include "threads/trovi_thread_manager.h"
#include "user_event/user_event.h"
#include "utils/trovi_utils.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory_resource>
#include <unordered_set>
#include <vector>

namespace
{
log_sink s_log(__FILE__, "");

type_config<uint32_t> c_top_connections_in_sample(40,
                                                  "Number of connections to report in each sample",
                                                  "top_connections_in_sample", "", "");
type_config<uint32_t> c_max_n_external_clients(
    30, "Max number of external TCP/UDP endpoints to report. Aggregate past this value",
    "max_n_external_clients", "", "");
type_config<bool> c_report_source_port(false, "", "report_source_port", "", "");
type_config<uint32_t> c_truncation_report_interval(0, "", "connection_table",
                                                   "truncation_report_interval", "");
type_config<uint32_t> c_truncation_log_interval(0, "", "connection_table",
                                                "truncation_log_interval", "");

// The event source's state of a driver that reports only simple events.
constexpr int c_simple_driver_state = 3;

uint32_t total_bytes(const trovi_connection &connection)
{
	const auto &m = connection.m_metrics;
	return m.m_server.m_bytes_in + m.m_server.m_bytes_out + m.m_client.m_bytes_in +
	       m.m_client.m_bytes_out;
}

void add_host_traffic(trovi_counter_time_bytes &io_net, const trovi_counter_bytes &side)
{
	io_net.add_in(side.m_count_in, 0, side.m_bytes_in);
	io_net.add_out(side.m_count_out, 0, side.m_bytes_out);
}

/** The four bytes of a network-order address, in memory order, with the port. */
std::string endpoint(uint32_t address, uint16_t port)
{
	const auto *b = reinterpret_cast<const uint8_t *>(&address);
	char text[32];
	snprintf(text, sizeof(text), "%d.%d.%d.%d:%d", b[0], b[1], b[2], b[3], port);
	return text;
}
} // namespace

tavrixproto::connection_state pb_connection_state(int flags)
{
	if((flags & trovi_connection::AF_FAILED) != 0)
	{
		return tavrixproto::CONN_FAILED;
	}
	if((flags & trovi_connection::AF_PENDING) != 0)
	{
		return tavrixproto::CONN_PENDING;
	}
	return tavrixproto::CONN_SUCCESS;
}

tavrixproto::error_code pb_error_code(int error)
{
	return tavrixproto::error_code_IsValid(error) ? static_cast<tavrixproto::error_code>(error)
	                                              : tavrixproto::ERR_NONE;
}

bool conn_cmp_bytes(std::pair<const _process_tuple *, trovi_connection *> &a,
                    std::pair<const _process_tuple *, trovi_connection *> &b)
{
	return total_bytes(*a.second) > total_bytes(*b.second);
}

bool conn_cmp_n_aggregated_connections(std::pair<const _process_tuple *, trovi_connection *> &a,
                                       std::pair<const _process_tuple *, trovi_connection *> &b)
{
	// The merge count rides in the copy's timestamp.
	return a.second->m_timestamp > b.second->m_timestamp;
}

analyzer_connection_table::analyzer_connection_table(trovi *inspector,
                                                     const trovi_configuration &configuration,
                                                     trovi_event_source *event_source,
                                                     bool audit_tap, bool pending_connections)
    : m_inspector(inspector), m_configuration(configuration), m_event_source(event_source),
      m_ipv4_connections(new trovi_connection_manager(
          inspector, audit_tap, configuration.get_percentiles(), pending_connections))
{
}

analyzer_connection_table::~analyzer_connection_table() = default;

trovi_connection *analyzer_connection_table::get_connection(morv_ipv4_tuple &tuple, uint64_t ts)
{
	return m_ipv4_connections->find_connection(tuple, ts);
}

uint64_t analyzer_connection_table::get_num_dropped_ipv4_connections() const
{
	return m_ipv4_connections->m_n_drops;
}

void analyzer_connection_table::remove_ipv4_connection(const morv_ipv4_tuple &tuple)
{
	m_ipv4_connections->remove_connection(tuple);
}

void analyzer_connection_table::release_ipv4_connection(trovi_connection &connection)
{
	m_ipv4_connections->release_connection(connection);
}

void analyzer_connection_table::remove_expired_connections(uint64_t ts)
{
	if(is_simple_driver(m_event_source))
	{
		return;
	}
	uint64_t &last = m_ipv4_connections->m_last_pruning_ns;
	if(last == 0)
	{
		last = ts;
		return;
	}
	if(ts - last <=
	   trovi_connection_manager_configuration::c_connection_pruning_interval_ns->get_value())
	{
		return;
	}
	const uint64_t timeout =
	    trovi_connection_manager_configuration::c_connection_timeout_ns.get_value();
	auto &table = m_ipv4_connections->m_connections;
	for(auto it = table.begin(); it != table.end();)
	{
		it = ts - it->second.m_timestamp > timeout ? table.erase(it) : std::next(it);
	}
	last = ts;
}

template <class T>
void analyzer_connection_table::emit_full_connection(
    T &message, tavrixproto::connection_state &state,
    std::pair<const morv_ipv4_tuple, trovi_connection> &entry, uint64_t sampling_ratio)
{
	const trovi_connection &connection = entry.second;
	message->set_state(state);
	message->set_error_code(pb_error_code(connection.m_error_code));
	auto *tuple = message->mutable_tuple();
	tuple->set_sip(ntohl(entry.first.sip));
	tuple->set_dip(ntohl(entry.first.dip));
	tuple->set_sport(entry.first.sport);
	tuple->set_dport(entry.first.dport);
	tuple->set_l4proto(entry.first.l4proto);
	message->set_spid(connection.m_client_pid);
	message->set_dpid(connection.m_server_pid);
	write_counters(message->mutable_counters(), entry.second, sampling_ratio);
}

template <class T>
void analyzer_connection_table::emit_connection(
    T &message, tavrixproto::connection_state &state,
    std::pair<const _process_tuple, trovi_connection> &entry, uint64_t sampling_ratio)
{
	const _process_tuple &key = entry.first;
	message->set_state(state);
	message->set_error_code(pb_error_code(entry.second.m_error_code));
	auto *tuple = message->mutable_tuple();
	tuple->set_sip(ntohl(key.m_sip));
	tuple->set_dip(ntohl(key.m_dip));
	tuple->set_sport(key.m_sport);
	tuple->set_dport(key.m_dport);
	tuple->set_l4proto(key.m_l4proto);
	message->set_spid(key.m_spid);
	message->set_dpid(key.m_dpid);
	write_counters(message->mutable_counters(), entry.second, sampling_ratio);
	message->mutable_counters()->set_n_aggregated_connections(
	    static_cast<uint32_t>(entry.second.m_timestamp));
}

void analyzer_connection_table::write_counters(tavrixproto::connection_categories *counters,
                                               trovi_connection &connection,
                                               uint64_t sampling_ratio)
{
	const auto ratio = static_cast<uint32_t>(sampling_ratio);
	connection.m_metrics.to_protobuf(counters, ratio);
	connection.m_transaction_metrics.to_protobuf(counters->mutable_transaction_counters(),
	                                             counters->mutable_max_transaction_counters(),
	                                             ratio);
}

void analyzer_connection_table::emit_full_connections(tavrixproto::metrics &metrics,
                                                      trovi_counter_time_bytes &io_net,
                                                      uint64_t sampling_ratio)
{
	const bool simple = is_simple_driver(m_event_source);
	auto &table = m_ipv4_connections->m_connections;
	for(auto it = table.begin(); it != table.end();)
	{
		trovi_connection &connection = it->second;
		if(connection.is_active() || simple)
		{
			auto state = pb_connection_state(connection.m_analysis_flags);
			auto *message = state == tavrixproto::CONN_SUCCESS
			                    ? metrics.add_ipv4_connections()
			                    : metrics.add_ipv4_incomplete_connections();
			emit_full_connection(message, state, *it, sampling_ratio);
		}
		if(!connection.is_client_and_server())
		{
			add_host_traffic(io_net, connection.is_server_only()
			                             ? connection.m_metrics.m_server
			                             : connection.m_metrics.m_client);
		}
		if((connection.m_analysis_flags & trovi_connection::AF_CLOSED) != 0)
		{
			it = table.erase(it);
		}
		else
		{
			connection.clear();
			++it;
		}
	}
}

void analyzer_connection_table::emit_aggregated_connections(tavrixproto::metrics &metrics,
                                                            trovi_counter_time_bytes &io_net,
                                                            container_states &containers,
                                                            uint64_t sampling_ratio)
{
	auto &table = m_ipv4_connections->m_connections;
	const trovi_network_interfaces *interfaces = m_inspector->get_ifaddr_list();
	const auto is_local = [interfaces](uint32_t address)
	{ return interfaces != nullptr && interfaces->is_ipv4addr_in_subnet(address); };

	// Past this many distinct outside clients, they are folded into one.
	bool too_many_clients = false;
	{
		std::unordered_set<uint32_t> clients;
		const uint32_t max_clients = c_max_n_external_clients.get_value();
		for(const auto &entry : table)
		{
			if(entry.second.is_server_only() && !is_local(entry.first.sip))
			{
				clients.insert(entry.first.sip);
				if(clients.size() > max_clients)
				{
					too_many_clients = true;
					break;
				}
			}
		}
	}

	const std::string no_container;
	const bool report_source_port = c_report_source_port.get_value();
	const std::set<double> &percentiles = m_configuration.get_percentiles();
	// The reduced tables' nodes live for this flush only: taken from one
	// arena and given back at once.
	std::pmr::monotonic_buffer_resource arena;
	analyzer_connection_table::reduced_connections reduced(&arena);
	std::unordered_map<uint16_t, trovi_connection_aggregator> host_ports;
	trovi_thread_manager &threads = *m_inspector->m_thread_manager;
	for(auto it = table.begin(); it != table.end();)
	{
		trovi_connection &connection = it->second;
		const morv_ipv4_tuple &tuple = it->first;
		// The thread table does not change in this walk: its records need no
		// reference of their own.
		thread_analyzer_info *client = nullptr;
		thread_analyzer_info *server = nullptr;
		if(connection.m_client_pid != 0)
		{
			client = static_cast<thread_analyzer_info *>(
			    threads.find_record(connection.m_client_pid, true));
		}
		if(connection.m_server_pid != 0)
		{
			server = static_cast<thread_analyzer_info *>(
			    threads.find_record(connection.m_server_pid, true));
		}
		// A side whose process is gone leaves the connection for a later flush.
		if((connection.m_client_pid != 0 && client == nullptr) ||
		   (connection.m_server_pid != 0 && server == nullptr))
		{
			++it;
			continue;
		}

		_process_tuple key{};
		key.m_spid = client == nullptr ? 0 : static_cast<uint64_t>(client->m_program_pid);
		key.m_dpid = server == nullptr ? 0 : static_cast<uint64_t>(server->m_program_pid);
		key.m_sip = tuple.sip;
		key.m_dip = tuple.dip;
		key.m_sport = report_source_port ? tuple.sport : 0;
		key.m_dport = tuple.dport;
		key.m_l4proto = tuple.l4proto;
		key.m_state =
		    static_cast<uint8_t>(pb_connection_state(connection.m_analysis_flags));

		const bool usable = key.m_state == tavrixproto::CONN_SUCCESS
		                        ? key.m_sip != 0 && key.m_dip != 0
		                        : key.m_sip != 0 || key.m_dip != 0;
		if(usable)
		{
			if(!connection.is_client_and_server())
			{
				if(connection.is_server_only())
				{
					if(too_many_clients && !is_local(key.m_sip))
					{
						key.m_sip = 0;
					}
					add_host_traffic(io_net, connection.m_metrics.m_server);
				}
				else
				{
					add_host_traffic(io_net, connection.m_metrics.m_client);
				}
			}

			const auto merged = reduced.try_emplace(key);
			if(merged.second)
			{
				// The entry takes only what the emission, the choice of the
				// top entries and the truncation report read: no thread
				// references, state callback or history to copy and release.
				trovi_connection &copy = merged.first->second;
				copy.m_client_comm = connection.m_client_comm;
				copy.m_analysis_flags = connection.m_analysis_flags;
				copy.m_error_code = connection.m_error_code;
				copy.m_metrics = connection.m_metrics;
				// Assigning takes the source's estimators over: the entry takes
				// copies of them, as the connection lives on and keeps recording
				// (a source without estimators, most, is assigned as it is).
				// An empty set with estimators of the entry's own to come is
				// what the entry starts with: nothing to copy.
				trovi_transaction_counters &source =
				    connection.m_transaction_metrics;
				if(percentiles.empty() || !source.is_empty())
				{
					if(!source.m_counter.m_percentile_in &&
					   !source.m_counter.m_percentile_out)
					{
						copy.m_transaction_metrics = source;
					}
					else
					{
						trovi_transaction_counters seed(source);
						copy.m_transaction_metrics = seed;
					}
				}
				copy.m_timestamp = 1;
				if(!percentiles.empty())
				{
					copy.m_transaction_metrics.set_percentiles(percentiles,
					                                           nullptr);
					copy.m_transaction_metrics.set_serialize_pctl_data(true);
				}
			}
			else
			{
				trovi_connection &sum = merged.first->second;
				sum.m_metrics.add(&connection.m_metrics);
				sum.m_transaction_metrics.add(&connection.m_transaction_metrics);
				++sum.m_timestamp;
			}

			host_ports[key.m_dport].add(&connection);

			const std::string &client_container =
			    client == nullptr ? no_container : client->m_container_id;
			const std::string &server_container =
			    server == nullptr ? no_container : server->m_container_id;
			if(!client_container.empty() && client_container == server_container)
			{
				(*containers[client_container]
				      .m_connections_by_serverport)[key.m_dport]
				    .add(&connection);
			}
			else
			{
				if(!client_container.empty())
				{
					(*containers[client_container]
					      .m_connections_by_serverport)[key.m_dport]
					    .add_client(&connection);
				}
				if(!server_container.empty())
				{
					(*containers[server_container]
					      .m_connections_by_serverport)[key.m_dport]
					    .add_server(&connection);
				}
			}
		}

		if((connection.m_analysis_flags & trovi_connection::AF_CLOSED) != 0)
		{
			it = table.erase(it);
		}
		else
		{
			connection.clear();
			++it;
		}
	}

	const auto ratio = static_cast<uint32_t>(sampling_ratio);
	trovi_connection_aggregator::filter_and_emit(host_ports, metrics.mutable_hostinfo(), 10,
	                                             ratio);

	const uint32_t top = c_top_connections_in_sample.get_value();
	analyzer_connection_table::reduced_connections filtered(&arena);
	analyzer_connection_table::reduced_connections *chosen = &reduced;
	if(reduced.size() > top)
	{
		std::vector<analyzer_connection_table::reduced_connection> successful;
		std::vector<analyzer_connection_table::reduced_connection> incomplete;
		for(auto &entry : reduced)
		{
			(entry.first.m_state == tavrixproto::CONN_SUCCESS ? successful : incomplete)
			    .emplace_back(&entry.first, &entry.second);
		}
		const auto keep =
		    [&filtered](std::vector<analyzer_connection_table::reduced_connection> &list,
		                size_t n,
		                bool (*cmp)(analyzer_connection_table::reduced_connection &,
		                            analyzer_connection_table::reduced_connection &))
		{
			std::partial_sort(list.begin(), list.begin() + n, list.end(), cmp);
			for(size_t i = 0; i < n; ++i)
			{
				filtered[*list[i].first] = *list[i].second;
			}
		};
		const size_t n_successful = std::min<size_t>(successful.size(), top);
		keep(successful, n_successful, conn_cmp_n_aggregated_connections);
		keep(successful, n_successful, conn_cmp_bytes);
		const size_t n_incomplete = std::min<size_t>(incomplete.size(), top);
		keep(incomplete, n_incomplete, conn_cmp_n_aggregated_connections);

		size_t reported_successful = 0;
		for(const auto &entry : filtered)
		{
			reported_successful +=
			    entry.first.m_state == tavrixproto::CONN_SUCCESS ? 1 : 0;
		}
		report_truncation(successful, reported_successful, incomplete,
		                  filtered.size() - reported_successful, filtered);
		chosen = &filtered;
	}

	const bool simple = is_simple_driver(m_event_source);
	for(auto &entry : *chosen)
	{
		if(!simple && !entry.second.is_active())
		{
			continue;
		}
		auto state = static_cast<tavrixproto::connection_state>(entry.first.m_state);
		auto *message = state == tavrixproto::CONN_SUCCESS
		                    ? metrics.add_ipv4_connections()
		                    : metrics.add_ipv4_incomplete_connections();
		emit_connection(message, state, entry, sampling_ratio);
	}
}

void analyzer_connection_table::report_truncation(
    const std::vector<analyzer_connection_table::reduced_connection> &successful,
    size_t reported_successful,
    const std::vector<analyzer_connection_table::reduced_connection> &incomplete,
    size_t reported_incomplete, const analyzer_connection_table::reduced_connections &reported)
{
	const uint32_t log_interval = c_truncation_log_interval.get_value();
	const uint32_t report_interval = c_truncation_report_interval.get_value();
	const size_t n_successful = successful.size();
	const size_t n_incomplete = incomplete.size();
	if((log_interval == 0 && report_interval == 0) ||
	   (reported_successful == n_successful && reported_incomplete == n_incomplete))
	{
		return;
	}
	const std::string title = "Too many TCP connections to report, truncating table";
	char description[256];
	if(reported_incomplete == n_incomplete)
	{
		snprintf(description, sizeof(description), "Reported %lu out of %lu connections",
		         static_cast<unsigned long>(reported_successful),
		         static_cast<unsigned long>(n_successful));
	}
	else if(reported_successful == n_successful)
	{
		snprintf(description, sizeof(description),
		         "Reported %lu out of %lu incomplete connections",
		         static_cast<unsigned long>(reported_incomplete),
		         static_cast<unsigned long>(n_incomplete));
	}
	else
	{
		snprintf(
		    description, sizeof(description),
		    "Reported %lu out of %lu successful connections and %lu out of %lu incomplete "
		    "connections",
		    static_cast<unsigned long>(reported_successful),
		    static_cast<unsigned long>(n_successful),
		    static_cast<unsigned long>(reported_incomplete),
		    static_cast<unsigned long>(n_incomplete));
	}
	const auto now = static_cast<uint32_t>(trovi_utils::get_current_time_ns() / 1000000000ULL);
	if(log_interval != 0 && m_last_truncation_log_s + log_interval < now)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "%s. %s", title.c_str(),
		          description);
		if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			for(const auto *list : {&successful, &incomplete})
			{
				const char *format =
				    list == &successful
				        ? "Dropping connection %s %s -> %s"
				        : "Dropping incomplete connection %s %s -> %s";
				for(const auto &entry : *list)
				{
					if(reported.count(*entry.first) != 0)
					{
						continue;
					}
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, format,
					          entry.second->m_client_comm.c_str(),
					          endpoint(entry.first->m_sip, entry.first->m_sport)
					              .c_str(),
					          endpoint(entry.first->m_dip, entry.first->m_dport)
					              .c_str());
				}
			}
		}
		m_last_truncation_log_s = now;
	}
	if(report_interval != 0 && m_last_truncation_event_s + report_interval < now)
	{
		event_scope scope;
		scope.add("host.mac", m_configuration.get_machine_id());
		if(scope.get().empty())
		{
			g_logger.log(
			    "Scope is empty--at least one key/value pair should be present",
			    trovi_logger::SEV_WARNING);
		}
		trovi_user_event event(now, std::string(title), std::string(description),
		                       std::string(scope.get()), {}, 5);
		user_event_logger::log(event, user_event_logger::SEV_EVT_NOTICE);
		m_last_truncation_event_s = now;
	}
}

bool analyzer_connection_table::is_simple_driver(const trovi_event_source *event_source)
{
	return event_source != nullptr &&
	       static_cast<int>(event_source->current_state()) == c_simple_driver_state;
}
