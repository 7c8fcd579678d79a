#pragma once

#include "counters/percentile.h"

#include <memory>
#include <set>

// The helpers below run for every counter of every thread at its creation
// and at each flush, mostly on empty slots: their tests are inline.

/** A new estimator of the percentiles, which are not empty. */
std::shared_ptr<percentile> new_estimator(const std::set<double> &percentiles);

/** The slot rule: the shared estimator, else a new one from the set, else none. */
inline std::shared_ptr<percentile> estimator_slot(const std::set<double> *percentiles,
                                                  const std::shared_ptr<percentile> *shared)
{
	if(shared != nullptr && *shared)
	{
		return *shared;
	}
	if(percentiles != nullptr && !percentiles->empty())
	{
		return new_estimator(*percentiles);
	}
	return nullptr;
}

/** Empties the estimator when there is one. */
inline void reset_estimator(const std::shared_ptr<percentile> &estimator)
{
	if(estimator)
	{
		estimator->reset();
	}
}

/**
 * Merges source into target when both exist, are distinct and source holds
 * samples; same_object_too drops the distinctness test.
 */
inline void merge_estimator(const std::shared_ptr<percentile> &target,
                            const std::shared_ptr<percentile> &source, bool same_object_too = false)
{
	if(target && source && (same_object_too || target != source) && source->sample_count() != 0)
	{
		target->merge(source.get());
	}
}

/** A copy of the estimator, or none. */
std::shared_ptr<percentile> copy_estimator(const std::shared_ptr<percentile> &source);

/**
 * Estimator slots of the time-carrying counters. A slot is empty unless a
 * percentile set was given; it shares the estimator of the holder passed as
 * share when that one has one, so several counters can feed one
 * distribution.
 */
class trovi_counter_percentile
{
public:
	trovi_counter_percentile(const std::set<double> *percentiles,
	                         const trovi_counter_percentile *share)
	    : m_percentile(estimator_slot(percentiles, share ? &share->m_percentile : nullptr))
	{
	}

	/** Replaces the slot; values and the digest flag are left alone. */
	void set_percentiles(const std::set<double> &percentiles,
	                     const trovi_counter_percentile *share);
	void set_serialize_pctl_data(bool serialize) { m_serialize_pctl_data = serialize; }

	std::shared_ptr<percentile> m_percentile;
	/** Whether writing also emits the digest itself. */
	bool m_serialize_pctl_data = false;
};

/** The same for counters with an in and an out direction. */
class trovi_counter_percentile_in_out
{
public:
	trovi_counter_percentile_in_out(const std::set<double> *percentiles,
	                                const trovi_counter_percentile_in_out *share)
	    : m_percentile_in(
	          estimator_slot(percentiles, share ? &share->m_percentile_in : nullptr)),
	      m_percentile_out(
	          estimator_slot(percentiles, share ? &share->m_percentile_out : nullptr))
	{
	}

	void set_percentiles(const std::set<double> &percentiles,
	                     const trovi_counter_percentile_in_out *share);
	void set_serialize_pctl_data(bool serialize) { m_serialize_pctl_data = serialize; }

	void reset_estimators()
	{
		reset_estimator(m_percentile_in);
		reset_estimator(m_percentile_out);
	}
	/** Merges the source's estimators into these, direction by direction (merge_estimator). */
	void merge_estimators(const trovi_counter_percentile_in_out &source,
	                      bool same_object_too = false)
	{
		merge_estimator(m_percentile_in, source.m_percentile_in, same_object_too);
		merge_estimator(m_percentile_out, source.m_percentile_out, same_object_too);
	}
	/** Takes over each estimator the source has. */
	void take_estimators(trovi_counter_percentile_in_out &source)
	{
		if(source.m_percentile_in)
		{
			m_percentile_in = std::move(source.m_percentile_in);
		}
		if(source.m_percentile_out)
		{
			m_percentile_out = std::move(source.m_percentile_out);
		}
	}

	std::shared_ptr<percentile> m_percentile_in;
	std::shared_ptr<percentile> m_percentile_out;
	bool m_serialize_pctl_data = false;
};
