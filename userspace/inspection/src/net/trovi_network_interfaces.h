// The host's interface addresses as the capture library reports them, and
// the per-event questions asked of them: which local address a socket with
// an unknown end used, and whether an address is this host's (or the
// container's of a thread) or lies in a private or attached IPv4 network.
// Owned by the inspector and used on its capture thread only; addresses are
// u32 values in network byte order, as in socket tuples.
#pragma once

#include "fd/trovi_fdinfo_fwd.h"
#include "net/ipv6addr.h"

#include <cstdint>
#include <string>
#include <vector>

class trovi;
class trovi_threadinfo;
struct morv_addrlist;
struct morv_ifinfo_ipv4;
struct morv_ifinfo_ipv6;

// One IPv4 interface address.
class trovi_ipv4_ifinfo
{
public:
	trovi_ipv4_ifinfo(uint32_t addr, uint32_t netmask, uint32_t bcast, const char *name);

	// Dotted-quad text of address into dest (room for 16 bytes).
	static void convert_to_string(char *dest, uint32_t address);
	std::string address() const;
	// "<name> inet <addr> netmask <mask> broadcast <bcast>", at most 99 characters.
	std::string to_string() const;

	uint32_t m_addr;
	uint32_t m_netmask;
	uint32_t m_bcast;
	std::string m_name;
};

// One IPv6 interface address; no netmask is kept.
class trovi_ipv6_ifinfo
{
public:
	trovi_ipv6_ifinfo() = default;
	trovi_ipv6_ifinfo(const ipv6addr &addr, const char *name) : m_net(addr), m_name(name) {}

	ipv6addr m_net;
	std::string m_name;
};

class trovi_network_interfaces
{
public:
	// Throws trovi_exception when the loopback address cannot be parsed.
	explicit trovi_network_interfaces(trovi *inspector);

	// Replaces both lists with the entries of list, in its order; null is ignored.
	void import_interfaces(const morv_addrlist *list);
	void import_ipv4_interface(const trovi_ipv4_ifinfo &ifinfo);
	void import_ipv6_interface(const trovi_ipv6_ifinfo &ifinfo);
	std::vector<trovi_ipv4_ifinfo> *get_ipv4_list() { return &m_ipv4_interfaces; }
	std::vector<trovi_ipv6_ifinfo> *get_ipv6_list() { return &m_ipv6_interfaces; }

	// The local address this host would use towards address: the address
	// itself when it is an interface's, else the first interface on its
	// network, else the first that is not a loopback; 0 / the empty address
	// when there is none.
	uint32_t infer_ipv4_address(uint32_t address) const;
	ipv6addr infer_ipv6_address(const ipv6addr &address) const;
	// Fills the unknown end of an IPv4 or IPv6 connection tuple; other
	// descriptor kinds are left alone.
	void update_fd(trovi_fdinfo_t *fd) const;

	// 10/8, 172.16/12, 192.168/16 or an attached interface network.
	bool is_ipv4addr_in_subnet(uint32_t address) const;
	// One of this host's addresses as seen from thread (its container's
	// address counts for a thread in a container).
	bool is_ipv4addr_in_local_machine(uint32_t address, const trovi_threadinfo *thread) const;
	bool is_ipv6addr_in_local_machine(const ipv6addr &address,
	                                  const trovi_threadinfo *thread) const;

private:
	void import_ipv4_ifaddr_list(uint32_t count, const morv_ifinfo_ipv4 *entries);
	void import_ipv6_ifaddr_list(uint32_t count, const morv_ifinfo_ipv6 *entries);
	bool is_container_address(uint32_t address, const std::string &container_id) const;

	ipv6addr m_ipv6_loopback_addr;
	std::vector<trovi_ipv4_ifinfo> m_ipv4_interfaces;
	std::vector<trovi_ipv6_ifinfo> m_ipv6_interfaces;
	trovi *m_inspector;
};
