#pragma once

#include <cstdint>

namespace tavrixproto
{
class counter_syscall_errors;
}

/** Failed system calls of an interval, with the file, file-open and network ones apart. */
class trovi_error_counters
{
public:
	void clear();
	void add(const trovi_error_counters *other);
	/** Every count ORed: zero exactly when no failure is counted, as clear() leaves them. */
	uint32_t value_bits() const
	{
		return m_count | m_count_file | m_count_file_open | m_count_net;
	}
	/** Sets the message's counts; file and network counts of 0 stay unset. */
	void to_protobuf(tavrixproto::counter_syscall_errors *message,
	                 uint32_t sampling_ratio) const;
	/** Adds into a message holding other records' counts. */
	void coalesce_protobuf(tavrixproto::counter_syscall_errors *message,
	                       uint32_t sampling_ratio) const;

	uint32_t m_count = 0;
	uint32_t m_count_file = 0;
	uint32_t m_count_file_open = 0;
	uint32_t m_count_net = 0;
};
