#include "counters/trovi_counter_time_bidirectional.h"

#include "counters/counter_output.h"

#include <algorithm>

trovi_counter_time_bidirectional::trovi_counter_time_bidirectional(
    const trovi_counter_time_bidirectional &other)
    : trovi_counter_percentile_in_out(nullptr, nullptr), m_count_in(other.m_count_in),
      m_count_out(other.m_count_out), m_count_other(other.m_count_other),
      m_time_ns_in(other.m_time_ns_in), m_time_ns_out(other.m_time_ns_out),
      m_time_ns_other(other.m_time_ns_other)
{
	m_percentile_in = copy_estimator(other.m_percentile_in);
	m_percentile_out = copy_estimator(other.m_percentile_out);
}

trovi_counter_time_bidirectional &
trovi_counter_time_bidirectional::operator=(trovi_counter_time_bidirectional &other)
{
	if(this != &other)
	{
		m_count_in = other.m_count_in;
		m_count_out = other.m_count_out;
		m_count_other = other.m_count_other;
		m_time_ns_in = other.m_time_ns_in;
		m_time_ns_out = other.m_time_ns_out;
		m_time_ns_other = other.m_time_ns_other;
		if(other.m_percentile_in)
		{
			m_percentile_in = std::move(other.m_percentile_in);
		}
		if(other.m_percentile_out)
		{
			m_percentile_out = std::move(other.m_percentile_out);
		}
	}
	return *this;
}

void trovi_counter_time_bidirectional::to_protobuf(tavrixproto::counter_time_bidirectional *message,
                                                   uint32_t sampling_ratio)
{
	message->set_time_ns_in(m_time_ns_in * sampling_ratio);
	message->set_time_ns_out(m_time_ns_out * sampling_ratio);
	message->set_count_in(m_count_in * sampling_ratio);
	message->set_count_out(m_count_out * sampling_ratio);
	write_estimator(m_percentile_in, m_serialize_pctl_data, message->mutable_percentile_in(),
	                [message] { return message->mutable_percentile_in_data(); });
	write_estimator(m_percentile_out, m_serialize_pctl_data, message->mutable_percentile_out(),
	                [message] { return message->mutable_percentile_out_data(); });
}

void trovi_counter_time_bidirectional::coalesce_protobuf_add(
    tavrixproto::counter_time_bidirectional *message, uint32_t sampling_ratio) const
{
	message->set_time_ns_in(message->time_ns_in() + m_time_ns_in * sampling_ratio);
	message->set_time_ns_out(message->time_ns_out() + m_time_ns_out * sampling_ratio);
	message->set_count_in(message->count_in() + m_count_in * sampling_ratio);
	message->set_count_out(message->count_out() + m_count_out * sampling_ratio);
}

void trovi_counter_time_bidirectional::coalesce_protobuf_max(
    tavrixproto::counter_time_bidirectional *message, uint32_t sampling_ratio) const
{
	message->set_time_ns_in(
	    std::max<uint64_t>(message->time_ns_in(), m_time_ns_in * sampling_ratio));
	message->set_time_ns_out(
	    std::max<uint64_t>(message->time_ns_out(), m_time_ns_out * sampling_ratio));
	message->set_count_in(std::max<uint32_t>(message->count_in(), m_count_in * sampling_ratio));
	message->set_count_out(
	    std::max<uint32_t>(message->count_out(), m_count_out * sampling_ratio));
}
