#pragma once

#include "connections/trovi_conn_message.h"
#include "connections/trovi_connection.h"
#include "security/secure_netsec_cg.h"

#include <cstdint>
#include <memory>
#include <string>

class infrastructure_state;
class secure_netsec_cidr;
class trovi_threadinfo;

/**
 * One side of a connection message as the second topology model looks at
 * it: the side's thread, address, port and times, and the tests and pod
 * lookups of that side. Built on the stack around one message; owns nothing.
 */
class conn_message_split
{
public:
	enum split_side
	{
		client = 0,
		server = 1,
	};

	explicit conn_message_split(const trovi_conn_message &msg) : m_msg(msg) {}
	virtual ~conn_message_split() = default;

	virtual std::shared_ptr<trovi_threadinfo> get_t_info() const = 0;
	/** Network order. */
	virtual uint32_t get_ip_int() const = 0;
	virtual uint64_t get_msg_tp() const = 0;
	virtual bool is_active_side() const = 0;
	virtual uint16_t get_port() const = 0;
	virtual uint64_t get_conn_ts() const = 0;

	/** The side's command is a filtered process name. */
	bool is_blacklisted() const;
	bool is_in_cidr(const secure_netsec_cidr &cidr) const;
	/** Some group holding the side's address is a node. */
	bool is_node_ip(const infrastructure_state &infra) const;
	/** Exact match against the filtered names, refreshed every 10 s. */
	static bool is_command_filtered(const std::string &comm);

	std::unique_ptr<secure_netsec_cg>
	find_pod_by_container(const infrastructure_state &infra) const;
	std::unique_ptr<secure_netsec_cg>
	find_pod_by_pcontainer(const infrastructure_state &infra) const;
	std::unique_ptr<secure_netsec_cg>
	find_pod_by_ccontainer(const infrastructure_state &infra) const;
	std::unique_ptr<secure_netsec_cg> find_pod_by_ip(const infrastructure_state &infra) const;
	std::string to_string(const infrastructure_state &infra) const;

	/** The container id of the side's main thread; empty when none. */
	std::string main_container_id() const;
	/** The command name of the side's main thread; empty when none. */
	std::string main_comm() const;

protected:
	const trovi_conn_message &m_msg;
};

/** The client (0) or the server (1) side of a connection message. */
template <conn_message_split::split_side SIDE>
class conn_message_split_side : public conn_message_split
{
public:
	using conn_message_split::conn_message_split;

	std::shared_ptr<trovi_threadinfo> get_t_info() const override
	{
		return SIDE == client ? m_msg.conn->m_client_thread : m_msg.conn->m_server_thread;
	}
	uint32_t get_ip_int() const override
	{
		return SIDE == client ? m_msg.tuple.sip : m_msg.tuple.dip;
	}
	uint64_t get_msg_tp() const override { return m_msg.conn->m_timestamp; }
	bool is_active_side() const override
	{
		return m_msg.conn->is_client_and_server() ||
		       (SIDE == client ? m_msg.conn->is_client_only()
		                       : m_msg.conn->is_server_only());
	}
	uint16_t get_port() const override
	{
		return SIDE == client ? m_msg.tuple.sport : m_msg.tuple.dport;
	}
	uint64_t get_conn_ts() const override { return m_msg.conn->m_timestamp; }
};

using conn_message_client = conn_message_split_side<conn_message_split::client>;
using conn_message_server = conn_message_split_side<conn_message_split::server>;

/** What the second topology model and its records share: keys and pod lookups. */
class secure_netsec_util
{
public:
	/** client@client-container-server:port@server-container; no client port, no protocol. */
	static std::string trovi_conn_message_key(const trovi_conn_message &msg);
	/** The first pod the address index lists under the dotted address. */
	static std::unique_ptr<secure_netsec_cg> find_pod_by_ip(const infrastructure_state &infra,
	                                                        const std::string &ip);
	/** The container's first pod; a further one is logged. */
	static std::unique_ptr<secure_netsec_cg>
	find_pod_by_container(const infrastructure_state &infra, const std::string &container_id);
};
