/*
 * Parses Kubernetes address ranges and tests IPv4 addresses against them. Settings are read first
 * and the ranges learned by the infrastructure state fill in what is missing; once both ranges are
 * known, configure keeps them until clear is called. Ranges are held in host order while the
 * addresses tested arrive in network order, so the test converts first.
 */
#include "security/secure_netsec_cidr.h"

#include "infrastructure_state/infrastructure_state_iface.h"
#include "logging/log_sink.h"
#include "security/secure_netsec.h"

#include <arpa/inet.h>

#include <exception>

namespace
{
log_sink s_log(__FILE__, "");
} // namespace

// Use the outputs only after true: *ip is already written when the prefix turns out to be bad.
// Empty text is refused without a log line, as a range that was simply not given.
bool parse_k8s_cidr(const std::string &text, uint32_t *ip, uint32_t *netmask)
{
	if(text.empty())
	{
		return false;
	}
	const size_t slash = text.find('/');
	if(slash == std::string::npos || slash == 0)
	{
		s_log.log(
		    Poco::Message::PRIO_ERROR, __LINE__,
		    "CIDR notation <%s> doesn't contain a valid ip/netmask: a valid CIDR must be "
		    "in the form of 100.64.0.0/24",
		    text.c_str());
		return false;
	}
	const std::string address = text.substr(0, slash);
	in_addr parsed{};
	if(inet_aton(address.c_str(), &parsed) == 0)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "CIDR notation <%s> doesn't contain a valid ip address (%s)",
		          text.c_str(), address.c_str());
		return false;
	}
	*ip = ntohl(parsed.s_addr);
	const std::string prefix_text = text.substr(slash + 1);
	unsigned long prefix = 0;
	try
	{
		prefix = std::stoul(prefix_text);
	}
	catch(const std::exception &e)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "error while parsing of CIDR <%s>: %s", text.c_str(), e.what());
		return false;
	}
	if(prefix > 32)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "CIDR notation <%s> doesn't contain a valid netmask (%s)", text.c_str(),
		          prefix_text.c_str());
		return false;
	}
	*netmask = prefix == 0 ? 0 : ~uint32_t(0) << (32 - prefix);
	if((*ip & ~*netmask) != 0)
	{
		// As written the range would match no address: membership masks the address only.
		*ip &= *netmask;
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "CIDR notation <%s> has host bits set, using its network address",
		          text.c_str());
	}
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "Kubernetes CIDR configuration %s has been successfully configured",
	          text.c_str());
	return true;
}

void secure_netsec_cidr::configure(const infrastructure_state_iface *infra)
{
	// Until both ranges are known each call tries again, so ranges the infrastructure state learns
	// later are still picked up.
	if(m_configured)
	{
		return;
	}
	bool cluster_ok = false;
	bool service_ok = false;
	const auto &cluster_setting = secure_netsec::c_secure_netsec_cluster_cidr;
	const auto &service_setting = secure_netsec::c_secure_netsec_service_cidr;
	if(cluster_setting.is_set_in_config())
	{
		cluster_ok =
		    parse_k8s_cidr(cluster_setting.get_value(), &m_cluster_ip, &m_cluster_netmask);
	}
	if(service_setting.is_set_in_config())
	{
		service_ok =
		    parse_k8s_cidr(service_setting.get_value(), &m_service_ip, &m_service_netmask);
		m_configured = cluster_ok && service_ok;
		if(m_configured)
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Kubernetes Cluster/Service CIDR has been discovered");
			return;
		}
	}
	else
	{
		m_configured = false;
	}
	// The learned ranges are used only when both are present, even if just one is needed.
	if(infra == nullptr || infra->get_cluster_cidr().empty() ||
	   infra->get_service_cidr().empty())
	{
		return;
	}
	// A range that came from the settings is kept; only the one that failed or was not set is
	// taken from the infrastructure state.
	if(!cluster_ok)
	{
		cluster_ok =
		    parse_k8s_cidr(infra->get_cluster_cidr(), &m_cluster_ip, &m_cluster_netmask);
	}
	if(!service_ok)
	{
		service_ok =
		    parse_k8s_cidr(infra->get_service_cidr(), &m_service_ip, &m_service_netmask);
	}
	m_configured = cluster_ok && service_ok;
	if(m_configured)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "Kubernetes Cluster/Service CIDR has been discovered");
	}
}

bool secure_netsec_cidr::is_addr_in_k8s_cidr(uint32_t addr) const
{
	const uint32_t host = ntohl(addr);
	return (host & m_cluster_netmask) == m_cluster_ip ||
	       (host & m_service_netmask) == m_service_ip;
}

// One end inside either range is enough, so traffic between a pod and an outside address counts as
// in range.
bool secure_netsec_cidr::is_tuple_in_k8s_cidr(const morv_ipv4_tuple &tuple) const
{
	return is_addr_in_k8s_cidr(tuple.sip) || is_addr_in_k8s_cidr(tuple.dip);
}

void secure_netsec_cidr::clear()
{
	// The flag must fall together with the zeroed masks, because a zero mask with a zero address
	// matches every address.
	m_configured = false;
	m_cluster_ip = m_cluster_netmask = m_service_ip = m_service_netmask = 0;
}
