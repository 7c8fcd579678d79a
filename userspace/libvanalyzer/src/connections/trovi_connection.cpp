#include "connections/trovi_connection.h"

#include "utils/trovi_utils.h"

namespace
{

// Capture thread only, like the records themselves.
uint64_t s_last_connection_id = 0;

} // namespace

trovi_connection::trovi_connection() : m_id(++s_last_connection_id) {}

trovi_connection::trovi_connection(uint64_t timestamp) : trovi_connection()
{
	m_timestamp = timestamp;
}

void trovi_connection::reset()
{
	reset_client();
	reset_server();
	m_timestamp = 0;
	m_refcount = 0;
	m_analysis_flags = 0;
}

void trovi_connection::reset_server()
{
	m_server_pid = 0;
	m_server_tid = 0;
	m_server_fd = 0;
	m_server_comm.clear();
	m_refcount = 1;
}

void trovi_connection::reset_client()
{
	m_client_pid = 0;
	m_client_tid = 0;
	m_client_fd = 0;
	m_client_comm.clear();
	m_refcount = 1;
}

void trovi_connection::clear()
{
	m_metrics.clear();
	m_transaction_metrics.clear();
}

bool trovi_connection::is_active() const
{
	const uint32_t operations = m_metrics.m_server.m_count_in + m_metrics.m_server.m_count_out +
	                            m_metrics.m_client.m_count_in + m_metrics.m_client.m_count_out;
	return operations != 0 || (m_analysis_flags & (AF_PENDING | AF_FAILED)) != 0;
}

void trovi_connection::set_state(int error_code)
{
	const uint8_t old_flags = m_analysis_flags;
	const int32_t old_error = m_error_code;
	m_error_code = error_code;
	m_analysis_flags &= static_cast<uint8_t>(~AF_PENDING);
	if(error_code != 0)
	{
		m_analysis_flags |= AF_FAILED;
	}
	if(m_analysis_flags == old_flags && m_error_code == old_error)
	{
		return;
	}
	if(m_record_state_history)
	{
		m_state_history.push_back(
		    {trovi_utils::get_current_time_ns(), m_analysis_flags, m_error_code});
	}
	if(m_state_callback)
	{
		m_state_callback(this, false);
	}
}

std::vector<trovi_connection::state_transition> trovi_connection::get_state_history()
{
	std::vector<state_transition> history;
	history.swap(m_state_history);
	return history;
}
