#include "counters/trovi_transaction_counters.h"

namespace
{

// Keeps the single transaction t when it is longer than the current maximum.
void offer_single(uint32_t &max_count, uint64_t &max_time, uint32_t n, uint64_t t)
{
	if(n == 1 && (max_count == 0 || max_time < t))
	{
		max_count = 1;
		max_time = t;
	}
}

void take_larger(uint32_t &max_count, uint64_t &max_time, uint32_t other_count, uint64_t other_time)
{
	if(max_count == 0 || (other_count != 0 && max_time < other_time))
	{
		max_count = other_count;
		max_time = other_time;
	}
}

} // namespace

trovi_transaction_counters::trovi_transaction_counters(const std::set<double> *percentiles,
                                                       const trovi_transaction_counters *share)
    : m_counter(percentiles, share ? &share->m_counter : nullptr)
{
}

trovi_transaction_counters &trovi_transaction_counters::operator=(trovi_transaction_counters &other)
{
	if(this != &other)
	{
		m_counter = other.m_counter;
		m_max_counter = other.m_max_counter;
		m_has_percentiles = other.m_has_percentiles;
	}
	return *this;
}

bool trovi_transaction_counters::is_empty() const
{
	const auto no_samples = [](const std::shared_ptr<percentile> &estimator)
	{ return !estimator || estimator->sample_count() == 0; };
	return value_bits() == 0 && no_samples(m_counter.m_percentile_in) &&
	       no_samples(m_counter.m_percentile_out);
}

void trovi_transaction_counters::clear()
{
	m_counter.clear();
	// The maximum never carries estimators (set_percentiles).
	m_max_counter.clear_values();
}

void trovi_transaction_counters::add_in(uint32_t n, uint64_t t)
{
	offer_single(m_max_counter.m_count_in, m_max_counter.m_time_ns_in, n, t);
	m_counter.add_in(n, t);
}

void trovi_transaction_counters::add_out(uint32_t n, uint64_t t)
{
	offer_single(m_max_counter.m_count_out, m_max_counter.m_time_ns_out, n, t);
	m_counter.add_out(n, t);
}

void trovi_transaction_counters::add(const trovi_transaction_counters *other)
{
	if(other->is_empty())
	{
		return;
	}
	take_larger(m_max_counter.m_count_in, m_max_counter.m_time_ns_in,
	            other->m_max_counter.m_count_in, other->m_max_counter.m_time_ns_in);
	take_larger(m_max_counter.m_count_out, m_max_counter.m_time_ns_out,
	            other->m_max_counter.m_count_out, other->m_max_counter.m_time_ns_out);
	m_counter.add(&other->m_counter);
}

void trovi_transaction_counters::set_percentiles(const std::set<double> &percentiles,
                                                 const trovi_transaction_counters *share)
{
	m_counter.set_percentiles(percentiles, share ? &share->m_counter : nullptr);
	m_has_percentiles = !percentiles.empty();
}
