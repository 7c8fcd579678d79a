/*
 * Answers what the second topology model asks about one side of a connection message, such as its
 * command, container and pod, and builds a text key for the whole message. Thread and address come
 * from virtual getters, so the same code serves client and server. Group lookups go through
 * infrastructure_state callbacks, whose lambdas gather the answer in a local variable that is
 * returned afterwards. A missing thread, container or pod becomes an empty string or a null
 * pointer, not an error.
 */
#include "security/secure_netsec_util.h"

#include "connections/trovi_connection.h"
#include "infrastructure_state/infrastructure_state.h"
#include "logging/log_sink.h"
#include "security/secure_netsec.h"
#include "security/secure_netsec_cidr.h"
#include "security/secure_netsec_convert.h"
#include "threads/trovi_threadinfo.h"
#include "utils/trovi_utils.h"

#include <algorithm>
#include <sstream>
#include <vector>

namespace
{
log_sink s_log(__FILE__, "");

constexpr uint64_t c_names_refresh_ns = 10000000000ULL;

std::string container_of(trovi_threadinfo *thread)
{
	return thread == nullptr ? std::string() : thread->m_container_id;
}

trovi_threadinfo *main_of(const std::shared_ptr<trovi_threadinfo> &thread)
{
	return thread ? thread->get_main_thread() : nullptr;
}

// The text null stands both for no pod and for a pod without an owner; otherwise the form is
// uid(name).
std::string owner_text(const secure_netsec_cg *pod)
{
	if(pod == nullptr)
	{
		return "null";
	}
	const std::unique_ptr<secure::K8SPodOwner> owner = pod->get_k8s_owner();
	if(owner == nullptr)
	{
		return "null";
	}
	return owner->metadata().uid() + "(" + owner->metadata().name() + ")";
}

std::string pod_text(const secure_netsec_cg *pod)
{
	return pod == nullptr ? std::string("null") : pod->group().uid().id();
}
} // namespace

std::string conn_message_split::main_container_id() const
{
	return container_of(main_of(get_t_info()));
}

std::string conn_message_split::main_comm() const
{
	const trovi_threadinfo *main = main_of(get_t_info());
	return main == nullptr ? std::string() : main->get_comm();
}

bool conn_message_split::is_blacklisted() const
{
	// A side without a main thread is not filtered, whatever the list holds.
	const trovi_threadinfo *main = main_of(get_t_info());
	return main != nullptr && is_command_filtered(main->get_comm());
}

bool conn_message_split::is_in_cidr(const secure_netsec_cidr &cidr) const
{
	return cidr.is_addr_in_k8s_cidr(get_ip_int());
}

bool conn_message_split::is_node_ip(const infrastructure_state &infra) const
{
	bool node = false;
	infra.find_clbk_cgs_by_ip(netsec_convert::ip_to_text(get_ip_int()),
	                          [&node](const tavrixproto::container_group &cg,
	                                  const std::string &,
	                                  infrastructure_state::infra_clock::time_point)
	                          {
		                          const std::string &kind = cg.uid().kind();
		                          // The earlier result is kept in the test, because a later group
		                          // of another kind would otherwise reset a match.
		                          node = node || kind == "k8s_node" || kind == "node";
	                          });
	return node;
}

bool conn_message_split::is_command_filtered(const std::string &comm)
{
	// The list and the time of its copy outlive the call and are shared by all sides, so the
	// setting is not read again for each message.
	static std::vector<std::string> s_filtered_names =
	    secure_netsec::c_secure_netsec_filtered_process_names.get_value();
	static uint64_t s_filtered_names_ts = trovi_utils::get_current_time_ns();
	const uint64_t now = trovi_utils::get_current_time_ns();
	// With a copy taken at 5 s, a call at 15 s still uses it and the first call after that reloads
	// it. A changed setting takes effect only at such a reload.
	if(now > s_filtered_names_ts + c_names_refresh_ns)
	{
		s_filtered_names =
		    secure_netsec::c_secure_netsec_filtered_process_names.get_value();
		s_filtered_names_ts = now;
	}
	return std::find(s_filtered_names.begin(), s_filtered_names.end(), comm) !=
	       s_filtered_names.end();
}

std::unique_ptr<secure_netsec_cg>
conn_message_split::find_pod_by_container(const infrastructure_state &infra) const
{
	return secure_netsec_util::find_pod_by_container(infra, main_container_id());
}

// Starts from the side's own thread, not its main thread, and takes the container of that thread's
// parent. Without a thread or a parent the id is empty and the result null.
std::unique_ptr<secure_netsec_cg>
conn_message_split::find_pod_by_pcontainer(const infrastructure_state &infra) const
{
	const std::shared_ptr<trovi_threadinfo> thread = get_t_info();
	const std::string id = thread ? container_of(thread->get_parent_thread()) : std::string();
	return secure_netsec_util::find_pod_by_container(infra, id);
}

// Takes the container of the side's own thread, where find_pod_by_container takes that of the main
// thread.
std::unique_ptr<secure_netsec_cg>
conn_message_split::find_pod_by_ccontainer(const infrastructure_state &infra) const
{
	return secure_netsec_util::find_pod_by_container(infra, container_of(get_t_info().get()));
}

std::unique_ptr<secure_netsec_cg>
conn_message_split::find_pod_by_ip(const infrastructure_state &infra) const
{
	return secure_netsec_util::find_pod_by_ip(infra, netsec_convert::ip_to_text(get_ip_int()));
}

// Puts the pod found by address beside those found through the main, parent and current thread, so
// that a disagreement between them shows. Each call runs all four lookups anew.
std::string conn_message_split::to_string(const infrastructure_state &infra) const
{
	const std::unique_ptr<secure_netsec_cg> ip_pod = find_pod_by_ip(infra);
	std::ostringstream out;
	out << "\tip = " << netsec_convert::ip_to_text(get_ip_int()) << "(" << get_ip_int()
	    << "):" << get_port() << "\n";
	out << "\tcomm = " << main_comm() << "\n";
	out << "\tip_pod = " << pod_text(ip_pod.get()) << "\n";
	out << "\tip_own = " << owner_text(ip_pod.get()) << "\n";
	const std::pair<const char *, std::unique_ptr<secure_netsec_cg>> pods[] = {
	    {"main", find_pod_by_container(infra)},
	    {"par", find_pod_by_pcontainer(infra)},
	    {"curr", find_pod_by_ccontainer(infra)},
	};
	for(const auto &pod : pods)
	{
		out << "\t" << pod.first << "_cont_pod = " << pod_text(pod.second.get()) << "\n";
		out << "\tm_cont_own = " << owner_text(pod.second.get()) << "\n";
	}
	return out.str();
}

// A client A in container c1 that reaches port 443 of B, with no server thread known, gives
// A@c1-B:443@. The separators stay when a container id is empty. msg.conn must not be null.
std::string secure_netsec_util::trovi_conn_message_key(const trovi_conn_message &msg)
{
	std::string key = netsec_convert::ip_to_text(msg.tuple.sip);
	key += "@";
	key += container_of(main_of(msg.conn->m_client_thread));
	key += "-";
	key += netsec_convert::ip_to_text(msg.tuple.dip);
	key += ":";
	key += std::to_string(msg.tuple.dport);
	key += "@";
	key += container_of(main_of(msg.conn->m_server_thread));
	return key;
}

std::unique_ptr<secure_netsec_cg>
secure_netsec_util::find_pod_by_ip(const infrastructure_state &infra, const std::string &ip)
{
	std::unique_ptr<secure_netsec_cg> pod;
	infra.find_clbk_cgs_by_ip(
	    ip,
	    [&pod, &infra](const tavrixproto::container_group &cg, const std::string &,
	                   infrastructure_state::infra_clock::time_point)
	    {
		    // An address can also be listed under groups of other kinds, hence the kind test; once
		    // a pod is found, further ones are ignored.
		    if(pod == nullptr && cg.uid().kind() == "k8s_pod")
		    {
			    pod = std::make_unique<secure_netsec_cg>(cg, infra);
		    }
	    });
	return pod;
}

std::unique_ptr<secure_netsec_cg>
secure_netsec_util::find_pod_by_container(const infrastructure_state &infra,
                                          const std::string &container_id)
{
	std::unique_ptr<secure_netsec_cg> pod;
	// An empty id means no thread or no container, so the result is null without asking the
	// infrastructure state.
	if(container_id.empty())
	{
		return pod;
	}
	infra.find_clbk_container_pod(
	    container_id,
	    [&pod, &infra, &container_id](const tavrixproto::container_group &cg)
	    {
		    if(pod == nullptr)
		    {
			    pod = std::make_unique<secure_netsec_cg>(cg, infra);
			    return;
		    }
		    // The caller still gets the first pod; the conflict shows only in the log.
		    s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		              "container '%s' belongs to more than one pod", container_id.c_str());
	    });
	return pod;
}
