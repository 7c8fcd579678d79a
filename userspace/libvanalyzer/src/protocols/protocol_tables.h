// What the HTTP, SQL and MongoDB states share: the quantile settings of the
// records they create, the admission rule of tables with a limit, the walk
// that writes a table's selected records and the writing of the totals.
#pragma once

#include "protocols/trovi_request_details.h"

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>

class percentile;
namespace tavrixproto
{
class counter_proto_entry;
}

/** Admitted records per text-keyed SQL and MongoDB table. */
constexpr uint32_t MAX_QUERY_TABLE_KEYS = 1024;

/**
 * The key's record; a new key is admitted only while the table holds fewer
 * than limit entries, else null.
 */
template <typename K, typename V>
V *admit_key(std::unordered_map<K, V> *table, const K &key, uint32_t limit)
{
	auto it = table->find(key);
	if(it != table->end())
	{
		return &it->second;
	}
	if(table->size() >= limit)
	{
		return nullptr;
	}
	return &(*table)[key];
}

/**
 * Calls write(key, record) for at most limit selected records, in the
 * table's order.
 */
template <typename K, typename V, typename W>
void write_selected(const std::unordered_map<K, V> &table, uint32_t limit, W write)
{
	uint32_t written = 0;
	for(auto it = table.begin(); it != table.end() && written < limit; ++it)
	{
		if((it->second.m_flags & REQ_FLAG_SELECTED) != 0)
		{
			write(it->first, it->second);
			written++;
		}
	}
}

/** Writes an estimator's percentiles (and its digest when asked), then empties it. */
void write_percentiles(tavrixproto::counter_proto_entry *counters,
                       const std::shared_ptr<percentile> &estimator, bool serialize_data);

/** Adds a totals record into a message that may already hold others' totals. */
void coalesce_totals(tavrixproto::counter_proto_entry *counters,
                     const trovi_request_details &totals, uint32_t sampling_ratio);

class protocol_state_base
{
public:
	std::set<double> m_percentiles;
	bool m_serialize_pctl_data = false;

protected:
	/** The percentile writer of one element's or totals' counters. */
	trovi_request_details::percentile_writer
	writer_for(tavrixproto::counter_proto_entry *counters) const;

	/** Writes the record's counters with this state's percentile writer. */
	void write_record(tavrixproto::counter_proto_entry *counters,
	                  const trovi_request_details &record, uint32_t sampling_ratio) const;

	/** Totals are written only when their time is not 0. */
	template <typename M>
	void write_totals(M *msg, const trovi_request_details &server,
	                  const trovi_request_details &client, uint32_t sampling_ratio) const
	{
		if(server.m_time_tot != 0)
		{
			write_record(msg->mutable_server_totals(), server, sampling_ratio);
		}
		if(client.m_time_tot != 0)
		{
			write_record(msg->mutable_client_totals(), client, sampling_ratio);
		}
	}

	template <typename M>
	static void coalesce_both(M *msg, const trovi_request_details &server,
	                          const trovi_request_details &client, uint32_t sampling_ratio)
	{
		if(server.m_time_tot != 0)
		{
			coalesce_totals(msg->mutable_server_totals(), server, sampling_ratio);
		}
		if(client.m_time_tot != 0)
		{
			coalesce_totals(msg->mutable_client_totals(), client, sampling_ratio);
		}
	}
};
