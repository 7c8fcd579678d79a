// The text memory report of the analyzer's tables, for diagnostics: the
// bounded writer its lines go through and the totals its walk gathers.
#pragma once

#include <cstddef>
#include <cstdint>

/**
 * Writes printf lines one after the other into a caller's buffer, never past
 * its size. A line that fails to format or does not fit whole ends the
 * report: it and every later line are refused and the result is -1.
 */
class memory_report_writer
{
public:
	memory_report_writer(char *buffer, size_t size);

	/** False once the report has failed. */
	bool line(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
	bool failed() const { return m_failed; }
	/** Characters written, or -1 when a line failed. */
	int result() const;

private:
	char *m_buffer;
	size_t m_size;
	size_t m_used = 0;
	bool m_failed = false;
};

/** The counts of the report's closing lines, gathered over the main threads. */
struct memory_report_totals
{
	uint32_t fds = 0;
	uint32_t ipv4 = 0;
	uint32_t ipv6 = 0;
	uint32_t dir = 0;
	uint32_t ipv4_server = 0;
	uint32_t ipv6_server = 0;
	uint32_t fifo = 0;
	uint32_t unix_socket = 0;
	uint32_t event = 0;
	uint32_t file = 0;
	uint32_t unknown = 0;
	uint32_t unsupported = 0;
	uint32_t signal = 0;
	uint32_t evtpoll = 0;
	uint32_t inotify = 0;
	uint32_t timerfd = 0;
	uint32_t transactions = 0;
	uint32_t http = 0;
	uint32_t mysql = 0;
	uint32_t postgres = 0;
	uint32_t mongodb = 0;
	uint64_t queued_client = 0;
	uint64_t queued_server = 0;
	uint64_t client_capacity = 0;
	uint64_t server_capacity = 0;

	/** Counts one descriptor of the capture library's type code. */
	void add_fd(int32_t type);
	/** Counts one partial transaction of its type (trovi_partial_transaction::type). */
	void add_transaction(uint32_t type);
	/** The closing lines, in the report's order; false when the writer refused one. */
	bool write(memory_report_writer &out) const;
};
