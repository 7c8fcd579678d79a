/*
 * Creates and copies estimators and refills slots by the rule of estimator_slot: an estimator to
 * share wins, and only without one does the set matter.
 */
#include "counters/trovi_counter_percentile.h"

#include "counters/percentile.h"

std::shared_ptr<percentile> new_estimator(const std::set<double> &percentiles)
{
	return std::make_shared<percentile>(percentiles, percentile::STANDARD_MAX_ERROR);
}

std::shared_ptr<percentile> copy_estimator(const std::shared_ptr<percentile> &source)
{
	return source ? std::make_shared<percentile>(*source) : nullptr;
}

// An empty set with nothing to share empties the slot.
void trovi_counter_percentile::set_percentiles(const std::set<double> &percentiles,
                                               const trovi_counter_percentile *share)
{
	m_percentile = estimator_slot(&percentiles, share ? &share->m_percentile : nullptr);
}

void trovi_counter_percentile_in_out::set_percentiles(const std::set<double> &percentiles,
                                                      const trovi_counter_percentile_in_out *share)
{
	// Each direction is resolved alone: a share holding just an in estimator still leaves out to
	// the set.
	m_percentile_in = estimator_slot(&percentiles, share ? &share->m_percentile_in : nullptr);
	m_percentile_out = estimator_slot(&percentiles, share ? &share->m_percentile_out : nullptr);
}
