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

	/**
	 * Writes the six counters, unscaled, into a file_stat message; the caller
	 * names the entry. A template, like the maps' emitters, so that the
	 * record's readers need not parse the metrics schema.
	 */
	template <class Message> void to_protobuf(Message *message) const
	{
		message->set_bytes(m_bytes);
		message->set_time_ns(m_time_ns);
		message->set_open_count(m_open_count);
		message->set_errors(m_errors);
		message->set_bytes_in(m_bytes_in);
		message->set_bytes_out(m_bytes_out);
	}

	// Rankings of the top-N selection: true when a has the strictly greater figure.
	static bool cmp_bytes(const analyzer_file_stat *a, const analyzer_file_stat *b)
	{
		return a->m_bytes > b->m_bytes;
	}
	static bool cmp_time(const analyzer_file_stat *a, const analyzer_file_stat *b)
	{
		return a->m_time_ns > b->m_time_ns;
	}
	static bool cmp_errors(const analyzer_file_stat *a, const analyzer_file_stat *b)
	{
		return a->m_errors > b->m_errors;
	}
	static bool cmp_open_count(const analyzer_file_stat *a, const analyzer_file_stat *b)
	{
		return a->m_open_count > b->m_open_count;
	}

	uint64_t m_time_ns = 0;
	uint32_t m_bytes = 0;
	uint32_t m_bytes_in = 0;
	uint32_t m_bytes_out = 0;
	uint32_t m_errors = 0;
	uint32_t m_open_count = 0;
	bool m_marked = false;
};
