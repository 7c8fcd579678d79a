#pragma once

#include "fds/morv_fdinfo.h"

#include <cstdint>
#include <string>

class infrastructure_state_iface;

/**
 * Reads one CIDR text ("100.64.0.0/24") into its network address and mask,
 * both in host order; false, with the reason logged, when it is not one. An
 * address with bits beyond the prefix is stored as its network address.
 */
bool parse_k8s_cidr(const std::string &text, uint32_t *ip, uint32_t *netmask);

/**
 * The cluster's pod and service address ranges, from the settings or else
 * from what the infrastructure state learned, and the test of an address
 * against them. Users test m_configured first: zero masks match everything.
 */
class secure_netsec_cidr
{
public:
	/** Does nothing once configured; infra may be null. */
	void configure(const infrastructure_state_iface *infra);
	/** addr in network order. */
	bool is_addr_in_k8s_cidr(uint32_t addr) const;
	bool is_tuple_in_k8s_cidr(const morv_ipv4_tuple &tuple) const;
	void clear();
	bool configured() const { return m_configured; }

	bool m_configured = false;
	uint32_t m_cluster_ip = 0;
	uint32_t m_cluster_netmask = 0;
	uint32_t m_service_ip = 0;
	uint32_t m_service_netmask = 0;
};
