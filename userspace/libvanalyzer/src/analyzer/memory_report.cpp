/*
 * Formats a text report into a fixed buffer and keeps the counters printed at its end. The writer
 * remembers its first failure, so callers can chain lines and learn the outcome once from
 * result(). The totals grow by one descriptor or transaction at a time, and write() prints them
 * through the same writer.
 */
#include "memory_report.h"

#include "fd/trovi_partial_transaction.h"
#include "fds/morv_fdinfo.h"

#include <cstdarg>
#include <cstdio>

memory_report_writer::memory_report_writer(char *buffer, size_t size)
    : m_buffer(buffer), m_size(size)
{
}

bool memory_report_writer::line(const char *fmt, ...)
{
	if(m_failed)
	{
		return false;
	}
	// m_used stays below m_size after a line that fits, so this does not wrap; a size of 0 fails
	// on the first line. The room must also hold the terminator: with 10 bytes and 6 used, 3
	// characters fit and 4 do not.
	const size_t room = m_size - m_used;
	va_list args;
	va_start(args, fmt);
	const int n = vsnprintf(m_buffer + m_used, room, fmt, args);
	va_end(args);
	// vsnprintf tells the length the whole line needs; past the room it was
	// cut, and counting it would start the next line outside the buffer.
	if(n < 0 || static_cast<size_t>(n) >= room)
	{
		m_failed = true;
		return false;
	}
	// The terminator is not counted, so the next line overwrites it and the report stays one
	// string.
	m_used += static_cast<size_t>(n);
	return true;
}

int memory_report_writer::result() const
{
	return m_failed ? -1 : static_cast<int>(m_used);
}

void memory_report_totals::add_fd(int32_t type)
{
	++fds;
	switch(type)
	{
	case MORV_FD_IPV4:
		++ipv4;
		break;
	case MORV_FD_IPV6:
		++ipv6;
		break;
	case MORV_FD_DIRECTORY:
		++dir;
		break;
	case MORV_FD_IPV4_SERVER:
		++ipv4_server;
		break;
	case MORV_FD_IPV6_SERVER:
		++ipv6_server;
		break;
	case MORV_FD_PIPE:
		++fifo;
		break;
	case MORV_FD_UNIX:
		++unix_socket;
		break;
	case MORV_FD_EVENT:
		++event;
		break;
	case MORV_FD_FILE:
	case MORV_FD_FILE_V2:
		++file;
		break;
	case MORV_FD_UNSUPPORTED:
		++unsupported;
		break;
	case MORV_FD_SIGNALFD:
		++signal;
		break;
	case MORV_FD_EVENTPOLL:
		++evtpoll;
		break;
	case MORV_FD_INOTIFY:
		++inotify;
		break;
	case MORV_FD_TIMERFD:
		++timerfd;
		break;
	default:
		// Codes without a case are counted too, so add_fd() keeps the per-type counters adding up
		// to fds.
		++unknown;
		break;
	}
}

void memory_report_totals::add_transaction(uint32_t type)
{
	++transactions;
	switch(type)
	{
	case trovi_partial_transaction::TYPE_HTTP:
		++http;
		break;
	case trovi_partial_transaction::TYPE_MYSQL:
		++mysql;
		break;
	case trovi_partial_transaction::TYPE_POSTGRES:
		++postgres;
		break;
	case trovi_partial_transaction::TYPE_MONGODB:
		++mongodb;
		break;
	default:
		// Other types count in transactions alone, so that figure can exceed the sum of the four
		// named ones.
		break;
	}
}

bool memory_report_totals::write(memory_report_writer &out) const
{
	// The chain stops at the first refused line. The queue figures have to be filled in by the
	// caller, as neither add method touches them.
	return out.line("FDs: %d\n", fds) && out.line("  ipv4: %d\n", ipv4) &&
	       out.line("  ipv6: %d\n", ipv6) && out.line("  dir: %d\n", dir) &&
	       out.line("  ipv4s: %d\n", ipv4_server) && out.line("  ipv6s: %d\n", ipv6_server) &&
	       out.line("  fifo: %d\n", fifo) && out.line("  unix: %d\n", unix_socket) &&
	       out.line("  event: %d\n", event) && out.line("  file: %d\n", file) &&
	       out.line("  unknown: %d\n", unknown) &&
	       out.line("  unsupported: %d\n", unsupported) && out.line("  signal: %d\n", signal) &&
	       out.line("  evtpoll: %d\n", evtpoll) && out.line("  inotify: %d\n", inotify) &&
	       out.line("  timerfd: %d\n", timerfd) &&
	       out.line("transactions: %d\n", transactions) && out.line("  http: %d\n", http) &&
	       out.line("  mysql: %d\n", mysql) && out.line("  postgres: %d\n", postgres) &&
	       out.line("  mongodb: %d\n", mongodb) &&
	       out.line("  queued client: %d\n", static_cast<int>(queued_client)) &&
	       out.line("  queued server: %d\n", static_cast<int>(queued_server)) &&
	       out.line("  queue client capacity: %d\n", static_cast<int>(client_capacity)) &&
	       out.line("  queue server capacity: %d\n", static_cast<int>(server_capacity));
}
