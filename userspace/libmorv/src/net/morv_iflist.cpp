#include "net/morv_iflist.h"

#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "capture/morv_codes.h"
#include "proc/morv_scan_error.h"

namespace
{
// Version-1 block bytes of one entry besides its name.
constexpr uint32_t k_v4_entry_len = 24;
constexpr uint32_t k_v6_entry_len = 60;

bool is_family(const struct sockaddr *sa, int family)
{
	return sa != nullptr && sa->sa_family == family;
}

uint32_t v4_addr(const struct sockaddr *sa)
{
	if(!is_family(sa, AF_INET))
	{
		return 0;
	}
	uint32_t addr;
	memcpy(&addr, &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr, sizeof(addr));
	return addr;
}

void v6_addr(const struct sockaddr *sa, uint8_t *out)
{
	if(!is_family(sa, AF_INET6))
	{
		memset(out, 0, 16);
		return;
	}
	memcpy(out, &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr, 16);
}

// The broadcast address, or the peer of a point-to-point link.
const struct sockaddr *bcast_of(const struct ifaddrs *ifa)
{
	return ifa->ifa_ifu.ifu_broadaddr;
}

uint16_t copy_ifname(char *dst, const char *name)
{
	size_t len = name != nullptr ? strlen(name) : 0;
	size_t kept = len < MORV_IFNAME_LEN - 1 ? len : MORV_IFNAME_LEN - 1;
	if(kept > 0)
	{
		memcpy(dst, name, kept);
	}
	dst[kept] = '\0';
	return static_cast<uint16_t>(len);
}
} // namespace

void morv_free_iflist(morv_addrlist *list)
{
	if(list == nullptr)
	{
		return;
	}
	free(list->v6list);
	free(list->v4list);
	free(list);
}

int morv_create_iflist(morv_scan_state *handle)
{
	morv_free_iflist(handle->m_addrlist);
	handle->m_addrlist = nullptr;

	struct ifaddrs *interfaces = nullptr;
	if(getifaddrs(&interfaces) != 0)
	{
		morv_lasterrf(handle, "getifaddrs failed");
		return MORV_FAILURE;
	}
	uint32_t n_v4 = 0;
	uint32_t n_v6 = 0;
	for(struct ifaddrs *ifa = interfaces; ifa != nullptr; ifa = ifa->ifa_next)
	{
		n_v4 += is_family(ifa->ifa_addr, AF_INET) ? 1 : 0;
		n_v6 += is_family(ifa->ifa_addr, AF_INET6) ? 1 : 0;
	}

	auto *list = static_cast<morv_addrlist *>(calloc(1, sizeof(morv_addrlist)));
	if(list == nullptr)
	{
		morv_lasterrf(handle, "getifaddrs allocation failed(1)");
		freeifaddrs(interfaces);
		return MORV_FAILURE;
	}
	if(n_v4 > 0)
	{
		list->v4list =
		    static_cast<morv_ifinfo_ipv4 *>(calloc(n_v4, sizeof(morv_ifinfo_ipv4)));
		if(list->v4list == nullptr)
		{
			morv_lasterrf(handle, "getifaddrs allocation failed(2)");
			morv_free_iflist(list);
			freeifaddrs(interfaces);
			return MORV_FAILURE;
		}
	}
	if(n_v6 > 0)
	{
		list->v6list =
		    static_cast<morv_ifinfo_ipv6 *>(calloc(n_v6, sizeof(morv_ifinfo_ipv6)));
		if(list->v6list == nullptr)
		{
			morv_lasterrf(handle, "getifaddrs allocation failed(3)");
			morv_free_iflist(list);
			freeifaddrs(interfaces);
			return MORV_FAILURE;
		}
	}
	list->n_v4_addrs = n_v4;
	list->n_v6_addrs = n_v6;

	uint32_t i4 = 0;
	uint32_t i6 = 0;
	for(struct ifaddrs *ifa = interfaces; ifa != nullptr; ifa = ifa->ifa_next)
	{
		if(is_family(ifa->ifa_addr, AF_INET))
		{
			morv_ifinfo_ipv4 *e = &list->v4list[i4++];
			e->type = MORV_IFINFO_IPV4;
			e->addr = v4_addr(ifa->ifa_addr);
			e->netmask = v4_addr(ifa->ifa_netmask);
			e->bcast = v4_addr(bcast_of(ifa));
			e->ifnamelen = copy_ifname(e->ifname, ifa->ifa_name);
			e->linkspeed = 0;
			list->totlen += e->ifnamelen + k_v4_entry_len;
		}
		else if(is_family(ifa->ifa_addr, AF_INET6))
		{
			morv_ifinfo_ipv6 *e = &list->v6list[i6++];
			e->type = MORV_IFINFO_IPV6;
			v6_addr(ifa->ifa_addr, e->addr);
			v6_addr(ifa->ifa_netmask, e->netmask);
			v6_addr(bcast_of(ifa), e->bcast);
			e->ifnamelen = copy_ifname(e->ifname, ifa->ifa_name);
			e->linkspeed = 0;
			list->totlen += e->ifnamelen + k_v6_entry_len;
		}
	}
	freeifaddrs(interfaces);
	handle->m_addrlist = list;
	return MORV_SUCCESS;
}

int morv_refresh_iflist(morv_scan_state *handle)
{
	morv_free_iflist(handle->m_addrlist);
	handle->m_addrlist = nullptr;
	return morv_create_iflist(handle);
}
