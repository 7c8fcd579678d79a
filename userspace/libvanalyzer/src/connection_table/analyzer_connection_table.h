// The analyzer's IPv4 connection table with its upkeep and its part of the
// sample: the lookups and releases of the descriptor listener and the thread
// records, the expiry at the end of each flush, and the connection messages,
// one per connection or merged by program pair. The analyzer core owns it and
// hands it the interval's sample, host traffic counter and container records
// at each emission; only the capture thread changes it. The activity audit,
// the network topology and the audit tap read the table through
// get_connection_manager().
#pragma once

#include "connections/connection_lookup.h"
#include "connections/process_tuple.h"
#include "connections/trovi_connection.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tavrixproto
{
class connection_categories;
class metrics;
enum connection_state : int;
} // namespace tavrixproto

class analyzer_container_state;
class trovi;
class trovi_configuration;
class trovi_connection_manager;
class trovi_counter_time_bytes;
class trovi_event_source;
struct morv_ipv4_tuple;

class analyzer_connection_table : public connection_lookup
{
public:
	using container_states = std::unordered_map<std::string, analyzer_container_state>;

	/** event_source may be null (never a simple driver); configuration outlives the table. */
	analyzer_connection_table(trovi *inspector, const trovi_configuration &configuration,
	                          trovi_event_source *event_source, bool audit_tap,
	                          bool pending_connections);
	~analyzer_connection_table() override;
	analyzer_connection_table(const analyzer_connection_table &) = delete;
	analyzer_connection_table &operator=(const analyzer_connection_table &) = delete;

	trovi_connection *get_connection(morv_ipv4_tuple &tuple, uint64_t ts) override;
	void remove_ipv4_connection(const morv_ipv4_tuple &tuple) override;
	void release_ipv4_connection(trovi_connection &connection) override;
	/** Erases records unseen for connection.timeout_ns, at most once per pruning interval. */
	void remove_expired_connections(uint64_t ts);
	/** One message per connection into the sample. */
	void emit_full_connections(tavrixproto::metrics &metrics, trovi_counter_time_bytes &io_net,
	                           uint64_t sampling_ratio);
	/** Connections merged by program pair, the busiest within top_connections_in_sample. */
	void emit_aggregated_connections(tavrixproto::metrics &metrics,
	                                 trovi_counter_time_bytes &io_net,
	                                 container_states &containers, uint64_t sampling_ratio);
	trovi_connection_manager *get_connection_manager() { return m_ipv4_connections.get(); }
	uint64_t get_num_dropped_ipv4_connections() const;
	/** The event source reports its simple-driver state. */
	static bool is_simple_driver(const trovi_event_source *event_source);

private:
	using reduced_connection = std::pair<const _process_tuple *, trovi_connection *>;
	using reduced_connections = std::pmr::unordered_map<_process_tuple, trovi_connection,
	                                                    process_tuple_hash, process_tuple_cmp>;
	template <class T>
	void emit_full_connection(T &message, tavrixproto::connection_state &state,
	                          std::pair<const morv_ipv4_tuple, trovi_connection> &entry,
	                          uint64_t sampling_ratio);
	template <class T>
	void emit_connection(T &message, tavrixproto::connection_state &state,
	                     std::pair<const _process_tuple, trovi_connection> &entry,
	                     uint64_t sampling_ratio);
	void write_counters(tavrixproto::connection_categories *counters,
	                    trovi_connection &connection, uint64_t sampling_ratio);
	void report_truncation(const std::vector<reduced_connection> &successful,
	                       size_t reported_successful,
	                       const std::vector<reduced_connection> &incomplete,
	                       size_t reported_incomplete, const reduced_connections &reported);

	trovi *m_inspector;
	const trovi_configuration &m_configuration;
	trovi_event_source *m_event_source;
	std::unique_ptr<trovi_connection_manager> m_ipv4_connections;
	uint32_t m_last_truncation_log_s = 0;
	uint32_t m_last_truncation_event_s = 0;
};
