#include "counters/trovi_connection_counters.h"

#include "tavrix.pb.h"

void trovi_connection_counters::clear()
{
	m_server.clear();
	m_client.clear();
	m_error_count = 0;
}

void trovi_connection_counters::add(const trovi_connection_counters *other)
{
	m_server.add(&other->m_server);
	m_client.add(&other->m_client);
	m_error_count += other->m_error_count;
}

void trovi_connection_counters::to_protobuf(tavrixproto::connection_categories *message,
                                            uint32_t sampling_ratio) const
{
	m_server.to_protobuf(message->mutable_server(), sampling_ratio);
	m_client.to_protobuf(message->mutable_client(), sampling_ratio);
}
