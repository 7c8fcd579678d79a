#include "fd/trovi_partial_transaction.h"

#include "fd/trovi_protocol_parser.h"

#include <cstdlib>
#include <cstring>

trovi_partial_transaction::trovi_partial_transaction()
    : m_type(TYPE_UNKNOWN), m_direction(DIR_UNKNOWN), m_tid(0), m_start_time(0), m_end_time(0),
      m_first_exit_time(0), m_prev_direction(DIR_UNKNOWN), m_prev_start_time(0), m_prev_end_time(0),
      m_prev_first_exit_time(0), m_req_start_time(0), m_req_end_time(0), m_req_first_exit_time(0),
      m_bytes_in(0), m_bytes_out(0), m_prev_bytes_in(0), m_prev_bytes_out(0), m_cpuid(-1),
      m_n_direction_switches(0), m_protoparser(nullptr), m_reassembly_buffer(nullptr),
      m_reassembly_buffer_size(0), m_reassembly_buffer_len(0), m_is_active(false), m_stalled(false)
{
}

trovi_partial_transaction::trovi_partial_transaction(const trovi_partial_transaction &other)
    : m_type(other.m_type), m_direction(other.m_direction), m_tid(other.m_tid),
      m_start_time(other.m_start_time), m_end_time(other.m_end_time),
      m_first_exit_time(other.m_first_exit_time), m_prev_direction(other.m_prev_direction),
      m_prev_start_time(other.m_prev_start_time), m_prev_end_time(other.m_prev_end_time),
      m_prev_first_exit_time(other.m_prev_first_exit_time),
      m_req_start_time(other.m_req_start_time), m_req_end_time(other.m_req_end_time),
      m_req_first_exit_time(other.m_req_first_exit_time), m_bytes_in(other.m_bytes_in),
      m_bytes_out(other.m_bytes_out), m_prev_bytes_in(other.m_prev_bytes_in),
      m_prev_bytes_out(other.m_prev_bytes_out), m_cpuid(other.m_cpuid),
      m_n_direction_switches(other.m_n_direction_switches), m_protoparser(nullptr),
      m_reassembly_buffer(nullptr), m_reassembly_buffer_size(0), m_reassembly_buffer_len(0),
      m_is_active(other.m_is_active), m_stalled(other.m_stalled)
{
}

trovi_partial_transaction::~trovi_partial_transaction()
{
	delete m_protoparser;
	free(m_reassembly_buffer);
}

void trovi_partial_transaction::reset()
{
	m_direction = DIR_UNKNOWN;
	m_start_time = 0;
	m_end_time = 0;
	m_first_exit_time = 0;
	m_prev_direction = DIR_UNKNOWN;
	m_prev_start_time = 0;
	m_prev_end_time = 0;
	m_prev_first_exit_time = 0;
	m_req_start_time = 0;
	m_req_end_time = 0;
	m_req_first_exit_time = 0;
	m_n_direction_switches = 0;
	m_prev_bytes_in = 0;
	m_prev_bytes_out = 0;
	m_cpuid = -1;
	m_is_active = false;
	m_stalled = false;
}

void trovi_partial_transaction::mark_active_and_reset(type new_type)
{
	m_type = new_type;
	m_bytes_in = 0;
	m_bytes_out = 0;
	m_prev_bytes_in = 0;
	m_prev_bytes_out = 0;
	m_is_active = true;
}

void trovi_partial_transaction::copy_to_reassebly_storage(direction dir, const char *data,
                                                          uint32_t len)
{
	if(dir != m_direction)
	{
		m_reassembly_buffer_len = 0;
	}

	// Summed in 64 bits: a 32-bit sum could wrap to a short allocation.
	const uint64_t needed = uint64_t(m_reassembly_buffer_len) + len;
	if(needed > MAX_REASSEMBLY_BUFFER_SIZE)
	{
		m_reassembly_buffer_len = 0;
		return;
	}

	if(needed >= m_reassembly_buffer_size)
	{
		const uint32_t new_size = static_cast<uint32_t>(needed + REASSEMBLY_BUFFER_SLACK);
		char *grown = static_cast<char *>(realloc(m_reassembly_buffer, new_size));
		if(grown == nullptr)
		{
			throw copyexcept("memory allocation error in "
			                 "trovi_partial_transaction::copy_to_reassebly_storage");
		}
		m_reassembly_buffer = grown;
		m_reassembly_buffer_size = new_size;
	}

	if(len != 0)
	{
		memcpy(m_reassembly_buffer + m_reassembly_buffer_len, data, len);
	}
	m_reassembly_buffer_len = static_cast<uint32_t>(needed);
}
