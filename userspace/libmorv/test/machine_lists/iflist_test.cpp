/*
 * Compares the interface address list with what getifaddrs reports, and checks exact values in a
 * namespace that has only lo. The machine test walks the system's list with one index per address
 * family, since IPv4 and IPv6 entries are kept in separate arrays. The namespace test runs in a
 * child process, because unshare changes the caller's network, and a number tells which step
 * failed.
 */
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "morv_scan_fixture.h"
#include "net/morv_iflist.h"

namespace
{
class iflist : public morv_scan_fixture
{
};

TEST_F(iflist, every_address_of_this_machine_is_listed_in_order)
{
	ASSERT_EQ(MORV_SUCCESS, morv_create_iflist(&m_state)) << m_lasterr;
	morv_addrlist *list = m_state.m_addrlist;
	ASSERT_NE(nullptr, list);

	struct ifaddrs *system = nullptr;
	ASSERT_EQ(0, getifaddrs(&system));
	uint32_t i4 = 0;
	uint32_t i6 = 0;
	uint32_t totlen = 0;
	for(struct ifaddrs *ifa = system; ifa != nullptr; ifa = ifa->ifa_next)
	{
		// An interface without an address has a null ifa_addr, so there is no family to read.
		if(ifa->ifa_addr == nullptr)
		{
			continue;
		}
		if(ifa->ifa_addr->sa_family == AF_INET)
		{
			// Ends the test before an entry past the list is read.
			ASSERT_LT(i4, list->n_v4_addrs);
			const morv_ifinfo_ipv4 &e = list->v4list[i4++];
			EXPECT_EQ(MORV_IFINFO_IPV4, e.type);
			EXPECT_STREQ(ifa->ifa_name, e.ifname);
			EXPECT_EQ(strlen(ifa->ifa_name), e.ifnamelen);
			EXPECT_EQ(reinterpret_cast<sockaddr_in *>(ifa->ifa_addr)->sin_addr.s_addr,
			          e.addr);
			EXPECT_EQ(0u, e.linkspeed);
			// An IPv4 entry counts 24 bytes plus its name without the terminator, an IPv6 entry 60
			// plus its name.
			totlen += e.ifnamelen + 24;
		}
		else if(ifa->ifa_addr->sa_family == AF_INET6)
		{
			ASSERT_LT(i6, list->n_v6_addrs);
			const morv_ifinfo_ipv6 &e = list->v6list[i6++];
			EXPECT_EQ(MORV_IFINFO_IPV6, e.type);
			EXPECT_STREQ(ifa->ifa_name, e.ifname);
			EXPECT_EQ(
			    0, memcmp(&reinterpret_cast<sockaddr_in6 *>(ifa->ifa_addr)->sin6_addr,
			              e.addr, 16));
			totlen += e.ifnamelen + 60;
		}
	}
	freeifaddrs(system);
	EXPECT_EQ(i4, list->n_v4_addrs);
	EXPECT_EQ(i6, list->n_v6_addrs);
	EXPECT_EQ(totlen, list->totlen);

	// Copied first, because the refresh may replace the list that the local pointer refers to.
	uint32_t v4_before = list->n_v4_addrs;
	ASSERT_EQ(MORV_SUCCESS, morv_refresh_iflist(&m_state));
	ASSERT_NE(nullptr, m_state.m_addrlist);
	EXPECT_EQ(v4_before, m_state.m_addrlist->n_v4_addrs);
	morv_free_iflist(nullptr);
}

// Checks the list of a fresh network namespace, where only lo exists.
int loopback_only_namespace()
{
	if(unshare(CLONE_NEWNET) != 0)
	{
		return errno == EPERM ? 2 : 3;
	}
	int sock = socket(AF_INET, SOCK_DGRAM, 0);
	struct ifreq req
	{
	};
	strcpy(req.ifr_name, "lo");
	if(ioctl(sock, SIOCGIFFLAGS, &req) != 0)
	{
		return 4;
	}
	req.ifr_flags |= IFF_UP;
	if(ioctl(sock, SIOCSIFFLAGS, &req) != 0)
	{
		return 5;
	}
	close(sock);

	char lasterr[MORV_LASTERR_LEN];
	morv_scan_state state;
	morv_scan_state_init(&state, lasterr);
	if(morv_create_iflist(&state) != MORV_SUCCESS)
	{
		return 6;
	}
	const morv_addrlist *list = state.m_addrlist;
	if(list->n_v4_addrs != 1 || strcmp(list->v4list[0].ifname, "lo") != 0 ||
	   list->v4list[0].addr != htonl(INADDR_LOOPBACK) ||
	   list->v4list[0].netmask != htonl(0xff000000u))
	{
		return 7;
	}
	// IPv6 may be switched off for new namespaces.
	if(list->n_v6_addrs > 1 ||
	   (list->n_v6_addrs == 1 && (strcmp(list->v6list[0].ifname, "lo") != 0 ||
	                              memcmp(list->v6list[0].addr, &in6addr_loopback, 16) != 0)))
	{
		return 8;
	}
	// The name lo has two letters, so the IPv4 entry counts 2 + 24 = 26 and an IPv6 one 2 + 60 =
	// 62, together 88.
	if(list->totlen != 26 + 62 * list->n_v6_addrs)
	{
		return 9;
	}
	int rc = list->n_v6_addrs == 1 && list->totlen == 88 ? 0 : 10;
	morv_scan_state_free(&state);
	return rc;
}

TEST(iflist_namespace, a_namespace_with_only_lo_gives_its_two_addresses)
{
	if(geteuid() != 0)
	{
		GTEST_SKIP() << "a new network namespace needs root";
	}
	// _exit ends the child without running exit handlers inherited from the parent, and the step
	// number becomes its exit status.
	EXPECT_EXIT(_exit(loopback_only_namespace()), ::testing::ExitedWithCode(0), "");
}
} // namespace
