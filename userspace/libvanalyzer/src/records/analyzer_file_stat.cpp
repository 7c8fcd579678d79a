/*
 * Copies one record's six counters into a file_stat message field by field, without naming the
 * entry.
 */
#include "records/analyzer_file_stat.h"

#include "tavrix.pb.h"

void analyzer_file_stat::to_protobuf(tavrixproto::file_stat *message) const
{
	message->set_bytes(m_bytes);
	message->set_time_ns(m_time_ns);
	message->set_open_count(m_open_count);
	message->set_errors(m_errors);
	message->set_bytes_in(m_bytes_in);
	message->set_bytes_out(m_bytes_out);
}
