// One interval's request statistics of the four decoded protocols (HTTP,
// MySQL, PostgreSQL, MongoDB) of a process, container or host. Filled by
// completed transactions and by merging other states; marked, written and
// cleared at every flush. Capture thread only.
#pragma once

#include "protocols/mongodb_state.h"
#include "protocols/sql_state.h"
#include "protocols/trovi_http_state.h"

#include <cstdint>
#include <set>

class trovi_partial_transaction;
namespace tavrixproto
{
class proto_info;
}

class trovi_protostate
{
public:
	/** Hands a completed transaction to the state of its protocol; others are ignored. */
	void update(const trovi_partial_transaction *tr, uint64_t duration, bool is_server,
	            uint32_t truncation_size);
	/** Merges the other state's records; no admission limit applies. */
	void add(const trovi_protostate *other);
	/** Empties every table; quantile sets and serialise flags stay. */
	void clear();
	void set_percentiles(const std::set<double> &percentiles);
	void set_serialize_pctl_data(bool serialize);
	/** Writes the marked records and the totals of each protocol that has traffic. */
	void to_protobuf(tavrixproto::proto_info *msg, uint32_t sampling_ratio,
	                 uint32_t limit) const;
	/** Adds the totals only. */
	void coalesce_protobuf(tavrixproto::proto_info *msg, uint32_t sampling_ratio) const;

	trovi_http_state m_http;
	sql_state m_mysql;
	sql_state m_postgres;
	mongodb_state m_mongodb;
};
