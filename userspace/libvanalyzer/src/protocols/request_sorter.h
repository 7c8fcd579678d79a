// Maintenance and top-N selection of request tables: hash maps from a key
// (a text or a code) to a trovi_request_details record. A candidate list
// gathers iterators into one or more tables; the selection sets
// REQ_FLAG_SELECTED in place and reorders only the list.
#pragma once

#include "counters/percentile.h"
#include "fd/trovi_partial_transaction.h"
#include "protocols/trovi_request_details.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

template <typename K, typename V> class request_sorter
{
public:
	using table = std::unordered_map<K, V>;
	using entry = typename table::iterator;
	using list = std::vector<entry>;
	using comparison = bool (*)(const entry &, const entry &);

	/** Adds one completed request: the transaction's last request and response bytes. */
	static void update(V *record, const trovi_partial_transaction *tr, int64_t duration,
	                   bool failed, const std::set<double> &quantiles)
	{
		const uint64_t time = static_cast<uint64_t>(duration);
		if(record->m_ncalls == 0)
		{
			record->m_ncalls = 1;
			record->m_nerrors = failed ? 1 : 0;
			if(!quantiles.empty())
			{
				record->m_percentile = std::make_shared<percentile>(
				    quantiles, percentile::STANDARD_MAX_ERROR);
			}
			add_time(record, time);
			record->m_time_max = time;
			record->m_bytes_in = tr->m_prev_bytes_in;
			record->m_bytes_out = tr->m_prev_bytes_out;
			return;
		}
		record->m_ncalls++;
		if(failed)
		{
			record->m_nerrors++;
		}
		add_time(record, time);
		record->m_bytes_in += tr->m_prev_bytes_in;
		record->m_bytes_out += tr->m_prev_bytes_out;
		if(time > record->m_time_max)
		{
			record->m_time_max = time;
		}
	}

	/** Adds every source record into the destination's record of its key; no limit. */
	static void merge_maps(table *dst, const table *src)
	{
		for(const auto &kv : *src)
		{
			(*dst)[kv.first] += kv.second;
		}
	}

	static bool cmp_ncalls(const entry &a, const entry &b)
	{
		return a->second.m_ncalls > b->second.m_ncalls;
	}
	static bool cmp_time_avg(const entry &a, const entry &b)
	{
		return a->second.m_time_tot / a->second.m_ncalls >
		       b->second.m_time_tot / b->second.m_ncalls;
	}
	static bool cmp_time_max(const entry &a, const entry &b)
	{
		return a->second.m_time_max > b->second.m_time_max;
	}
	static bool cmp_bytes_tot(const entry &a, const entry &b)
	{
		return uint32_t(a->second.m_bytes_in + a->second.m_bytes_out) >
		       uint32_t(b->second.m_bytes_in + b->second.m_bytes_out);
	}
	static bool cmp_nerrors(const entry &a, const entry &b)
	{
		return a->second.m_nerrors > b->second.m_nerrors;
	}

	/** Selects the top n entries by calls, average time, maximum time, bytes and errors. */
	static void mark_top(list *candidates, size_t n)
	{
		mark_top_by(candidates, n, cmp_ncalls, false);
		mark_top_by(candidates, n, cmp_time_avg, false);
		mark_top_by(candidates, n, cmp_time_max, false);
		mark_top_by(candidates, n, cmp_bytes_tot, false);
		mark_top_by(candidates, n, cmp_nerrors, true);
	}

	/**
	 * Selects the top n entries by one criterion; with errors_only the
	 * marking stops at the first entry without errors.
	 */
	static void mark_top_by(list *candidates, size_t n, comparison cmp, bool errors_only)
	{
		if(candidates->size() > n)
		{
			std::partial_sort(candidates->begin(), candidates->begin() + n,
			                  candidates->end(), cmp);
		}
		const size_t count = std::min(n, candidates->size());
		for(size_t j = 0; j < count; j++)
		{
			V &record = (*candidates)[j]->second;
			if(errors_only && record.m_nerrors == 0)
			{
				break;
			}
			record.m_flags |= REQ_FLAG_SELECTED;
		}
	}

private:
	static void add_time(V *record, uint64_t time)
	{
		record->m_time_tot += time;
		if(record->m_percentile)
		{
			record->m_percentile->add(time);
		}
	}
};

/** The same five criteria with a quota of n entries per group instead of per list. */
template <typename K, typename V, typename G> class group_request_sorter
{
public:
	using sorter = request_sorter<K, V>;
	using list = typename sorter::list;
	using excluder = bool (*)(const V *);

	static bool never_excluder(const V *) { return false; }
	static bool error_excluder(const V *record) { return record->m_nerrors == 0; }

	static void mark_top(list *candidates, size_t n)
	{
		mark_top_by(candidates, n, sorter::cmp_ncalls, never_excluder);
		mark_top_by(candidates, n, sorter::cmp_time_avg, never_excluder);
		mark_top_by(candidates, n, sorter::cmp_time_max, never_excluder);
		mark_top_by(candidates, n, sorter::cmp_bytes_tot, never_excluder);
		mark_top_by(candidates, n, sorter::cmp_nerrors, error_excluder);
	}

private:
	static void mark_top_by(list *candidates, size_t n, typename sorter::comparison cmp,
	                        excluder excluded)
	{
		std::sort(candidates->begin(), candidates->end(), cmp);
		std::unordered_map<const G *, size_t> counts;
		for(auto &candidate : *candidates)
		{
			V &record = candidate->second;
			if(excluded(&record))
			{
				continue;
			}
			for(const auto &group : record.m_url_groups)
			{
				size_t &count = counts[group.get()];
				if(count < n)
				{
					record.m_flags |= REQ_FLAG_SELECTED;
					count++;
				}
			}
		}
	}
};
