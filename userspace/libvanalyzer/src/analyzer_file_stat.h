// One file's (or device's) I/O statistics of an interval.
#pragma once

#include <cstdint>

class analyzer_file_stat
{
public:
	/** Adds the other's figures field by field. */
	void aggregate(const analyzer_file_stat &other)
	{
		m_time_ns += other.m_time_ns;
		m_bytes += other.m_bytes;
		m_bytes_in += other.m_bytes_in;
		m_bytes_out += other.m_bytes_out;
		m_errors += other.m_errors;
		m_open_count += other.m_open_count;
	}

	uint64_t m_time_ns = 0;
	uint32_t m_bytes = 0;
	uint32_t m_bytes_in = 0;
	uint32_t m_bytes_out = 0;
	uint32_t m_errors = 0;
	uint32_t m_open_count = 0;
	bool m_marked = false;
};
