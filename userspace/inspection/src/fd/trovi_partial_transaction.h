// The per-descriptor user state that descriptor records carry: the
// analyzer's transaction in progress on the descriptor. Copyable, because a
// descriptor table stores copies of the records it is given; a copy carries
// neither the protocol parser nor the reassembled bytes.
#pragma once

#include "fd/trovi_fdinfo_fwd.h"

#include <cstdint>
#include <stdexcept>

class record_context;
class thread_analyzer_info;
class trovi_threadinfo;
class trovi_connection;
class trovi_protocol_parser;

/** Thrown when the reassembly storage cannot grow. */
class copyexcept : public std::runtime_error
{
public:
	using std::runtime_error::runtime_error;
};

class trovi_partial_transaction
{
public:
	enum type : uint32_t
	{
		TYPE_UNKNOWN = 0,
		TYPE_IP = 1,
		TYPE_HTTP = 2,
		TYPE_MYSQL = 3,
		TYPE_POSTGRES = 4,
		TYPE_MONGODB = 5,
		TYPE_TLS = 6,
	};

	enum direction : uint32_t
	{
		DIR_UNKNOWN = 0,
		DIR_IN = 1,
		DIR_OUT = 2,
		DIR_CLOSE = 3,
	};

	/** Bytes one direction's reassembled data may hold; more empties the storage. */
	static constexpr uint32_t MAX_REASSEMBLY_BUFFER_SIZE = 1024 * 1024;
	/** Extra room taken at every growth, so small appends do not reallocate. */
	static constexpr uint32_t REASSEMBLY_BUFFER_SLACK = 256;
	/** Gap between two operations of a request phase after which it is dropped. */
	static constexpr uint64_t STALLED_REQUEST_NS = 500000000;

	trovi_partial_transaction();
	trovi_partial_transaction(const trovi_partial_transaction &other);
	trovi_partial_transaction &operator=(const trovi_partial_transaction &) = delete;
	~trovi_partial_transaction();

	/** Back to idle; the type, the current phases' bytes, the parser and the storage stay. */
	void reset();
	void mark_active_and_reset(type new_type);
	void mark_inactive() { m_is_active = false; }

	/**
	 * One read, write or close on the socket: advances the direction state
	 * machine, hands each finished phase to the analyzer's transaction table
	 * and feeds the parser. A null connection only deactivates the
	 * transaction. Built by the analyzer library, whose records it updates;
	 * the thread (null when the event has none) is the analyzer's record.
	 */
	void update(record_context *analyzer, trovi_threadinfo *thread, trovi_fdinfo_t *fdinfo,
	            trovi_connection *connection, uint64_t enter_time, uint64_t exit_time,
	            int32_t cpuid, direction dir, const char *data, uint32_t io_bytes,
	            uint32_t len);

	/**
	 * Appends data to the bytes kept for one direction (a new direction
	 * starts afresh). Data that would take the storage past
	 * MAX_REASSEMBLY_BUFFER_SIZE empties it instead. Throws copyexcept when
	 * memory runs out.
	 */
	void copy_to_reassebly_storage(direction dir, const char *data, uint32_t len);

	type m_type;
	direction m_direction;
	int64_t m_tid;
	uint64_t m_start_time;
	uint64_t m_end_time;
	uint64_t m_first_exit_time;
	direction m_prev_direction;
	uint64_t m_prev_start_time;
	uint64_t m_prev_end_time;
	uint64_t m_prev_first_exit_time;
	uint64_t m_req_start_time;
	uint64_t m_req_end_time;
	uint64_t m_req_first_exit_time;
	uint32_t m_bytes_in;
	uint32_t m_bytes_out;
	uint32_t m_prev_bytes_in;
	uint32_t m_prev_bytes_out;
	int32_t m_cpuid;
	uint32_t m_n_direction_switches;
	trovi_protocol_parser *m_protoparser;
	char *m_reassembly_buffer;
	uint32_t m_reassembly_buffer_size;
	uint32_t m_reassembly_buffer_len;
	bool m_is_active;
	// A request stalled: nothing of it counts, whatever follows it, until
	// the phase it belongs to has ended.
	bool m_stalled;

private:
	// Keeps the ending phase as the previous one, with the bytes given.
	void save_phase(uint32_t bytes_in, uint32_t bytes_out);
	// Runs at a direction change towards dir (in or out).
	void switch_direction(record_context *analyzer, thread_analyzer_info *thread,
	                      trovi_fdinfo_t *fdinfo, trovi_connection *connection, direction dir,
	                      uint64_t enter_time, uint64_t exit_time, uint32_t io_bytes);
	// Ends the request phase once every byte of the commands in it that the
	// server never answers has gone.
	void end_unanswered_request(bool server, direction dir);
};
