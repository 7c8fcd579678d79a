#include "counters/trovi_counter_time.h"

#include "counters/counter_output.h"
#include "counters/trovi_counter_time_bidirectional.h"
#include "counters/trovi_counter_time_bytes.h"

trovi_counter_time::trovi_counter_time(const trovi_counter_time &other)
    : trovi_counter_percentile(nullptr, nullptr), m_count(other.m_count), m_time_ns(other.m_time_ns)
{
	m_percentile = copy_estimator(other.m_percentile);
}

trovi_counter_time &trovi_counter_time::operator=(trovi_counter_time &other)
{
	if(this != &other)
	{
		m_count = other.m_count;
		m_time_ns = other.m_time_ns;
		if(other.m_percentile)
		{
			m_percentile = std::move(other.m_percentile);
		}
	}
	return *this;
}

void trovi_counter_time::add(const trovi_counter_time_bidirectional *other)
{
	m_count += other->m_count_in + other->m_count_out + other->m_count_other;
	m_time_ns += other->m_time_ns_in + other->m_time_ns_out + other->m_time_ns_other;
	merge_estimator(m_percentile, other->m_percentile_in, true);
	merge_estimator(m_percentile, other->m_percentile_out, true);
}

void trovi_counter_time::add(const trovi_counter_time_bytes *other)
{
	m_count += other->m_count_in + other->m_count_out + other->m_count_other;
	m_time_ns += other->m_time_ns_in + other->m_time_ns_out + other->m_time_ns_other;
}

void trovi_counter_time::subtract(uint32_t n, uint64_t t)
{
	if(m_count >= n && m_time_ns >= t)
	{
		m_count -= n;
		m_time_ns -= t;
	}
	else
	{
		m_count = 0;
		m_time_ns = 0;
	}
}

void trovi_counter_time::to_protobuf(tavrixproto::counter_time *message,
                                     uint64_t tot_relevant_time_ns, uint32_t sampling_ratio)
{
	message->set_time_ns(m_time_ns * sampling_ratio);
	message->set_time_percentage(
	    time_percentage(m_time_ns, tot_relevant_time_ns, sampling_ratio));
	message->set_count(m_count * sampling_ratio);
	write_estimator(m_percentile, m_serialize_pctl_data, message->mutable_percentile(),
	                [message] { return message->mutable_percentile_data(); });
}

void trovi_counter_time::coalesce_protobuf(tavrixproto::counter_time *message,
                                           uint64_t tot_relevant_time_ns, uint64_t &denominator,
                                           uint32_t sampling_ratio) const
{
	message->set_time_ns(message->time_ns() + m_time_ns * sampling_ratio);
	message->set_count(message->count() + m_count * sampling_ratio);
	if(tot_relevant_time_ns != 0)
	{
		const uint64_t share = tot_relevant_time_ns * sampling_ratio;
		const double average =
		    (static_cast<double>(m_time_ns) * 10000 +
		     static_cast<double>(message->time_percentage()) *
		         static_cast<double>(denominator)) /
		    (static_cast<double>(denominator) + static_cast<double>(share));
		message->set_time_percentage(static_cast<uint32_t>(saturating_u64(average)));
		denominator += share;
	}
}
