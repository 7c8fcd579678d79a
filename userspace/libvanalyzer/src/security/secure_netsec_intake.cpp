// The first model's intake: which connections become communications, and the
// workloads that own their two addresses (found by secure_netsec.cpp, beside
// the conversions of the infrastructure state's groups).
#include "security/secure_netsec.h"

#include "logging/log_sink.h"
#include "security/secure_helper.h"
#include "string_utils/string_utils.h"
#include "threads/trovi_threadinfo.h"

#include <arpa/inet.h>

#include <algorithm>

namespace
{
log_sink s_log(__FILE__, "netsec");

trovi_threadinfo *main_thread(const std::shared_ptr<trovi_threadinfo> &thread)
{
	return thread ? thread->get_main_thread() : nullptr;
}

bool in_container(const std::shared_ptr<trovi_threadinfo> &thread)
{
	const trovi_threadinfo *main = main_thread(thread);
	return main != nullptr && !main->m_container_id.empty();
}
} // namespace

void secure_netsec::add_connection_async(const morv_ipv4_tuple &t, trovi_connection &conn,
                                         trovi_connection::state_transition)
{
	// A disabled topology counts nothing, not even a dropped connection.
	if(!enabled())
	{
		return;
	}
	const auto limit = static_cast<uint32_t>(c_secure_netsec_connections_limit.get_value());
	// A limit of 0 turns the cap off. Connections turned away here raise connections_dropped but
	// not connections, which is counted inside add_connection.
	if(limit != 0 && static_cast<uint32_t>(m_counters.connections) > limit)
	{
		++m_counters.connections_dropped;
		return;
	}
	add_connection(conn, t);
}

// Builds a candidate, puts it through the rejection tests and only then resolves owners and stores
// it. True means a new entry was made in at least one direction; a merge into an existing entry
// returns false, just as a rejection does.
bool secure_netsec::add_connection(trovi_connection &conn, morv_ipv4_tuple t)
{
	if(!enabled())
	{
		return false;
	}
	const bool server_local = conn.is_server_only() || conn.is_client_and_server();
	const bool client_local = conn.is_client_only() || conn.is_client_and_server();

	k8s_communication candidate;
	candidate.m_client_ports.insert(t.sport);
	candidate.m_key = t;
	// The client port leaves the key and lives in the port set, so connections from ports 40001
	// and 40002 to the same server port share one communication.
	candidate.m_key.sport = 0;
	candidate.m_client_side = client_local;
	candidate.m_server_side = server_local;
	candidate.m_msg.set_client_ipv4(ntohl(t.sip));
	candidate.m_msg.set_server_ipv4(ntohl(t.dip));
	candidate.m_msg.set_server_port(t.dport);
	candidate.m_msg.set_l4_protocol(secure_helper::morv_l4_to_ip_l4(t.l4proto));

	++m_counters.connections;
	// Such a connection has raised only the connections counter; it is not counted as invalid.
	if(secure_helper::is_localhost(t))
	{
		return false;
	}
	if(!secure_helper::is_valid_tuple(t) || !validate_container(conn) ||
	   !validate_comm(conn, &candidate))
	{
		++m_counters.invalid;
		return false;
	}
	// Skips the CIDR counters and owner lookups when every table this connection would go to
	// already holds its client port and both owners. With both ends local, one incomplete table is
	// enough to go on.
	if(server_local)
	{
		if(client_local)
		{
			if(is_complete(m_model.m_egresses, t) &&
			   is_complete(m_model.m_ingresses, t))
			{
				return false;
			}
		}
		else if(is_complete(m_model.m_ingresses, t))
		{
			return false;
		}
	}
	else if(client_local && is_complete(m_model.m_egresses, t))
	{
		return false;
	}
	if(m_ranges.m_configured)
	{
		if(!is_tuple_in_k8s_cidr(t))
		{
			++m_counters.cidr_out;
			return false;
		}
		++m_counters.cidr_in;
	}
	// Has to come before the insert, which takes the owner uids and their flags from the
	// candidate.
	enrich_connection(&candidate, false);
	return insert_or_update_communication(t, candidate);
}

bool secure_netsec::validate_container(trovi_connection &conn) const
{
	// One end in a container is enough; a connection with neither end in one is counted as invalid
	// by the caller.
	return in_container(conn.m_client_thread) || in_container(conn.m_server_thread);
}

// Fills in the known commands, or returns false and leaves comm untouched when either name is
// filtered. An end without a thread keeps an empty name and an unset flag, so a later connection
// can still supply it.
bool secure_netsec::validate_comm(trovi_connection &conn, k8s_communication *comm) const
{
	std::string client_name;
	if(conn.m_client_thread)
	{
		const trovi_threadinfo *main = main_thread(conn.m_client_thread);
		if(main != nullptr && !main->get_comm().empty())
		{
			client_name = main->get_comm();
		}
		else if(conn.is_client_and_server())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "secure_netsec: missing client comm (is_client_and_server)");
			// The placeholder counts as a known command, so later merges keep it.
			client_name = "default_command";
		}
		else if(conn.is_client_only())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "secure_netsec: missing client comm (is_client)");
			client_name = "default_command";
		}
	}
	std::string server_name;
	if(conn.m_server_thread)
	{
		const trovi_threadinfo *main = main_thread(conn.m_server_thread);
		if(main != nullptr && !main->get_comm().empty())
		{
			server_name = main->get_comm();
		}
		else if(conn.is_client_and_server())
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "secure_netsec: missing server comm (is_client_and_server)");
			server_name = "<N/A>";
		}
		else if(conn.is_server_only())
		{
			s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
			          "secure_netsec: missing server comm (is_server)");
			server_name = "<N/A>";
		}
	}
	const std::vector<std::string> &filtered =
	    c_secure_netsec_filtered_process_names.get_value();
	const auto is_filtered = [&filtered](const std::string &name)
	{ return std::find(filtered.begin(), filtered.end(), name) != filtered.end(); };
	if(is_filtered(client_name) || is_filtered(server_name))
	{
		return false;
	}
	if(!client_name.empty())
	{
		comm->m_msg.set_client_comm(string_utils::to_valid_utf8(client_name));
		comm->m_client_command = true;
	}
	if(!server_name.empty())
	{
		comm->m_msg.set_server_comm(string_utils::to_valid_utf8(server_name));
		comm->m_server_command = true;
	}
	return true;
}

bool secure_netsec::is_tuple_in_k8s_cidr(const morv_ipv4_tuple &t) const
{
	return m_ranges.is_tuple_in_k8s_cidr(t);
}

// A known communication seen from a new client port is not complete, so the port still gets
// recorded. One lacking an owner is not complete either, which lets a later connection supply it.
bool secure_netsec::is_complete(const k8s_cluster_communication::comm_table &table,
                                const morv_ipv4_tuple &t) const
{
	morv_ipv4_tuple key = t;
	key.sport = 0;
	const auto it = table.find(key);
	if(it == table.end())
	{
		return false;
	}
	const k8s_communication &comm = *it->second;
	return comm.m_client_ports.count(t.sport) != 0 && comm.m_client_owner &&
	       comm.m_server_owner;
}

// The two ends are resolved independently, and a failed lookup leaves that end's uid and flag as
// they were. With force, an owner that is already known is looked up again.
void secure_netsec::enrich_connection(k8s_communication *comm, bool force)
{
	secure::K8SPodOwner client_owner;
	if((force || !comm->m_client_owner) &&
	   enrich_endpoint(comm, &client_owner, comm->m_key.sip))
	{
		comm->m_msg.set_client_owner_uid(client_owner.metadata().uid());
		comm->m_client_owner = true;
	}
	secure::K8SPodOwner server_owner;
	if((force || !comm->m_server_owner) &&
	   enrich_endpoint(comm, &server_owner, comm->m_key.dip))
	{
		comm->m_msg.set_server_owner_uid(server_owner.metadata().uid());
		comm->m_server_owner = true;
	}
}

bool secure_netsec::insert_or_update_communication(morv_ipv4_tuple t, const k8s_communication &comm)
{
	bool created = false;
	// The result is remembered rather than returned, because a connection with both ends local
	// goes on to the egress table. A new ingress is then reported even if the egress was only
	// merged.
	if(comm.m_server_side && !is_complete(m_model.m_ingresses, t) &&
	   m_model.insert_or_update_communication(m_model.m_ingresses, t, comm))
	{
		++m_counters.ingresses;
		created = true;
	}
	if(comm.m_client_side)
	{
		if(is_complete(m_model.m_egresses, t))
		{
			return created;
		}
		if(m_model.insert_or_update_communication(m_model.m_egresses, t, comm))
		{
			++m_counters.egresses;
			return true;
		}
	}
	return created;
}
