/*
 * Copies and assigns a timed counter and folds direction-split counters into its single count and
 * time.
 */
#include "counters/trovi_counter_time.h"

#include "counters/trovi_counter_time_bidirectional.h"
#include "counters/trovi_counter_time_bytes.h"

trovi_counter_time::trovi_counter_time(const trovi_counter_time &other)
    : trovi_counter_percentile(nullptr, nullptr), trovi_time_values(other)
{
	m_percentile = copy_estimator(other.m_percentile);
}

trovi_counter_time &trovi_counter_time::operator=(trovi_counter_time &other)
{
	if(this != &other)
	{
		trovi_time_values::operator=(other);
		// A source without an estimator leaves the target's own in place, samples included.
		if(other.m_percentile)
		{
			m_percentile = std::move(other.m_percentile);
		}
	}
	return *this;
}

void trovi_counter_time::add(const trovi_counter_time_bidirectional *other)
{
	add_directions(other);
	// true merges even an estimator that this counter shares with the other.
	merge_estimator(m_percentile, other->m_percentile_in, true);
	merge_estimator(m_percentile, other->m_percentile_out, true);
}

void trovi_counter_time::add(const trovi_counter_time_bytes *other)
{
	add_directions(other);
}
