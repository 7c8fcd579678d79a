#include "security/audit_tap_connection_aggregator.h"

#include "connections/trovi_connection.h"
#include "fds/morv_fdinfo.h"
#include "logging/log_sink.h"

#include <arpa/inet.h>
#include <tap.pb.h>

namespace
{
log_sink s_log(__FILE__, "");

void combine(uint64_t &h, uint64_t v)
{
	h ^= v + 0x9e3779b9ULL + (h << 6) + (h >> 2);
}
} // namespace

type_config_ptr<uint64_t> audit_tap_connection_aggregator::c_network_audit_interval_s =
    type_config_builder<uint64_t>(60,
                                  "The time interval, in seconds, on which the Velmor Monitor "
                                  "Agent sends network audit information",
                                  "audit_tap", "network_audit_interval_s", "")
        .min(60)
        .hidden()
        .build();

audit_tap_network_connection::audit_tap_network_connection(uint32_t client_ip, uint16_t client_port,
                                                           uint64_t client_pid, uint32_t server_ip,
                                                           uint16_t server_port,
                                                           uint64_t server_pid)
    : m_client_ip(client_ip), m_client_port(client_port), m_client_pid(client_pid),
      m_server_ip(server_ip), m_server_port(server_port), m_server_pid(server_pid)
{
}

bool audit_tap_network_connection::operator==(const audit_tap_network_connection &other) const
{
	return m_client_ip == other.m_client_ip && m_client_port == other.m_client_port &&
	       m_client_pid == other.m_client_pid && m_server_ip == other.m_server_ip &&
	       m_server_port == other.m_server_port && m_server_pid == other.m_server_pid;
}

size_t audit_tap_network_connection::hash::operator()(const audit_tap_network_connection &c) const
{
	uint64_t h = 0;
	combine(h, c.get_client_ip());
	combine(h, c.get_client_port());
	combine(h, c.get_client_pid());
	combine(h, c.get_server_ip());
	combine(h, c.get_server_port());
	combine(h, c.get_server_pid());
	return static_cast<size_t>(h);
}

void audit_tap_network_connection::emit(tap::Connection &message) const
{
	message.set_clientipv4(m_client_ip);
	message.set_clientport(m_client_port);
	message.set_clientpid(static_cast<uint32_t>(m_client_pid));
	message.set_serveripv4(m_server_ip);
	message.set_serverport(m_server_port);
	message.set_serverpid(static_cast<uint32_t>(m_server_pid));
}

void audit_tap_connection_info::emit(tap::Connection &message) const
{
	message.set_errorcount(m_error_count);
	tap::InOut32Counter *requests = message.mutable_requestcounts();
	requests->set_in(m_request_count_in);
	requests->set_out(m_request_count_out);
	requests->set_total(m_request_count_in + m_request_count_out);
	tap::InOut64Counter *bytes = message.mutable_bytecounts();
	bytes->set_in(m_byte_count_in);
	bytes->set_out(m_byte_count_out);
	bytes->set_total(m_byte_count_in + m_byte_count_out);
}

audit_tap_connection_aggregator::audit_tap_connection_aggregator(std::function<uint64_t()> clock)
    : m_clock(std::move(clock))
{
}

void audit_tap_connection_aggregator::update_connection_info(const morv_ipv4_tuple &tuple,
                                                             const trovi_connection &conn)
{
	const audit_tap_network_connection key(
	    ntohl(tuple.sip), tuple.sport, static_cast<uint64_t>(conn.m_client_pid),
	    ntohl(tuple.dip), tuple.dport, static_cast<uint64_t>(conn.m_server_pid));
	auto found = m_connections.find(key);
	if(found == m_connections.end())
	{
		if(conn.is_server_only())
		{
			++m_count_in;
		}
		else
		{
			++m_count_out;
		}
		found = m_connections.emplace(key, audit_tap_connection_info()).first;
	}
	audit_tap_connection_info &info = found->second;
	info.add_error_count(conn.m_metrics.m_error_count);
	const trovi_counter_bytes &side =
	    conn.is_server_only() ? conn.m_metrics.m_server : conn.m_metrics.m_client;
	info.add_request_count(side.m_count_in, side.m_count_out);
	info.add_byte_count(side.m_bytes_in, side.m_bytes_out);
}

bool audit_tap_connection_aggregator::emit_on_schedule(tap::ConnectionAudit &audit)
{
	if(m_last_emit_ns == 0)
	{
		m_last_emit_ns = m_clock();
		return false;
	}
	const uint64_t now = m_clock();
	if(now - m_last_emit_ns < get_emit_interval_ns())
	{
		return false;
	}
	m_last_emit_ns = now;
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "Emitting connection audit");
	audit.set_connectioncountin(m_count_in);
	audit.set_connectioncountout(m_count_out);
	audit.set_connectioncounttotal(m_count_in + m_count_out);
	for(const auto &entry : m_connections)
	{
		tap::Connection *connection = audit.add_connections();
		entry.first.emit(*connection);
		entry.second.emit(*connection);
	}
	reset();
	return true;
}

void audit_tap_connection_aggregator::reset()
{
	m_connections.clear();
	m_count_in = 0;
	m_count_out = 0;
}

uint64_t audit_tap_connection_aggregator::get_emit_interval_ns()
{
	return c_network_audit_interval_s->get_value() * 1000000000ULL;
}
