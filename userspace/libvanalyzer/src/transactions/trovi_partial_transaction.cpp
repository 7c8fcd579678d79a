// The direction state machine of the descriptor's partial transaction.
#include "fd/trovi_partial_transaction.h"

#include "fd/trovi_fdinfo.h"
#include "fd/trovi_protocol_parser.h"
#include "records/analyzer_thread.h"
#include "records/record_context.h"
#include "transactions/trovi_transaction_table.h"

void trovi_partial_transaction::save_phase(uint32_t bytes_in, uint32_t bytes_out)
{
	m_prev_direction = m_direction;
	m_prev_bytes_in = bytes_in;
	m_prev_bytes_out = bytes_out;
	m_prev_start_time = m_start_time;
	m_prev_end_time = m_end_time;
	m_prev_first_exit_time = m_first_exit_time;
	if(m_stalled)
	{
		// The stalled request's phase, or the response to it: no request
		// for the transaction table to count.
		m_prev_direction = DIR_UNKNOWN;
		m_stalled = false;
	}
}

void trovi_partial_transaction::switch_direction(record_context *analyzer,
                                                 thread_analyzer_info *thread,
                                                 trovi_fdinfo_t *fdinfo,
                                                 trovi_connection *connection, direction dir,
                                                 uint64_t enter_time, uint64_t exit_time,
                                                 uint32_t io_bytes)
{
	// The running count of dir already holds io_bytes; the saved phase must not.
	uint32_t &running = dir == DIR_IN ? m_bytes_in : m_bytes_out;
	if(m_direction != DIR_UNKNOWN)
	{
		const uint32_t before = running - io_bytes;
		save_phase(dir == DIR_IN ? before : m_bytes_in,
		           dir == DIR_OUT ? before : m_bytes_out);
	}
	running = io_bytes;
	m_start_time = enter_time;
	m_end_time = exit_time;
	if(io_bytes != 0)
	{
		m_direction = dir;
		m_first_exit_time = exit_time;
	}
	else
	{
		m_direction = DIR_UNKNOWN;
	}
	m_tid = thread->m_tid;
	m_n_direction_switches++;
	analyzer->get_transaction_table()->emit(thread, fdinfo, connection, this);
}

void trovi_partial_transaction::end_unanswered_request(bool server, direction dir)
{
	const uint32_t unanswered = m_protoparser->m_unanswered_bytes;
	const direction request = server ? DIR_IN : DIR_OUT;
	if(unanswered == 0 || dir != request || m_direction != request)
	{
		return;
	}
	const uint32_t sent = dir == DIR_IN ? m_bytes_in : m_bytes_out;
	if(sent < unanswered)
	{
		// The rest of a long command is still to come.
		return;
	}
	m_protoparser->m_unanswered_bytes = 0;
	if(sent == unanswered)
	{
		// Nothing answers it: the next command starts a phase of its own.
		// More bytes than the commands hold carry another command with them.
		m_direction = DIR_UNKNOWN;
	}
}

void trovi_partial_transaction::update(record_context *analyzer, trovi_threadinfo *event_thread,
                                       trovi_fdinfo_t *fdinfo, trovi_connection *connection,
                                       uint64_t enter_time, uint64_t exit_time, int32_t cpuid,
                                       direction dir, const char *data, uint32_t io_bytes,
                                       uint32_t len)
{
	auto *thread = static_cast<thread_analyzer_info *>(event_thread);
	if(connection == nullptr)
	{
		m_is_active = false;
		return;
	}
	if(cpuid != -1)
	{
		m_cpuid = cpuid;
	}

	const bool server = fdinfo->is_role_server();
	bool switched = false;
	switch(dir)
	{
	case DIR_IN:
	case DIR_OUT:
	{
		(dir == DIR_IN ? m_bytes_in : m_bytes_out) += io_bytes;
		if(m_direction == dir)
		{
			// Only the request direction can stall: a server's reads, a client's
			// writes.
			const bool request_dir = server == (dir == DIR_IN);
			if(request_dir && exit_time - m_end_time > STALLED_REQUEST_NS)
			{
				reset();
				m_stalled = true;
				return;
			}
			m_end_time = exit_time;
		}
		else
		{
			switch_direction(analyzer, thread, fdinfo, connection, dir, enter_time,
			                 exit_time, io_bytes);
			switched = true;
		}
		break;
	}
	case DIR_CLOSE:
		save_phase(m_bytes_in, m_bytes_out);
		m_direction = DIR_UNKNOWN;
		m_tid = thread->m_tid;
		m_n_direction_switches++;
		analyzer->get_transaction_table()->emit(thread, fdinfo, connection, this);
		m_prev_direction = DIR_UNKNOWN;
		switched = true;
		break;
	default:
		break;
	}

	if(m_protoparser == nullptr || len == 0)
	{
		return;
	}
	switch(m_protoparser->should_parse(fdinfo, dir, switched, data, len))
	{
	case trovi_protocol_parser::MSG_REQUEST:
		m_protoparser->parse_request(data, len);
		break;
	case trovi_protocol_parser::MSG_RESPONSE:
		if(m_protoparser->m_is_req_valid)
		{
			m_protoparser->parse_response(data, len);
		}
		break;
	default:
		break;
	}
	end_unanswered_request(server, dir);
}
