// The host's interface address list, which consumers use to tell local from
// remote endpoints. Built from getifaddrs at open, or read from a capture file.
#pragma once

#include <cstdint>

#include "proc/morv_scan_state.h"

constexpr int MORV_IFNAME_LEN = 1024;

// Entry types: built here, or read from a file without link speed.
constexpr uint16_t MORV_IFINFO_IPV4 = 1;
constexpr uint16_t MORV_IFINFO_IPV6 = 2;
constexpr uint16_t MORV_IFINFO_IPV4_NOLINKSPEED = 3;
constexpr uint16_t MORV_IFINFO_IPV6_NOLINKSPEED = 4;

// Addresses are the address bytes in network order.
struct morv_ifinfo_ipv4
{
	uint16_t type;
	uint16_t ifnamelen; // length of the name as the system gave it
	uint32_t addr;
	uint32_t netmask;
	uint32_t bcast;
	uint64_t linkspeed;
	char ifname[MORV_IFNAME_LEN];
};

struct morv_ifinfo_ipv6
{
	uint16_t type;
	uint16_t ifnamelen;
	uint8_t addr[16];
	uint8_t netmask[16];
	uint8_t bcast[16];
	uint64_t linkspeed;
	char ifname[MORV_IFNAME_LEN];
};

struct morv_addrlist
{
	uint32_t n_v4_addrs;
	uint32_t n_v6_addrs;
	uint32_t totlen; // bytes of the entries in the version-1 interface-list block
	morv_ifinfo_ipv4 *v4list;
	morv_ifinfo_ipv6 *v6list;
};

// Replaces the handle's list with one built from getifaddrs. 0, or 1 with
// the last-error text set and the handle left without a list.
int morv_create_iflist(morv_scan_state *handle);
int morv_refresh_iflist(morv_scan_state *handle);
void morv_free_iflist(morv_addrlist *list);
