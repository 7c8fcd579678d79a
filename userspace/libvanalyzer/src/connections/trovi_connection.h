#pragma once

#include "counters/trovi_connection_counters.h"
#include "counters/trovi_transaction_counters.h"
#include "fds/morv_fdinfo.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class trovi_threadinfo;

/**
 * The analyzer's record of one IPv4 connection of a monitored process:
 * which local processes are its client and server sides, the traffic and
 * transactions of the interval, and its life (pending, failed, closed,
 * reused) with an optional history of state changes for the audit tap.
 */
class trovi_connection
{
public:
	struct state_transition
	{
		uint64_t timestamp;
		uint8_t state; // the analysis flags after the change
		int32_t error_code;
	};

	/** Bits of m_analysis_flags. */
	static constexpr uint8_t AF_CLOSED = 0x01;  // the last local side went away
	static constexpr uint8_t AF_REUSED = 0x02;  // the tuple was taken over by a new connection
	static constexpr uint8_t AF_PENDING = 0x04; // connect in progress
	static constexpr uint8_t AF_FAILED = 0x08;  // connect failed with m_error_code

	/**
	 * Told of state changes of the record that holds it, which it is given;
	 * the flag is false for a change of the record's state.
	 */
	using state_callback = std::function<void(const trovi_connection *, bool)>;

	trovi_connection();
	explicit trovi_connection(uint64_t timestamp);

	/** Prepares the record for a reused tuple: no sides, time, references or flags. */
	void reset();
	void reset_server();
	void reset_client();
	/** Empties the interval's counters. */
	void clear();

	bool is_client_only() const { return m_client_tid != 0 && m_server_tid == 0; }
	bool is_server_only() const { return m_client_tid == 0 && m_server_tid != 0; }
	bool is_client_and_server() const { return m_client_tid != 0 && m_server_tid != 0; }
	/** Traffic in the interval, or a connect in progress or failed. */
	bool is_active() const;

	/** The outcome of a connect: no longer pending, failed when error_code is not 0. */
	void set_state(int error_code);
	/** Hands the recorded changes over; the record's history is empty afterwards. */
	std::vector<state_transition> get_state_history();

	int64_t m_client_pid = 0;
	int64_t m_client_tid = 0; // not 0: the client side is local
	int64_t m_client_fd = 0;
	std::string m_client_comm;
	int64_t m_server_pid = 0;
	int64_t m_server_tid = 0; // not 0: the server side is local
	int64_t m_server_fd = 0;
	std::string m_server_comm;
	uint64_t m_timestamp = 0; // of the last addition; 0: the record is empty
	int8_t m_refcount = 0;
	uint8_t m_analysis_flags = 0;
	int32_t m_error_code = 0;
	trovi_connection_counters m_metrics;
	trovi_transaction_counters m_transaction_metrics;
	bool m_record_state_history = false;
	std::shared_ptr<trovi_threadinfo> m_client_thread;
	std::shared_ptr<trovi_threadinfo> m_server_thread;
	state_callback m_state_callback;
	// The tuple the callback reports, kept here rather than in the callback
	// so that the callback fits in std::function without a heap block.
	morv_ipv4_tuple m_callback_tuple{};
	uint64_t m_id;
	std::vector<state_transition> m_state_history;
};
