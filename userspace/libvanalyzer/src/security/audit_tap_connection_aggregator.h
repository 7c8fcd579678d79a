#pragma once

#include "config/type_config.h"

#include <cstdint>
#include <functional>
#include <unordered_map>

class trovi_connection;
struct morv_ipv4_tuple;

namespace tap
{
class Connection;
class ConnectionAudit;
} // namespace tap

/** One aggregated connection: both endpoints (addresses in host order) and both processes. */
class audit_tap_network_connection
{
public:
	struct hash
	{
		size_t operator()(const audit_tap_network_connection &c) const;
	};

	audit_tap_network_connection(uint32_t client_ip, uint16_t client_port, uint64_t client_pid,
	                             uint32_t server_ip, uint16_t server_port, uint64_t server_pid);

	bool operator==(const audit_tap_network_connection &other) const;

	uint32_t get_client_ip() const { return m_client_ip; }
	uint16_t get_client_port() const { return m_client_port; }
	uint64_t get_client_pid() const { return m_client_pid; }
	uint32_t get_server_ip() const { return m_server_ip; }
	uint16_t get_server_port() const { return m_server_port; }
	uint64_t get_server_pid() const { return m_server_pid; }

	/** The endpoints and processes; status, error and time stay at their defaults. */
	void emit(tap::Connection &message) const;

private:
	uint32_t m_client_ip;
	uint16_t m_client_port;
	uint64_t m_client_pid;
	uint32_t m_server_ip;
	uint16_t m_server_port;
	uint64_t m_server_pid;
};

/** The sums of one aggregated connection; they wrap at their width. */
class audit_tap_connection_info
{
public:
	void add_error_count(uint32_t count) { m_error_count += count; }
	void add_request_count(uint32_t in, uint32_t out)
	{
		m_request_count_in += in;
		m_request_count_out += out;
	}
	void add_byte_count(uint64_t in, uint64_t out)
	{
		m_byte_count_in += in;
		m_byte_count_out += out;
	}

	void emit(tap::Connection &message) const;

private:
	uint32_t m_error_count = 0;
	uint32_t m_request_count_in = 0;
	uint32_t m_request_count_out = 0;
	uint64_t m_byte_count_in = 0;
	uint64_t m_byte_count_out = 0;
};

/**
 * Sums the request, byte and error counts of the tracked connections per
 * distinct endpoints and processes, and writes them into the batch's
 * connection audit once per network-audit interval, with the number of
 * distinct connections seen, split into incoming and outgoing. The first
 * emission only starts the schedule. Capture thread only.
 */
class audit_tap_connection_aggregator
{
public:
	static type_config_ptr<uint64_t> c_network_audit_interval_s;

	explicit audit_tap_connection_aggregator(std::function<uint64_t()> clock);

	void update_connection_info(const morv_ipv4_tuple &tuple, const trovi_connection &conn);
	/** True when it wrote an audit. */
	bool emit_on_schedule(tap::ConnectionAudit &audit);
	void reset();
	static uint64_t get_emit_interval_ns();

private:
	std::function<uint64_t()> m_clock;
	uint64_t m_last_emit_ns = 0;
	std::unordered_map<audit_tap_network_connection, audit_tap_connection_info,
	                   audit_tap_network_connection::hash>
	    m_connections;
	uint32_t m_count_in = 0;
	uint32_t m_count_out = 0;
};
