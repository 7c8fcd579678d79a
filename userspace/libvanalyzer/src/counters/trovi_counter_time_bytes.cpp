#include "counters/trovi_counter_time_bytes.h"

#include "counters/counter_output.h"
#include "counters/trovi_counter_time.h"

trovi_counter_time_bytes::trovi_counter_time_bytes(const trovi_counter_time_bytes &other)
    : trovi_counter_time_bidirectional(other), m_bytes_in(other.m_bytes_in),
      m_bytes_out(other.m_bytes_out), m_bytes_other(other.m_bytes_other)
{
}

trovi_counter_time_bytes &trovi_counter_time_bytes::operator=(trovi_counter_time_bytes &other)
{
	if(this != &other)
	{
		trovi_counter_time_bidirectional::operator=(other);
		m_bytes_in = other.m_bytes_in;
		m_bytes_out = other.m_bytes_out;
		m_bytes_other = other.m_bytes_other;
	}
	return *this;
}

void trovi_counter_time_bytes::add(const trovi_counter_time_bidirectional *other, bool skip_counts)
{
	m_time_ns_in += other->m_time_ns_in;
	m_time_ns_out += other->m_time_ns_out;
	m_time_ns_other += other->m_time_ns_other;
	if(!skip_counts)
	{
		m_count_in += other->m_count_in;
		m_count_out += other->m_count_out;
		m_count_other += other->m_count_other;
	}
	merge_estimator(m_percentile_in, other->m_percentile_in, true);
	merge_estimator(m_percentile_out, other->m_percentile_out, true);
}

void trovi_counter_time_bytes::add(const trovi_counter_time *other)
{
	m_count_other += other->m_count;
	m_time_ns_other += other->m_time_ns;
}

void trovi_counter_time_bytes::to_protobuf(tavrixproto::counter_time_bytes *message,
                                           uint64_t tot_relevant_time_ns, uint32_t sampling_ratio)
{
	message->set_time_ns_in(m_time_ns_in * sampling_ratio);
	message->set_time_ns_out(m_time_ns_out * sampling_ratio);
	message->set_time_ns_other(m_time_ns_other * sampling_ratio);
	message->set_time_percentage_in(
	    time_percentage(m_time_ns_in, tot_relevant_time_ns, sampling_ratio));
	message->set_time_percentage_out(
	    time_percentage(m_time_ns_out, tot_relevant_time_ns, sampling_ratio));
	message->set_time_percentage_other(
	    time_percentage(m_time_ns_other, tot_relevant_time_ns, sampling_ratio));
	message->set_count_in(m_count_in * sampling_ratio);
	message->set_count_out(m_count_out * sampling_ratio);
	message->set_count_other(m_count_other * sampling_ratio);
	message->set_bytes_in(m_bytes_in * sampling_ratio);
	message->set_bytes_out(m_bytes_out * sampling_ratio);
	message->set_bytes_other(m_bytes_other * sampling_ratio);
	write_estimator(m_percentile_in, m_serialize_pctl_data, message->mutable_percentile_in(),
	                [message] { return message->mutable_percentile_in_data(); });
	write_estimator(m_percentile_out, m_serialize_pctl_data, message->mutable_percentile_out(),
	                [message] { return message->mutable_percentile_out_data(); });
}

void trovi_counter_time_bytes::coalesce_protobuf(tavrixproto::counter_time_bytes *message,
                                                 uint64_t tot_relevant_time_ns,
                                                 uint32_t sampling_ratio) const
{
	message->set_time_ns_in(message->time_ns_in() + m_time_ns_in * sampling_ratio);
	message->set_time_ns_out(message->time_ns_out() + m_time_ns_out * sampling_ratio);
	message->set_time_ns_other(message->time_ns_other() + m_time_ns_other * sampling_ratio);
	if(tot_relevant_time_ns != 0)
	{
		message->set_time_percentage_in(
		    message->time_percentage_in() +
		    time_percentage(m_time_ns_in, tot_relevant_time_ns, sampling_ratio));
		message->set_time_percentage_out(
		    message->time_percentage_out() +
		    time_percentage(m_time_ns_out, tot_relevant_time_ns, sampling_ratio));
		message->set_time_percentage_other(
		    message->time_percentage_other() +
		    time_percentage(m_time_ns_other, tot_relevant_time_ns, sampling_ratio));
	}
	message->set_count_in(message->count_in() + m_count_in * sampling_ratio);
	message->set_count_out(message->count_out() + m_count_out * sampling_ratio);
	message->set_count_other(message->count_other() + m_count_other * sampling_ratio);
	message->set_bytes_in(message->bytes_in() + m_bytes_in * sampling_ratio);
	message->set_bytes_out(message->bytes_out() + m_bytes_out * sampling_ratio);
	message->set_bytes_other(message->bytes_other() + m_bytes_other * sampling_ratio);
}
