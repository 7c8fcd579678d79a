#include "counters/trovi_error_counters.h"

#include "tavrix.pb.h"

void trovi_error_counters::clear()
{
	m_count = 0;
	m_count_file = 0;
	m_count_file_open = 0;
	m_count_net = 0;
}

void trovi_error_counters::add(const trovi_error_counters *other)
{
	m_count += other->m_count;
	m_count_file += other->m_count_file;
	m_count_file_open += other->m_count_file_open;
	m_count_net += other->m_count_net;
}

void trovi_error_counters::to_protobuf(tavrixproto::counter_syscall_errors *message,
                                       uint32_t sampling_ratio) const
{
	message->set_count(m_count * sampling_ratio);
	if(m_count_file != 0)
	{
		message->set_count_file(m_count_file * sampling_ratio);
	}
	if(m_count_file_open != 0)
	{
		message->set_count_file_open(m_count_file_open * sampling_ratio);
	}
	if(m_count_net != 0)
	{
		message->set_count_net(m_count_net * sampling_ratio);
	}
}

void trovi_error_counters::coalesce_protobuf(tavrixproto::counter_syscall_errors *message,
                                             uint32_t sampling_ratio) const
{
	message->set_count(message->count() + m_count * sampling_ratio);
	if(m_count_file != 0)
	{
		message->set_count_file(message->count_file() + m_count_file * sampling_ratio);
	}
	if(m_count_file_open != 0)
	{
		message->set_count_file_open(message->count_file_open() +
		                             m_count_file_open * sampling_ratio);
	}
	if(m_count_net != 0)
	{
		message->set_count_net(message->count_net() + m_count_net * sampling_ratio);
	}
}
