#pragma once

#include <memory>
#include <set>

class percentile;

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
	                         const trovi_counter_percentile *share);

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
	                                const trovi_counter_percentile_in_out *share);

	void set_percentiles(const std::set<double> &percentiles,
	                     const trovi_counter_percentile_in_out *share);
	void set_serialize_pctl_data(bool serialize) { m_serialize_pctl_data = serialize; }

	std::shared_ptr<percentile> m_percentile_in;
	std::shared_ptr<percentile> m_percentile_out;
	bool m_serialize_pctl_data = false;
};

/** The slot rule: the shared estimator, else a new one from the set, else none. */
std::shared_ptr<percentile> estimator_slot(const std::set<double> *percentiles,
                                           const std::shared_ptr<percentile> *shared);

/** Empties the estimator when there is one. */
void reset_estimator(const std::shared_ptr<percentile> &estimator);

/**
 * Merges source into target when both exist, are distinct and source holds
 * samples; same_object_too drops the distinctness test.
 */
void merge_estimator(const std::shared_ptr<percentile> &target,
                     const std::shared_ptr<percentile> &source, bool same_object_too = false);

/** A copy of the estimator, or none. */
std::shared_ptr<percentile> copy_estimator(const std::shared_ptr<percentile> &source);
