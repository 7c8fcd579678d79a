#include "net/trovi_network_interfaces.h"

#include "containers/trovi_container_info.h"
#include "fd/trovi_fdinfo.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "net/morv_iflist.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_exception.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace
{
constexpr uint32_t LOOPBACK_V4 = 0x0100007f; // 127.0.0.1 in network order

bool in_private_range(uint32_t address)
{
	const uint8_t *b = reinterpret_cast<const uint8_t *>(&address);
	return b[0] == 10 || (b[0] == 192 && b[1] == 168) ||
	       (b[0] == 172 && b[1] >= 16 && b[1] <= 31);
}

// Fills the zero end of a tuple from the known one, unless the inferred
// address is the known end itself on the same port (a socket to itself).
template <typename addr_t, typename infer_fn>
void complete_tuple(addr_t &sip, addr_t &dip, uint16_t sport, uint16_t dport, const addr_t &unknown,
                    infer_fn infer)
{
	if(sip == unknown)
	{
		addr_t x = infer(dip);
		if(!(x == dip && sport == dport))
		{
			sip = x;
		}
	}
	else if(dip == unknown)
	{
		addr_t x = infer(sip);
		if(!(x == sip && sport == dport))
		{
			dip = x;
		}
	}
}
} // namespace

trovi_ipv4_ifinfo::trovi_ipv4_ifinfo(uint32_t addr, uint32_t netmask, uint32_t bcast,
                                     const char *name)
    : m_addr(addr), m_netmask(netmask), m_bcast(bcast), m_name(name)
{
}

void trovi_ipv4_ifinfo::convert_to_string(char *dest, uint32_t address)
{
	const uint8_t *b = reinterpret_cast<const uint8_t *>(&address);
	snprintf(dest, 16, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

std::string trovi_ipv4_ifinfo::address() const
{
	char text[16];
	convert_to_string(text, m_addr);
	return text;
}

std::string trovi_ipv4_ifinfo::to_string() const
{
	char addr[16];
	char netmask[16];
	char bcast[16];
	convert_to_string(addr, m_addr);
	convert_to_string(netmask, m_netmask);
	convert_to_string(bcast, m_bcast);
	char text[100];
	snprintf(text, sizeof(text), "%s inet %s netmask %s broadcast %s", m_name.c_str(), addr,
	         netmask, bcast);
	return text;
}

trovi_network_interfaces::trovi_network_interfaces(trovi *inspector) : m_inspector(inspector)
{
	if(inet_pton(AF_INET6, "::1", m_ipv6_loopback_addr.m_b) != 1)
	{
		throw trovi_exception(
		    "Could not convert ipv6 loopback address ::1 to ipv6addr struct");
	}
}

void trovi_network_interfaces::import_interfaces(const morv_addrlist *list)
{
	if(list == nullptr)
	{
		return;
	}
	m_ipv4_interfaces.clear();
	m_ipv6_interfaces.clear();
	import_ipv4_ifaddr_list(list->n_v4_addrs, list->v4list);
	import_ipv6_ifaddr_list(list->n_v6_addrs, list->v6list);
}

void trovi_network_interfaces::import_ipv4_ifaddr_list(uint32_t count,
                                                       const morv_ifinfo_ipv4 *entries)
{
	for(uint32_t i = 0; i < count; ++i)
	{
		const morv_ifinfo_ipv4 &e = entries[i];
		m_ipv4_interfaces.emplace_back(e.addr, e.netmask, e.bcast, e.ifname);
	}
}

void trovi_network_interfaces::import_ipv6_ifaddr_list(uint32_t count,
                                                       const morv_ifinfo_ipv6 *entries)
{
	for(uint32_t i = 0; i < count; ++i)
	{
		ipv6addr addr;
		memcpy(addr.m_b, entries[i].addr, sizeof(addr.m_b));
		m_ipv6_interfaces.emplace_back(addr, entries[i].ifname);
	}
}

void trovi_network_interfaces::import_ipv4_interface(const trovi_ipv4_ifinfo &ifinfo)
{
	m_ipv4_interfaces.push_back(ifinfo);
}

void trovi_network_interfaces::import_ipv6_interface(const trovi_ipv6_ifinfo &ifinfo)
{
	m_ipv6_interfaces.push_back(ifinfo);
}

uint32_t trovi_network_interfaces::infer_ipv4_address(uint32_t address) const
{
	for(const trovi_ipv4_ifinfo &i : m_ipv4_interfaces)
	{
		if(i.m_addr == address)
		{
			return address;
		}
	}
	for(const trovi_ipv4_ifinfo &i : m_ipv4_interfaces)
	{
		if((i.m_addr & i.m_netmask) == (address & i.m_netmask))
		{
			return i.m_addr;
		}
	}
	for(const trovi_ipv4_ifinfo &i : m_ipv4_interfaces)
	{
		if(i.m_addr != LOOPBACK_V4)
		{
			return i.m_addr;
		}
	}
	return 0;
}

ipv6addr trovi_network_interfaces::infer_ipv6_address(const ipv6addr &address) const
{
	for(const trovi_ipv6_ifinfo &i : m_ipv6_interfaces)
	{
		if(i.m_net == address)
		{
			return i.m_net;
		}
	}
	for(const trovi_ipv6_ifinfo &i : m_ipv6_interfaces)
	{
		if(address.in_subnet(i.m_net))
		{
			return i.m_net;
		}
	}
	for(const trovi_ipv6_ifinfo &i : m_ipv6_interfaces)
	{
		if(i.m_net != m_ipv6_loopback_addr)
		{
			return i.m_net;
		}
	}
	return ipv6addr::empty_address;
}

void trovi_network_interfaces::update_fd(trovi_fdinfo_t *fd) const
{
	if(fd->m_type == MORV_FD_IPV4)
	{
		morv_ipv4_tuple &t = fd->m_sockinfo.m_ipv4info;
		complete_tuple<uint32_t>(t.sip, t.dip, t.sport, t.dport, 0,
		                         [this](uint32_t a) { return infer_ipv4_address(a); });
	}
	else if(fd->m_type == MORV_FD_IPV6)
	{
		morv_ipv6_tuple &t = fd->m_sockinfo.m_ipv6info;
		ipv6addr sip;
		ipv6addr dip;
		memcpy(sip.m_b, t.sip, sizeof(sip.m_b));
		memcpy(dip.m_b, t.dip, sizeof(dip.m_b));
		complete_tuple<ipv6addr>(sip, dip, t.sport, t.dport, ipv6addr::empty_address,
		                         [this](const ipv6addr &a)
		                         { return infer_ipv6_address(a); });
		memcpy(t.sip, sip.m_b, sizeof(sip.m_b));
		memcpy(t.dip, dip.m_b, sizeof(dip.m_b));
	}
}

bool trovi_network_interfaces::is_ipv4addr_in_subnet(uint32_t address) const
{
	if(in_private_range(address))
	{
		return true;
	}
	for(const trovi_ipv4_ifinfo &i : m_ipv4_interfaces)
	{
		if((i.m_addr & i.m_netmask) == (address & i.m_netmask))
		{
			return true;
		}
	}
	return false;
}

bool trovi_network_interfaces::is_container_address(uint32_t address,
                                                    const std::string &container_id) const
{
	const trovi_container_manager &containers = m_inspector->m_container_manager;
	std::shared_ptr<const trovi_container_info> own = containers.get_container(container_id);
	if(own == nullptr)
	{
		return false;
	}
	// Container records keep their address in host order.
	if(own->m_container_ip != 0)
	{
		return htonl(own->m_container_ip) == address;
	}
	// A container without an address shares another one's network: any
	// container's address is the thread's.
	if(own->m_lookup_state != trovi_container_info::lookup_state::SUCCESSFUL)
	{
		g_logger.format(
		    trovi_logger::SEV_DEBUG,
		    "Checking IP address of container %s with incomplete metadata (state=%d)",
		    container_id.c_str(), static_cast<int>(own->m_lookup_state));
	}
	for(const auto &entry : containers.get_containers())
	{
		const trovi_container_info &c = *entry.second;
		if(c.m_lookup_state != trovi_container_info::lookup_state::SUCCESSFUL)
		{
			g_logger.format(
			    trovi_logger::SEV_DEBUG,
			    "Checking IP address of container %s with incomplete metadata (in "
			    "context of %s; state=%d)",
			    c.m_id.c_str(), container_id.c_str(),
			    static_cast<int>(c.m_lookup_state));
		}
		if(c.m_container_ip != 0 && htonl(c.m_container_ip) == address)
		{
			return true;
		}
	}
	return false;
}

bool trovi_network_interfaces::is_ipv4addr_in_local_machine(uint32_t address,
                                                            const trovi_threadinfo *thread) const
{
	if(thread != nullptr && !thread->m_container_id.empty() && m_inspector != nullptr &&
	   is_container_address(address, thread->m_container_id))
	{
		return true;
	}
	for(const trovi_ipv4_ifinfo &i : m_ipv4_interfaces)
	{
		if(i.m_addr == address)
		{
			return true;
		}
	}
	return false;
}

bool trovi_network_interfaces::is_ipv6addr_in_local_machine(const ipv6addr &address,
                                                            const trovi_threadinfo *thread) const
{
	if(thread != nullptr && !thread->m_container_id.empty())
	{
		return false;
	}
	for(const trovi_ipv6_ifinfo &i : m_ipv6_interfaces)
	{
		if(address.in_subnet(i.m_net))
		{
			return true;
		}
	}
	return false;
}
