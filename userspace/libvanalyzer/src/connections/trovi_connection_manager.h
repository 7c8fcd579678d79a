#pragma once

#include "connections/ip4t_hash.h"
#include "connections/trovi_conn_message.h"
#include "connections/trovi_connection.h"

#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>
#include <unordered_map>

class feature_base;
class trovi;

/**
 * The analyzer's table of IPv4 connections, keyed by socket tuple, and the
 * subscribers told of new TCP connections and of state changes (the secure
 * audit and the network topology). Capture thread only; handlers run
 * synchronously and must copy what they keep.
 */
class trovi_connection_manager
{
public:
	using new_tcp_handler = std::function<void(const morv_ipv4_tuple &, trovi_connection &,
	                                           trovi_connection::state_transition)>;
	using message_handler = std::function<void(const trovi_conn_message &)>;

	/**
	 * inspector gives the processes' thread records; has_audit_tap turns
	 * on the records' state history; track_pending tells subscribers of
	 * connects still in progress.
	 */
	trovi_connection_manager(trovi *inspector, bool has_audit_tap,
	                         const std::set<double> &percentiles, bool track_pending);

	/**
	 * Adds or refreshes the record of a local side of key; null, counted in
	 * m_n_drops, when the table is full.
	 */
	trovi_connection *add_connection(const morv_ipv4_tuple &key, const std::string *comm,
	                                 int64_t pid, int64_t tid, int64_t fd, bool is_client,
	                                 uint64_t timestamp, uint8_t flags, int32_t error_code);
	/**
	 * add_connection of the record find_connection gave for key (turned to
	 * the table's orientation): the same change without a second lookup.
	 */
	trovi_connection *add_side(trovi_connection &connection, const morv_ipv4_tuple &key,
	                           const std::string *comm, int64_t pid, int64_t tid, int64_t fd,
	                           bool is_client, uint64_t timestamp, uint8_t flags,
	                           int32_t error_code);

	/**
	 * The record of the tuple in either direction, or null; a record found
	 * reversed rewrites tuple to the table's orientation. Stamps the record
	 * with ts. Inline: the descriptor listener looks up on every socket I/O.
	 */
	trovi_connection *find_connection(morv_ipv4_tuple &tuple, uint64_t ts)
	{
		auto it = m_connections.find(tuple);
		if(it == m_connections.end())
		{
			const morv_ipv4_tuple reversed{tuple.dip, tuple.sip, tuple.dport,
			                               tuple.sport, tuple.l4proto};
			it = m_connections.find(reversed);
			if(it == m_connections.end())
			{
				return nullptr;
			}
			tuple = reversed;
		}
		it->second.m_timestamp = ts;
		return &it->second;
	}
	/** Drops one socket's reference of the tuple's record (this orientation only). */
	void remove_connection(const morv_ipv4_tuple &tuple);
	/** Drops one socket's reference; the last one marks the record closed. */
	void release_connection(trovi_connection &connection);

	/** Tells the message handlers of the change and arms the record's state callback. */
	void notify_message_handlers(trovi_connection &connection, const morv_ipv4_tuple &tuple,
	                             int old_refcount, bool is_client, bool new_connection);

	std::unordered_map<morv_ipv4_tuple, trovi_connection, ip4t_hash, ip4t_cmp> m_connections;
	uint32_t m_n_drops = 0;
	/** When stale records were last pruned (ns); 0 before the first pruning time is set. */
	uint64_t m_last_pruning_ns = 0;
	std::set<double> m_percentiles;
	bool m_track_pending;
	std::list<new_tcp_handler> m_new_tcp_handlers;
	std::list<message_handler> m_message_handlers;

private:
	/** Whether the table is full; a full table refuses known tuples too. */
	bool refuse();
	trovi_connection *take_side(trovi_connection &connection, const morv_ipv4_tuple &key,
	                            bool new_connection, const std::string *comm, int64_t pid,
	                            int64_t tid, int64_t fd, bool is_client, uint64_t timestamp,
	                            uint8_t flags, int32_t error_code);
	void send(int32_t state, const morv_ipv4_tuple &tuple, const trovi_connection *connection,
	          bool new_connection) const;

	trovi *m_inspector;
	bool m_has_audit_tap;
	// The features whose subscribers keep the sides' processes, looked up
	// once (features register while static objects are built); null when
	// not registered.
	const feature_base *m_secure_audit;
	const feature_base *m_network_topology;
};
