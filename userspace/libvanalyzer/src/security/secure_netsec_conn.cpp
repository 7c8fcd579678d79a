/*
 * Keeps one record per connection, resolves which workload owns each side, and writes the record
 * as egress and ingress entries. create filters the first message and builds the record,
 * accept_conn_msg applies later ones, and on_container retries owners that could not be found
 * earlier. Records enter themselves by container id in a process-wide index of raw pointers; the
 * constructor, index_side and the destructor keep it in step with the sides' ids. serialize only
 * reads the record and needs at least one resolved owner.
 */
#include "security/secure_netsec_conn.h"

#include "connections/trovi_connection.h"
#include "infrastructure_state/infrastructure_state.h"
#include "logging/log_sink.h"
#include "security/secure_helper.h"
#include "security/secure_netsec_cidr.h"
#include "security/secure_netsec_convert.h"
#include "security/secure_netsec_obj.h"
#include "security/secure_netsec_util.h"
#include "security/secure_netsec_v2.h"
#include "string_utils/string_utils.h"
#include "utils/trovi_utils.h"

#include <arpa/inet.h>

#include <algorithm>
#include <sstream>

namespace
{
log_sink s_log(__FILE__, "netsec");

constexpr uint8_t c_final_flags =
    trovi_connection::AF_CLOSED | trovi_connection::AF_PENDING | trovi_connection::AF_FAILED;
// Stands in for an empty command; serialize compares with it to tell whether the client's command
// is known.
const char *const c_no_command = "<NA>";

bool is_node_kind(const std::string &kind)
{
	return kind == "k8s_node" || kind == "node";
}

const char *yes_no(bool value)
{
	return value ? "true" : "false";
}
} // namespace

netsec_container_index &conns_by_container_id()
{
	// Built on first use and shared by every record. It holds plain pointers and owns nothing, so
	// it relies on each record removing its entries before it goes away.
	static netsec_container_index s_index;
	return s_index;
}

secure_netsec_conn::owner_info::owner_info(const owner_fn &on_owner,
                                           const infrastructure_state &infra)
    : m_on_owner(on_owner), m_infra(infra)
{
}

// Tries the container's pod first, then the address. There are three outcomes: an owner is set and
// reported through m_on_owner, the side is marked as a node, or nothing changes and a later call
// may retry. m_ip_str, m_container_id and m_conn_ts must be filled in before the call.
void secure_netsec_conn::owner_info::update_owner()
{
	const std::unique_ptr<secure_netsec_cg> pod =
	    secure_netsec_util::find_pod_by_container(m_infra, m_container_id);
	if(pod != nullptr)
	{
		const auto &addresses = pod->group().ip_addresses();
		// The container's pod is trusted only if it really has the side's address; otherwise the
		// connection may be using another address, which the loop below looks into.
		if(std::find(addresses.begin(), addresses.end(), m_ip_str) != addresses.end())
		{
			m_owner = pod->get_k8s_owner();
			if(m_owner != nullptr)
			{
				m_on_owner(m_owner->metadata().kind(), m_owner->metadata().uid());
			}
			else
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "could not resolve owner for cont_id=%s, IP=%s",
				          m_container_id.c_str(), m_ip_str.c_str());
			}
			// The pod is certain at this point, so a missing owner does not fall through to the
			// search by address; on_container can try again later.
			return;
		}
		// The pod lacks the side's address. If one of the pod's addresses belongs to a node, the
		// side is treated as that node: the address is kept in m_ip_masq and no owner is set,
		// which also stops on_container from retrying.
		for(const std::string &address : addresses)
		{
			bool found = false;
			const infrastructure_store::read_guard group =
			    m_infra.match_from_addr(address, &found);
			if(group && is_node_kind(group->uid().kind()))
			{
				m_ip_masq = address;
				m_is_node = true;
				s_log.log(
				    Poco::Message::PRIO_DEBUG, __LINE__,
				    "possible ip masq detected for ip='%s' and container='%s'(%s)",
				    m_ip_str.c_str(), m_container_id.c_str(),
				    pod->group().uid().id().c_str());
				return;
			}
		}
	}
	if(m_owner != nullptr)
	{
		return;
	}
	const std::unique_ptr<secure_netsec_cg> ip_pod =
	    secure_netsec_util::find_pod_by_ip(m_infra, m_ip_str);
	// Addresses are reused, so a pod created at or after the connection's time can't be its end. A
	// pod without a readable creation stamp yields 0 and passes for any non-zero connection time.
	if(ip_pod != nullptr && ip_pod->pod_creation_tp() < m_conn_ts)
	{
		m_owner = ip_pod->get_k8s_owner();
		if(m_owner != nullptr)
		{
			m_on_owner(m_owner->metadata().kind(), m_owner->metadata().uid());
		}
	}
}

std::unique_ptr<secure_netsec_conn>
secure_netsec_conn::create(const trovi_conn_message &msg, const secure_netsec_cidr &cidr,
                           const infrastructure_state &infra, const owner_fn &on_owner,
                           std::string key, secure_netsec_metric_stats &stats)
{
	// accept_conn_msg ends a record as closed on 3 and as failed on 4, so a first message with
	// either starts none.
	if(msg.state == 3 || msg.state == 4)
	{
		return nullptr;
	}
	// Flags that would move a record out of active, or a connection with no references left, also
	// mean there is nothing to follow.
	if((msg.conn->m_analysis_flags & c_final_flags) != 0 || msg.conn->m_refcount == 0)
	{
		return nullptr;
	}
	if(secure_helper::is_localhost(msg.tuple) || !secure_helper::is_valid_tuple(msg.tuple) ||
	   msg.tuple.l4proto > 2)
	{
		++stats.communication_invalid;
		return nullptr;
	}
	// Without configured ranges the test is skipped and no range counter moves. The in-range
	// counter is raised before the remaining checks, so it also includes messages that are
	// rejected further down.
	if(cidr.configured())
	{
		if(!cidr.is_tuple_in_k8s_cidr(msg.tuple))
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "out of cidr");
			++stats.communication_cidr_out;
			return nullptr;
		}
		++stats.communication_cidr_in;
	}
	if(msg.tuple.dport == 0)
	{
		return nullptr;
	}
	const conn_message_client client(msg);
	const conn_message_server server(msg);
	// A side can be indexed and tied to a container only by its id; one known id is enough to keep
	// the connection.
	if(client.main_container_id().empty() && server.main_container_id().empty())
	{
		return nullptr;
	}
	if(client.is_blacklisted() || server.is_blacklisted())
	{
		return nullptr;
	}
	return std::make_unique<secure_netsec_conn>(msg, infra, cidr, on_owner, std::move(key));
}

// Registers this in the index, so the record must stay at one address; that is why copying is
// deleted and create hands out a unique_ptr.
secure_netsec_conn::secure_netsec_conn(const trovi_conn_message &msg,
                                       const infrastructure_state &infra,
                                       const secure_netsec_cidr &, const owner_fn &on_owner,
                                       std::string key)
    : m_key(std::move(key)), m_client(std::make_unique<owner_info>(on_owner, infra)),
      m_server(std::make_unique<owner_info>(on_owner, infra)), m_conn_id(msg.conn->m_id),
      m_tuple(msg.tuple), m_ts(msg.conn->m_timestamp), m_infra(infra)
{
	fill_side(*m_client, conn_message_client(msg));
	fill_side(*m_server, conn_message_server(msg));
	const std::string &client_id = m_client->m_container_id;
	const std::string &server_id = m_server->m_container_id;
	if(!client_id.empty())
	{
		conns_by_container_id().emplace(client_id, this);
	}
	// With both sides in the same container the first entry serves both; a second would list the
	// record twice under that id.
	if(!server_id.empty() && server_id != client_id)
	{
		conns_by_container_id().emplace(server_id, this);
	}
	parse_conn_state(msg);
}

secure_netsec_conn::~secure_netsec_conn()
{
	// If the sides share an id, the first call removes the entry and the second finds none.
	size_t removed = erase_cont_id(m_client->m_container_id);
	removed += erase_cont_id(m_server->m_container_id);
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "\n~secure_netsec_conn(%ld/%d)",
	          static_cast<long>(conns_by_container_id().size()), static_cast<int>(removed));
}

void secure_netsec_conn::fill_side(owner_info &side, const conn_message_split &view)
{
	side.m_ip_str = netsec_convert::ip_to_text(view.get_ip_int());
	side.m_container_id = view.main_container_id();
	side.m_is_node = view.is_node_ip(m_infra);
	side.m_conn_ts = view.get_conn_ts();
	side.m_command = view.main_comm();
	side.m_is_active_side = view.is_active_side();
	if(side.m_command.empty())
	{
		side.m_command = c_no_command;
	}
	// Node sides have no pod owner to look for. Resolution comes after the id, address and time
	// are set because update_owner reads them.
	if(!side.m_is_node)
	{
		side.update_owner();
	}
}

// Applies a message only while the record is active; once it has left that state, later messages
// change nothing. Failed outranks closed and closed outranks pending: flags with both pending and
// closed end as closed.
void secure_netsec_conn::accept_conn_msg(const trovi_conn_message &msg)
{
	// The same key can come back with a different connection id; such a message is counted and
	// must not alter this record.
	if(msg.conn->m_id != m_conn_id)
	{
		++m_conn_id_mismatch;
		return;
	}
	if(m_state != active)
	{
		return;
	}
	const uint8_t flags = msg.conn->m_analysis_flags;
	m_state = (flags & trovi_connection::AF_PENDING) != 0 ? pending : active;
	if((flags & trovi_connection::AF_FAILED) != 0)
	{
		// A failed connection keeps the container ids it had; closed ones still take over ids from
		// their last message.
		m_state = failed;
		return;
	}
	if((flags & trovi_connection::AF_CLOSED) != 0)
	{
		m_state = closed;
		parse_conn_state(msg);
		return;
	}
	switch(msg.state)
	{
	case 0:
	case 1:
	case 2:
		parse_conn_state(msg);
		break;
	case 3:
	case 5:
		m_state = closed;
		parse_conn_state(msg);
		break;
	case 4:
		m_state = failed;
		break;
	default:
		break;
	}
}

void secure_netsec_conn::parse_conn_state(const trovi_conn_message &msg)
{
	index_side(*m_client, conn_message_client(msg).main_container_id());
	index_side(*m_server, conn_message_server(msg).main_container_id());
}

// Moves one side to a new container id and keeps the index at one entry per record and id. An
// empty id never replaces a known one.
void secure_netsec_conn::index_side(owner_info &side, const std::string &container_id)
{
	// Unchanged: its entry is in place already.
	if(container_id.empty() || container_id == side.m_container_id)
	{
		return;
	}
	// Needed because removing the old id may also drop the other side's entry. With both sides in
	// A and the client moving to B, the only A entry goes, B is added, and A is put back for the
	// server.
	owner_info &other = &side == m_client.get() ? *m_server : *m_client;
	erase_cont_id(side.m_container_id);
	side.m_container_id = container_id;
	// One entry per record and container, whichever side put it there.
	erase_cont_id(container_id);
	conns_by_container_id().emplace(container_id, this);
	if(!other.m_container_id.empty() && other.m_container_id != container_id)
	{
		erase_cont_id(other.m_container_id);
		conns_by_container_id().emplace(other.m_container_id, this);
	}
}

size_t secure_netsec_conn::erase_cont_id(const std::string &container_id)
{
	if(container_id.empty())
	{
		return 0;
	}
	netsec_container_index &index = conns_by_container_id();
	size_t removed = 0;
	const auto range = index.equal_range(container_id);
	for(auto it = range.first; it != range.second;)
	{
		// Other records may share the container, so only entries pointing to this one go. The
		// erase call returns the next iterator, as the erased one is no longer valid.
		if(it->second == this)
		{
			it = index.erase(it);
			++removed;
		}
		else
		{
			++it;
		}
	}
	return removed;
}

// The id is not consulted: both sides are retried if they have no owner and are not nodes.
void secure_netsec_conn::on_container(const std::string &)
{
	for(owner_info *side : {m_client.get(), m_server.get()})
	{
		if(!side->m_is_node && side->m_owner == nullptr)
		{
			side->update_owner();
		}
	}
}

void secure_netsec_conn::serialize(secure::K8SClusterCommunication *cc,
                                   secure_netsec_metric_stats &stats,
                                   const owner_seen_fn &owner_seen) const
{
	// Printing a side looks up its pods, so the text is built only when debug logging is on.
	const bool debug = s_log.is_enabled(Poco::Message::PRIO_DEBUG);
	if(debug)
	{
		std::ostringstream client;
		std::ostringstream server;
		client << *m_client;
		server << *m_server;
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "serializing communication: \nclient: %s \nserver: %s",
		          client.str().c_str(), server.str().c_str());
	}
	if(m_client->m_owner == nullptr && m_server->m_owner == nullptr)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "%s",
		          "serialize skipped: owners not resolved");
		return;
	}
	secure::K8SCommunication entry;
	// The tuple holds addresses in network order, the report takes them in host order.
	entry.set_client_ipv4(ntohl(m_tuple.sip));
	if(!m_client->m_command.empty())
	{
		entry.set_client_comm(string_utils::to_valid_utf8(m_client->m_command));
	}
	entry.set_server_ipv4(ntohl(m_tuple.dip));
	entry.set_server_port(m_tuple.dport);
	if(!m_server->m_command.empty())
	{
		entry.set_server_comm(string_utils::to_valid_utf8(m_server->m_command));
	}
	entry.set_l4_protocol(secure_helper::morv_l4_to_ip_l4(m_tuple.l4proto));
	entry.set_is_self_local(m_tuple.sip == m_tuple.dip);

	const bool skip_hosts =
	    k8s_cluster_communication::c_network_topology_skip_host_activity.get_value();
	bool egress = false;
	bool ingress = false;
	// With the setting on, a node on either side suppresses both entries, not just the node's own.
	if(!skip_hosts || (!m_client->m_is_node && !m_server->m_is_node))
	{
		// Egress is written from the client's side, and only if its command or its owner is known.
		if(m_client->m_is_active_side &&
		   (m_client->m_command != c_no_command || m_client->m_owner != nullptr))
		{
			if(m_client->m_owner != nullptr)
			{
				entry.set_client_owner_uid(m_client->m_owner->metadata().uid());
				owner_seen(*m_client->m_owner);
				++stats.resolved_owner_count;
			}
			*cc->add_egresses() = entry;
			++stats.communication_egress_count;
			egress = true;
		}
		// The egress entry was copied before this point, so it never carries the server's owner
		// uid. The same entry is reused here, so an ingress also holds the client's owner uid if
		// one was set above.
		if(m_server->m_is_active_side && m_tuple.dport != 0)
		{
			if(m_server->m_owner != nullptr)
			{
				entry.set_server_owner_uid(m_server->m_owner->metadata().uid());
				owner_seen(*m_server->m_owner);
				++stats.resolved_owner_count;
			}
			*cc->add_ingresses() = entry;
			++stats.communication_ingress_count;
			ingress = true;
		}
	}
	if(debug)
	{
		std::ostringstream done;
		done << "\nserialize done:"
		     << " skip_hosts=" << yes_no(skip_hosts) << ", server_port=" << m_tuple.dport
		     << ", egress=" << yes_no(egress) << ", ingress=" << yes_no(ingress)
		     << "\n\tk8s_comm=" << entry.ShortDebugString();
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "%s\n", done.str().c_str());
	}
}

const std::string &secure_netsec_conn::str_state(uint32_t state)
{
	static const std::string c_names[4] = {"pending", "active", "closed", "failed"};
	static const std::string c_unknown = "unknown";
	// The names follow the order of the state enum, so a new state needs its name here; a value of
	// 4 or more gives "unknown".
	return state < 4 ? c_names[state] : c_unknown;
}

std::string secure_netsec_conn::to_string() const
{
	std::ostringstream out;
	out << *this;
	return out.str();
}

std::ostream &operator<<(std::ostream &out, const secure_netsec_conn &conn)
{
	const uint64_t now = trovi_utils::get_current_time_ns();
	// The comparison avoids unsigned wrap-around when the timestamp is ahead of the clock: the age
	// is then 0. A difference of 2500000 ns prints as 2.
	const uint64_t age_ms = now > conn.ts() ? (now - conn.ts()) / 1000000 : 0;
	return out << " conn_id=" << conn.conn_id() << " age=" << age_ms
	           << " state=" << secure_netsec_conn::str_state(conn.get_state());
}

std::ostream &operator<<(std::ostream &out, const secure_netsec_conn::owner_info &side)
{
	out << "\n\tip_str: " << side.m_ip_str << "\n\tis_node: " << yes_no(side.m_is_node)
	    << "\n\tip_masq: " << side.m_ip_masq << "\n\tcontainer_id: " << side.m_container_id
	    << "\n\tcommand: " << side.m_command;
	// Writes the closing bracket too; its callers write the opening one with the label.
	const auto pod_items = [&out](const secure_netsec_cg &pod) {
		out << pod.name() << ", " << pod.group().uid().kind() << ", "
		    << pod.group().uid().id() << "]";
	};
	if(!side.m_ip_str.empty())
	{
		if(const auto pod = secure_netsec_util::find_pod_by_ip(side.m_infra, side.m_ip_str))
		{
			out << "\n\tIP_pod: [";
			pod_items(*pod);
		}
	}
	if(!side.m_container_id.empty())
	{
		if(const auto pod =
		       secure_netsec_util::find_pod_by_container(side.m_infra, side.m_container_id))
		{
			out << "\n\tcontainer_pod: [";
			pod_items(*pod);
		}
	}
	if(side.m_owner != nullptr)
	{
		out << "\n\tk8s_owner: [" << side.m_owner->metadata().name() << ", "
		    << side.m_owner->metadata().kind() << ", " << side.m_owner->metadata().uid()
		    << "]";
	}
	return out;
}
