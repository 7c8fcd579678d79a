// The figures of one request-table key (a URL, a status code, a statement,
// a table list, a collection, an operation) over one interval: how many
// requests, how many failed, their summed and longest duration and bytes,
// and optionally a latency estimator. A record whose m_ncalls is 0 is unset:
// the first update or merge initialises it instead of adding to it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

class percentile;
class trovi_url_group;
namespace tavrixproto
{
class counter_proto_entry;
}

/** The top-N selection chose the record to be written. */
constexpr uint32_t REQ_FLAG_SELECTED = 1;

class trovi_request_details
{
public:
	using percentile_writer = std::function<void(std::shared_ptr<percentile>)>;

	/** Merges the other's figures; an unset record becomes a deep copy of it. */
	trovi_request_details &operator+=(const trovi_request_details &other);

	/**
	 * Writes the counters scaled by the sampling ratio (counts and bytes as
	 * 32-bit products, the total time as a 64-bit one, the maximum unscaled)
	 * and hands the estimator to the percentile writer.
	 */
	void to_protobuf(tavrixproto::counter_proto_entry *counters, uint32_t sampling_ratio,
	                 const percentile_writer &pctl_writer) const;

	/** A fresh estimator for a non-empty set; an empty set keeps the current one. */
	void set_percentiles(const std::set<double> &percentiles);

	/** Whether every figure is 0 and there is no estimator: a new record. */
	bool is_blank() const
	{
		return m_ncalls == 0 && m_nerrors == 0 && m_time_max == 0 && m_bytes_in == 0 &&
		       m_bytes_out == 0 && m_flags == 0 && m_time_tot == 0 && !m_percentile;
	}

	uint32_t m_ncalls = 0;
	uint32_t m_nerrors = 0;
	uint64_t m_time_max = 0;
	uint32_t m_bytes_in = 0;
	uint32_t m_bytes_out = 0;
	uint32_t m_flags = 0;
	uint64_t m_time_tot = 0;
	std::shared_ptr<percentile> m_percentile;
};

/** Record of the SQL and MongoDB tables. */
class trovi_query_details : public trovi_request_details
{
};

/** Record of the URL tables, with the URL groups the URL belongs to. */
class trovi_url_details : public trovi_request_details
{
public:
	using group_map = std::map<std::string, std::shared_ptr<trovi_url_group>>;

	/** Records the groups whose pattern matches the whole URL, once in the record's life. */
	void match_url_if_unmatched(const group_map &groups, const std::string &url);

	bool m_matched = false;
	std::unordered_set<std::shared_ptr<trovi_url_group>> m_url_groups;
};

/** The text cut to max_len characters, ending in "..." when it was longer. */
std::string truncate_str(const std::string &text, uint32_t max_len);
