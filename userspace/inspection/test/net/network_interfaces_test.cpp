/*
 * Checks how a list of network interfaces is used to complete sockets whose local address is
 * unknown and to decide whether an address belongs to this machine. Most tests import fixed
 * interfaces, so the expected address follows from their order, netmask and name. Others add
 * containers and threads to an inspector, because what counts as local depends on the thread that
 * asks. Two tests cover bulk import, one from a hand-built list and one compared with getifaddrs,
 * and the last follows a descriptor through a thread's import.
 */
#include "containers/trovi_container_info.h"
#include "fd/trovi_fdinfo.h"
#include "fds/morv_fdinfo.h"
#include "inspector/trovi.h"
#include "ipv4_address.h"
#include "net/morv_iflist.h"
#include "net/trovi_network_interfaces.h"
#include "threads/trovi_threadinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
std::string v4_text(uint32_t a)
{
	// Sixteen bytes hold the longest dotted address, 15 characters, and the terminating null.
	char text[16];
	trovi_ipv4_ifinfo::convert_to_string(text, a);
	return text;
}

std::string v6_text(const ipv6addr &a)
{
	char text[INET6_ADDRSTRLEN];
	inet_ntop(AF_INET6, a.m_b, text, sizeof(text));
	return text;
}

// lo 127.0.0.1/8 and eth0 10.0.0.5/24, in that order.
void add_lo_eth0(trovi_network_interfaces &ifs)
{
	ifs.import_ipv4_interface(
	    trovi_ipv4_ifinfo(ipv4("127.0.0.1"), ipv4("255.0.0.0"), ipv4("127.255.255.255"), "lo"));
	ifs.import_ipv4_interface(
	    trovi_ipv4_ifinfo(ipv4("10.0.0.5"), ipv4("255.255.255.0"), ipv4("10.0.0.255"), "eth0"));
}

TEST(network_interfaces, ipv4_inference_prefers_own_then_network_then_non_loopback)
{
	struct inference_case
	{
		const char *towards;
		const char *expected;
	};
	const inference_case cases[] = {
	    {"10.0.0.9", "10.0.0.5"}, {"8.8.8.8", "10.0.0.5"},    {"127.0.0.5", "127.0.0.1"},
	    {"10.0.0.5", "10.0.0.5"}, {"127.0.0.1", "127.0.0.1"},
	};
	trovi_network_interfaces ifs(nullptr);
	add_lo_eth0(ifs);
	for(const inference_case &c : cases)
	{
		EXPECT_EQ(v4_text(ifs.infer_ipv4_address(ipv4(c.towards))), c.expected)
		    << c.towards;
	}

	trovi_network_interfaces only_lo(nullptr);
	// Zero means no address was found. Adding loopback does not change that, since it is not
	// offered for an outside address.
	EXPECT_EQ(only_lo.infer_ipv4_address(ipv4("8.8.8.8")), 0u);
	only_lo.import_ipv4_interface(
	    trovi_ipv4_ifinfo(ipv4("127.0.0.1"), ipv4("255.0.0.0"), ipv4("127.255.255.255"), "lo"));
	EXPECT_EQ(only_lo.infer_ipv4_address(ipv4("8.8.8.8")), 0u);
}

trovi_fdinfo_t ipv4_fd(int32_t type, const char *sip, uint16_t sport, const char *dip,
                       uint16_t dport)
{
	trovi_fdinfo_t fd;
	fd.m_type = type;
	fd.m_sockinfo.m_ipv4info.sip = ipv4(sip);
	fd.m_sockinfo.m_ipv4info.sport = sport;
	fd.m_sockinfo.m_ipv4info.dip = ipv4(dip);
	fd.m_sockinfo.m_ipv4info.dport = dport;
	// Set so that the test can check that completing the tuple leaves this field alone.
	fd.m_sockinfo.m_ipv4info.l4proto = 2;
	return fd;
}

TEST(network_interfaces, ipv4_tuples_get_their_unknown_end)
{
	struct tuple_case
	{
		int32_t type;
		const char *sip;
		uint16_t sport;
		const char *dip;
		uint16_t dport;
		const char *want_sip;
		const char *want_dip;
	};
	// An unknown end is filled from the interface list unless both ends would become the same
	// address and port: with port 5000 on both sides the source stays 0.0.0.0. When both ends are
	// unknown only the source is filled. Server sockets and files are left as they are.
	const tuple_case cases[] = {
	    {MORV_FD_IPV4, "0.0.0.0", 40000, "10.0.0.5", 80, "10.0.0.5", "10.0.0.5"},
	    {MORV_FD_IPV4, "0.0.0.0", 5000, "10.0.0.5", 5000, "0.0.0.0", "10.0.0.5"},
	    {MORV_FD_IPV4, "10.0.0.9", 1234, "0.0.0.0", 80, "10.0.0.9", "10.0.0.5"},
	    {MORV_FD_IPV4, "10.0.0.5", 80, "0.0.0.0", 80, "10.0.0.5", "0.0.0.0"},
	    {MORV_FD_IPV4, "1.2.3.4", 1, "5.6.7.8", 2, "1.2.3.4", "5.6.7.8"},
	    {MORV_FD_IPV4, "0.0.0.0", 1, "0.0.0.0", 2, "10.0.0.5", "0.0.0.0"},
	    {MORV_FD_IPV4_SERVER, "0.0.0.0", 40000, "10.0.0.5", 80, "0.0.0.0", "10.0.0.5"},
	    {MORV_FD_FILE, "0.0.0.0", 40000, "10.0.0.5", 80, "0.0.0.0", "10.0.0.5"},
	};
	trovi_network_interfaces ifs(nullptr);
	add_lo_eth0(ifs);
	for(const tuple_case &c : cases)
	{
		trovi_fdinfo_t fd = ipv4_fd(c.type, c.sip, c.sport, c.dip, c.dport);
		// The descriptor is changed in place, so every row builds its own.
		ifs.update_fd(&fd);
		const morv_ipv4_tuple &t = fd.m_sockinfo.m_ipv4info;
		SCOPED_TRACE(std::string(c.sip) + " -> " + c.dip);
		EXPECT_EQ(v4_text(t.sip), c.want_sip);
		EXPECT_EQ(v4_text(t.dip), c.want_dip);
		EXPECT_EQ(t.sport, c.sport);
		EXPECT_EQ(t.dport, c.dport);
		EXPECT_EQ(t.l4proto, 2);
		EXPECT_EQ(fd.m_type, c.type);
	}
}

TEST(network_interfaces, ipv6_tuples_take_the_same_prefix_or_the_first_non_loopback)
{
	struct v6_case
	{
		bool with_eth0;
		const char *towards;
		const char *want_source;
	};
	// The second row shares no prefix with an interface and takes eth0. With loopback alone the
	// source stays unknown, unless the target is loopback itself.
	const v6_case cases[] = {
	    {true, "2001:db8::7", "2001:db8::5"},
	    {true, "2a00::1", "2001:db8::5"},
	    {true, "::1", "::1"},
	    {false, "2001:db8::7", "::"},
	};
	for(const v6_case &c : cases)
	{
		trovi_network_interfaces ifs(nullptr);
		ifs.import_ipv6_interface(trovi_ipv6_ifinfo(ipv6addr("::1"), "lo"));
		if(c.with_eth0)
		{
			ifs.import_ipv6_interface(
			    trovi_ipv6_ifinfo(ipv6addr("2001:db8::5"), "eth0"));
		}
		trovi_fdinfo_t fd;
		fd.m_type = MORV_FD_IPV6;
		morv_ipv6_tuple &t = fd.m_sockinfo.m_ipv6info;
		// The all-zero source is what marks that end as unknown.
		memset(&t, 0, sizeof(t));
		t.sport = 40000;
		t.dport = 443;
		memcpy(t.dip, ipv6addr(c.towards).m_b, 16);
		ifs.update_fd(&fd);
		ipv6addr source;
		memcpy(source.m_b, t.sip, 16);
		EXPECT_EQ(v6_text(source), c.want_source) << c.towards;
		// Asking for the address directly must agree with what was written into the tuple.
		EXPECT_EQ(v6_text(ifs.infer_ipv6_address(ipv6addr(c.towards))), c.want_source);
	}
}

TEST(network_interfaces, private_and_attached_networks)
{
	struct subnet_case
	{
		const char *address;
		bool expected;
	};
	// The private 172 range runs from 172.16 to 172.31, and both neighbours are tested. 172.80 has
	// the same 16 bit set as 172.16 but lies outside, so testing that bit alone would not do.
	const subnet_case cases[] = {
	    {"10.1.2.3", true},    {"172.16.0.1", true},      {"172.31.255.255", true},
	    {"192.168.0.1", true}, {"172.15.255.255", false}, {"172.32.0.1", false},
	    {"172.80.0.1", false}, {"192.169.0.1", false},    {"11.0.0.1", false},
	    {"100.64.3.9", true}, // attached below
	};
	trovi_network_interfaces ifs(nullptr);
	ifs.import_ipv4_interface(trovi_ipv4_ifinfo(ipv4("100.64.3.1"), ipv4("255.255.255.0"),
	                                            ipv4("100.64.3.255"), "wg0"));
	for(const subnet_case &c : cases)
	{
		EXPECT_EQ(ifs.is_ipv4addr_in_subnet(ipv4(c.address)), c.expected) << c.address;
	}
}

std::shared_ptr<const trovi_container_info> container(const char *id, const char *host_order_ip,
                                                      trovi_container_info::lookup_state state)
{
	auto info = std::make_shared<trovi_container_info>();
	info->m_id = id;
	// The container keeps its address in host byte order, unlike the interfaces, so the parsed
	// value is converted. A null text stands for no address and is stored as 0.
	info->m_container_ip = host_order_ip == nullptr ? 0 : ntohl(ipv4(host_order_ip));
	info->m_lookup_state = state;
	return info;
}

TEST(network_interfaces, local_machine_as_seen_from_host_and_container_threads)
{
	using state = trovi_container_info::lookup_state;
	trovi inspector;
	inspector.m_container_manager.add_container(
	    container("with_ip", "172.17.0.2", state::SUCCESSFUL));
	// This container has no address of its own and its lookup is not finished, which changes the
	// answers for its threads below.
	inspector.m_container_manager.add_container(
	    container("shared_net", nullptr, state::STARTED));
	inspector.m_container_manager.add_container(
	    container("other", "172.17.0.3", state::SUCCESSFUL));
	trovi_network_interfaces ifs(&inspector);
	add_lo_eth0(ifs);

	struct local_case
	{
		const char *container_id;
		const char *address;
		bool expected;
	};
	const local_case cases[] = {
	    {"", "10.0.0.5", true},
	    {"", "10.0.0.9", false},
	    {"", "172.17.0.2", false},
	    {"with_ip", "172.17.0.2", true},
	    {"with_ip", "172.17.0.3", false},
	    {"with_ip", "10.0.0.5", true},
	    {"shared_net", "172.17.0.3", true},
	    {"shared_net", "172.17.0.9", false},
	    {"shared_net", "0.0.0.0", false},
	    {"unknown", "172.17.0.2", false},
	    {"unknown", "127.0.0.1", true},
	};
	for(const local_case &c : cases)
	{
		trovi_threadinfo thread(&inspector);
		thread.m_container_id = c.container_id;
		EXPECT_EQ(ifs.is_ipv4addr_in_local_machine(ipv4(c.address), &thread), c.expected)
		    << c.container_id << " " << c.address;
	}

	ifs.import_ipv6_interface(trovi_ipv6_ifinfo(ipv6addr("2001:db8::5"), "eth0"));
	trovi_threadinfo host(&inspector);
	trovi_threadinfo contained(&inspector);
	contained.m_container_id = "with_ip";
	// For a host thread a shared 64-bit prefix is enough; the address need not be the interface's
	// own.
	EXPECT_TRUE(ifs.is_ipv6addr_in_local_machine(ipv6addr("2001:db8::99"), &host));
	EXPECT_FALSE(ifs.is_ipv6addr_in_local_machine(ipv6addr("2001:db9::5"), &host));
	// A container thread gets false even for the exact address of the interface.
	EXPECT_FALSE(ifs.is_ipv6addr_in_local_machine(ipv6addr("2001:db8::5"), &contained));
}

TEST(network_interfaces, import_replaces_both_lists_in_list_order)
{
	morv_ifinfo_ipv4 v4s[2] = {};
	v4s[0].addr = ipv4("10.0.0.5");
	v4s[0].netmask = ipv4("255.255.255.0");
	v4s[0].bcast = ipv4("10.0.0.255");
	strcpy(v4s[0].ifname, "eth0");
	// The same address under a second name must be kept as an entry of its own, not merged with
	// the first.
	v4s[1] = v4s[0];
	strcpy(v4s[1].ifname, "eth0:dup");
	morv_ifinfo_ipv6 v6s[1] = {};
	memcpy(v6s[0].addr, ipv6addr("fe80::1").m_b, 16);
	strcpy(v6s[0].ifname, "eth0");
	morv_addrlist list = {2, 1, 0, v4s, v6s};

	trovi_network_interfaces ifs(nullptr);
	add_lo_eth0(ifs);
	ifs.import_ipv6_interface(trovi_ipv6_ifinfo(ipv6addr("::1"), "lo"));
	ifs.import_interfaces(nullptr);
	// A null list leaves the earlier entries in place instead of clearing them.
	EXPECT_EQ(ifs.get_ipv4_list()->size(), 2u);
	ifs.import_interfaces(&list);
	// The size is 2 before and after, so it only rules out appending, which would give 4. The text
	// and name below show that the entries are the new ones.
	ASSERT_EQ(ifs.get_ipv4_list()->size(), 2u);
	EXPECT_EQ((*ifs.get_ipv4_list())[0].to_string(),
	          "eth0 inet 10.0.0.5 netmask 255.255.255.0 broadcast 10.0.0.255");
	EXPECT_EQ((*ifs.get_ipv4_list())[1].m_name, "eth0:dup");
	ASSERT_EQ(ifs.get_ipv6_list()->size(), 1u);
	EXPECT_EQ(v6_text((*ifs.get_ipv6_list())[0].m_net), "fe80::1");
}

TEST(network_interfaces, to_string_is_cut_to_99_characters)
{
	const std::string name(150, 'n');
	trovi_ipv4_ifinfo info(ipv4("10.0.0.5"), ipv4("255.255.255.0"), ipv4("10.0.0.255"),
	                       name.c_str());
	// The name alone fills the text, so the address part is lost here, while address() still
	// returns it whole.
	EXPECT_EQ(info.to_string(), name.substr(0, 99));
	EXPECT_EQ(info.address(), "10.0.0.5");
}

// The capture library's list of this machine holds what getifaddrs reports.
TEST(network_interfaces, this_machine_list_matches_getifaddrs)
{
	morv_scan_state state = {};
	ASSERT_EQ(morv_create_iflist(&state), 0);
	trovi_network_interfaces ifs(nullptr);
	ifs.import_interfaces(state.m_addrlist);
	// A multiset keeps repeated pairs, so a duplicate present on one side only would show up.
	std::multiset<std::string> from_list;
	for(const trovi_ipv4_ifinfo &i : *ifs.get_ipv4_list())
	{
		from_list.insert(i.m_name + " " + i.address());
	}
	// The names and addresses have been copied into strings by now, so the library's list can be
	// released before the comparison.
	morv_free_iflist(state.m_addrlist);

	std::multiset<std::string> from_system;
	ifaddrs *all = nullptr;
	ASSERT_EQ(getifaddrs(&all), 0);
	for(ifaddrs *a = all; a != nullptr; a = a->ifa_next)
	{
		// getifaddrs can report an interface without an address, so the pointer is tested before
		// its family is read. The cast below depends on the family being AF_INET.
		if(a->ifa_addr != nullptr && a->ifa_addr->sa_family == AF_INET)
		{
			const uint32_t addr =
			    reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr;
			from_system.insert(std::string(a->ifa_name) + " " + v4_text(addr));
		}
	}
	freeifaddrs(all);
	EXPECT_EQ(from_list, from_system);
	EXPECT_FALSE(from_list.empty());
}
} // namespace

namespace
{
// Descriptors imported from the capture's initial state get their unknown
// tuple end from the inspector's interface list.
TEST(network_interfaces, imported_descriptors_are_completed_by_the_inspector_list)
{
	trovi inspector;
	// Installs a list holding only the two test interfaces, so the result does not depend on the
	// machine running the test.
	inspector.m_interfaces.reset(new trovi_network_interfaces(&inspector));
	add_lo_eth0(*inspector.m_interfaces);
	trovi_threadinfo thread(&inspector);
	thread.m_tid = thread.m_pid = 4242;

	morv_fdinfo fdi = {};
	fdi.fd = 5;
	fdi.type = MORV_FD_IPV4;
	// The source is unknown and the ports differ, so the source may take the same address as the
	// destination.
	fdi.info.ipv4info = {0, ipv4("10.0.0.5"), 40000, 80, 2};
	trovi_fdinfo_t scratch;
	const trovi_fdinfo_t &fd = *thread.add_fd_from_morv(&fdi, &scratch);
	EXPECT_EQ(v4_text(fd.m_sockinfo.m_ipv4info.sip), "10.0.0.5");
	// The destination uses port 80, so this text can only come from the completed source. It shows
	// that the printed form has the filled address too.
	EXPECT_NE(fd.tostring().find("10.0.0.5:40000"), std::string::npos) << fd.tostring();
}
} // namespace
