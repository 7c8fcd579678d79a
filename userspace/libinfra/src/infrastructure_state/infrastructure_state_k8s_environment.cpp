/*
 * Works out how the agent reaches the Kubernetes API server and which node it runs on. The address
 * comes from the environment variables Kubernetes sets in a pod, and the token and CA paths fall
 * back to the mounted service account. Those members are filled first, because the TLS and token
 * objects are built from them once and then kept. The node is found by walking up from a container
 * to its node in the stored groups, and the search can be repeated until the node's name is known.
 */
#include "infrastructure_state/infrastructure_state.h"

#include "http/trovi_bearer_token.h"
#include "http/trovi_ssl.h"
#include "infrastructure_state/infrastructure_state_impl.h"
#include "inspector/trovi.h"
#include "logging/log_sink.h"
#include "platform/agent_platform.h"
#include "threads/trovi_threadinfo.h"
#include "uri/uri.h"

#include <sys/stat.h>

namespace
{
const log_sink s_log(__FILE__, "");

bool debug()
{
	return s_log.is_enabled(Poco::Message::PRIO_DEBUG);
}

// An unset variable and an empty one look the same to the callers.
std::string get_env(const char *name)
{
	const char *value = tvagent::get_agent_platform()->getenv(name);
	return value == nullptr ? "" : value;
}

bool file_exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// An IPv6 address stands in brackets before the port.
std::string url_host(const std::string &host)
{
	// For example, ::1 becomes [::1], while a host name or an IPv4 address has no colon and stays
	// as it is.
	if(host.find(':') != std::string::npos && host.front() != '[')
	{
		return "[" + host + "]";
	}
	return host;
}
} // namespace

infrastructure_state::service_account_paths infrastructure_state::s_service_account = {
    "/var/run/secrets/kubernetes.io/serviceaccount/token",
    "/var/run/secrets/kubernetes.io/serviceaccount/ca.crt"};

// A URL that is already set wins, and then the token and certificate paths are left alone too.
// Otherwise the HTTPS port is preferred to the plain one. A missing token or CA file is logged,
// but the URL stays set.
void infrastructure_state::configure_k8s_environment()
{
	if(!m_k8s_url.empty())
	{
		return;
	}
	const std::string host = get_env("KUBERNETES_SERVICE_HOST");
	if(host.empty())
	{
		return;
	}
	const std::string https_port = get_env("KUBERNETES_SERVICE_PORT_HTTPS");
	if(!https_port.empty())
	{
		m_k8s_url = "https://" + url_host(host) + ":" + https_port;
		if(m_k8s_bt_auth_token.empty())
		{
			if(file_exists(s_service_account.token))
			{
				m_k8s_bt_auth_token = s_service_account.token;
			}
			else
			{
				s_log.log(
				    Poco::Message::PRIO_WARNING, __LINE__,
				    "Bearer token not found at default location (%s), "
				    "authentication "
				    "may not work. If needed, please specify the location using "
				    "k8s_bt_auth_token config entry.",
				    s_service_account.token.c_str());
			}
		}
		if(c_k8s_ssl_verify_certificate.get_value() && m_k8s_ca_certificate.empty())
		{
			if(file_exists(s_service_account.ca_certificate))
			{
				m_k8s_ca_certificate = s_service_account.ca_certificate;
			}
			else
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "CA certificate verification configured, but CA "
				          "certificate not "
				          "specified nor found at default location (%s), server "
				          "authentication "
				          "will not work. If server authentication is desired, "
				          "please specify "
				          "the CA certificate file location using "
				          "k8s_ca_certificate config "
				          "entry.",
				          s_service_account.ca_certificate.c_str());
			}
		}
		return;
	}
	const std::string port = get_env("KUBERNETES_SERVICE_PORT");
	if(!port.empty())
	{
		m_k8s_url = "http://" + url_host(host) + ":" + port;
	}
}

// Objects that exist are kept, so a path changed after the first call has no effect here.
void infrastructure_state::init_k8s_ssl(const uri &url) const
{
	if(url.get_scheme() == "https" && !m_k8s_ssl)
	{
		m_k8s_ssl = std::make_shared<trovi_ssl>(
		    m_k8s_ssl_certificate, m_k8s_ssl_key, c_k8s_ssl_key_password->get_value(),
		    m_k8s_ca_certificate, c_k8s_ssl_verify_certificate.get_value(),
		    c_k8s_ssl_certificate_type.get_value());
	}
	if(!m_k8s_bt_auth_token.empty() && !m_k8s_bt)
	{
		m_k8s_bt = std::make_shared<trovi_bearer_token>(m_k8s_bt_auth_token, true);
	}
}

// On failure m_our_container_id keeps its former value.
bool infrastructure_state::get_our_container_id()
{
	const auto tinfo = m_inspector->get_thread_ref(tvagent::get_agent_platform()->getpid(),
	                                               false, true, false);
	if(!tinfo)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__, "could not get threadinfo");
		return false;
	}
	m_our_container_id = tinfo->m_container_id;
	return true;
}

// Tries the agent's own container first, then one of container_ids, which may be null. Once the
// node's name is definitive, further calls return at once.
void infrastructure_state::find_our_k8s_node(const std::vector<std::string> *container_ids)
{
	if(m_k8s_node_actual)
	{
		return;
	}
	congroup_key node;
	std::string way;
	const auto tinfo = m_inspector->get_thread_ref(tvagent::get_agent_platform()->getpid(),
	                                               false, true, false);
	if(tinfo)
	{
		const auto container = get_container_info(tinfo->m_container_id);
		if(container && !container->m_id.empty() &&
		   find_parent_kind(congroup_key(k8s_kind::Container, container->m_id),
		                    k8s_kind::Node, node))
		{
			way = "agent container";
		}
	}
	// One random pick per call: if that container has no known node yet, a later call can try
	// another.
	if(way.empty() && container_ids != nullptr && !container_ids->empty())
	{
		const std::string &id =
		    (*container_ids)[static_cast<size_t>(random()) % container_ids->size()];
		if(find_parent_kind(congroup_key(k8s_kind::Container, id), k8s_kind::Node, node))
		{
			way = "container " + id;
		}
	}
	if(way.empty() || !m_impl->m_state.has(node))
	{
		if(debug())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "infra_state: Couldn't find our node");
		}
		return;
	}
	// Set even when the name is still missing, since connect() compares nodes by this uid alone.
	m_k8s_node_uid = node.second;
	{
		const auto guard = m_impl->m_state.get_read(node);
		if(guard)
		{
			const auto tag = guard->tags().find("kubernetes.node.name");
			if(tag != guard->tags().end())
			{
				m_k8s_node = tag->second;
				m_k8s_node_actual = true;
			}
		}
	}
	// Still false here unless the name was found just now.
	if(!m_k8s_node_actual)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "infra_state: No node name found for UUID %s", m_k8s_node_uid.c_str());
		// The uid stands in for the name, and m_k8s_node_actual stays false so that the next call
		// looks again.
		m_k8s_node = m_k8s_node_uid;
	}
	if(debug())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "infra_state: Found our node %s %s through %s", m_k8s_node.c_str(),
		          m_k8s_node_actual ? "definitively" : "temporarily", way.c_str());
	}
}
