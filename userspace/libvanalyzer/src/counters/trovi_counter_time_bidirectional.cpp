/*
 * Copying duplicates both estimators, while assignment moves them out of the source, which is why
 * its parameter is not const.
 */
#include "counters/trovi_counter_time_bidirectional.h"

trovi_counter_time_bidirectional::trovi_counter_time_bidirectional(
    const trovi_counter_time_bidirectional &other)
    : trovi_counter_percentile_in_out(nullptr, nullptr), trovi_bidirectional_values(other)
{
	// Gives two separate copies even when both source slots held one estimator.
	m_percentile_in = copy_estimator(other.m_percentile_in);
	m_percentile_out = copy_estimator(other.m_percentile_out);
}

trovi_counter_time_bidirectional &
trovi_counter_time_bidirectional::operator=(trovi_counter_time_bidirectional &other)
{
	if(this != &other)
	{
		trovi_bidirectional_values::operator=(other);
		take_estimators(other);
	}
	return *this;
}
