/*
 * Writes small socket tables in the kernel's proc format to a temporary tree, runs the readers on
 * them and looks up the resulting records by inode. The line builders turn known addresses into
 * text, the readers add records to a uthash table, and find() fetches them for checking. Tests
 * that read single files share m_table, which TearDown frees, while the namespace test has a list
 * of its own. A broken line is skipped without failing the read, but a file that can't be opened
 * fails it.
 */
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "fds/morv_fds.h"
#include "fds/morv_socket_tables.h"
#include "morv_scan_fixture.h"
#include "morv_temp_tree.h"

namespace
{
const char k_tcp_header[] = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when "
                            "retrnsmt   uid  timeout inode\n";
const char k_unix_header[] = "Num       RefCount Protocol Flags    Type St Inode Path\n";
const char k_netlink_header[] = "sk               Eth Pid        Groups   Rmem     Wmem     Dump  "
                                "Locks    Drops    Inode\n";

// One line as the kernel prints it; addresses as the u32 the kernel holds.
std::string tcp_line(int slot, uint32_t laddr, uint16_t lport, uint32_t raddr, uint16_t rport,
                     unsigned long inode)
{
	char line[256];
	snprintf(
	    line, sizeof(line),
	    "%4d: %08X:%04X %08X:%04X 0A 00000000:00000000 00:00000000 00000000  1000        0 "
	    "%lu 1 0000000000000000 100 0 0 10 0\n",
	    slot, laddr, lport, raddr, rport, inode);
	return line;
}

std::string tcp6_line(int slot, const uint32_t *laddr, uint16_t lport, const uint32_t *raddr,
                      uint16_t rport, unsigned long inode)
{
	char line[320];
	// An IPv6 address is printed as four separate words, each as a host number, so on a
	// little-endian machine ::1 ends in 01000000 and not in 00000001. The state is fixed at 01
	// here, even for listeners.
	snprintf(
	    line, sizeof(line),
	    "%4d: %08X%08X%08X%08X:%04X %08X%08X%08X%08X:%04X 01 00000000:00000000 00:00000000 "
	    "00000000     0        0 %lu 1 0000000000000000 20 4 30 10 -1\n",
	    slot, laddr[0], laddr[1], laddr[2], laddr[3], lport, raddr[0], raddr[1], raddr[2],
	    raddr[3], rport, inode);
	return line;
}

uint32_t addr(const char *dotted)
{
	in_addr a;
	inet_pton(AF_INET, dotted, &a);
	return a.s_addr;
}

class socket_tables : public morv_scan_fixture
{
protected:
	void TearDown() override
	{
		// Freed before the base class tears down, because the call still needs m_state. m_table is
		// null here when a test added no record to it.
		morv_fd_free_table(&m_state, &m_table);
		morv_scan_fixture::TearDown();
	}
	morv_fdinfo *find(uint64_t ino)
	{
		morv_fdinfo *rec = nullptr;
		// uthash compares the raw bytes of the key, so ino must be as wide as the key the readers
		// stored. Without a match rec ends up null.
		HASH_FIND(hh, m_table, &ino, sizeof(ino), rec);
		return rec;
	}

	morv_fdinfo *m_table = nullptr;
	morv_temp_tree m_tree;
};

TEST_F(socket_tables, ipv4_listener_and_connection)
{
	std::string file = m_tree.write(
	    "tcp", std::string(k_tcp_header) + tcp_line(0, addr("0.0.0.0"), 80, 0, 0, 1001) +
	               tcp_line(1, addr("127.0.0.1"), 40000, addr("10.1.2.3"), 443, 1002));
	ASSERT_EQ(MORV_SUCCESS, morv_fd_read_ipv4_sockets_from_proc_fs(&m_state, file.c_str(),
	                                                               MORV_L4_TCP, &m_table));
	ASSERT_EQ(2u, HASH_COUNT(m_table));

	// The remote address and port are both zero, which makes this line a listener. Its record has
	// only the local end.
	morv_fdinfo *server = find(1001);
	ASSERT_NE(nullptr, server);
	EXPECT_EQ(MORV_FD_IPV4_SERVER, server->type);
	EXPECT_EQ(0u, server->info.ipv4serverinfo.ip);
	EXPECT_EQ(80, server->info.ipv4serverinfo.port);
	EXPECT_EQ(MORV_L4_TCP, server->info.ipv4serverinfo.l4proto);

	morv_fdinfo *conn = find(1002);
	ASSERT_NE(nullptr, conn);
	EXPECT_EQ(MORV_FD_IPV4, conn->type);
	// Addresses stay in network order, while ports are host numbers and compare directly with
	// 40000 and 443.
	EXPECT_EQ(addr("127.0.0.1"), conn->info.ipv4info.sip);
	EXPECT_EQ(40000, conn->info.ipv4info.sport);
	EXPECT_EQ(addr("10.1.2.3"), conn->info.ipv4info.dip);
	EXPECT_EQ(443, conn->info.ipv4info.dport);
}

TEST_F(socket_tables, ipv6_listener_and_connection)
{
	uint32_t any[4] = {0, 0, 0, 0};
	in6_addr lo;
	inet_pton(AF_INET6, "::1", &lo);
	uint32_t low[4];
	// The words are copied as they lie in memory, so printing them and parsing them back must give
	// the same 16 bytes as lo.
	memcpy(low, &lo, sizeof(low));
	std::string file =
	    m_tree.write("udp6", std::string(k_tcp_header) + tcp6_line(0, any, 53, any, 0, 2001) +
	                             tcp6_line(1, low, 5000, low, 6000, 2002));
	ASSERT_EQ(MORV_SUCCESS, morv_fd_read_ipv6_sockets_from_proc_fs(&m_state, file.c_str(),
	                                                               MORV_L4_UDP, &m_table));
	morv_fdinfo *server = find(2001);
	ASSERT_NE(nullptr, server);
	EXPECT_EQ(MORV_FD_IPV6_SERVER, server->type);
	EXPECT_EQ(53, server->info.ipv6serverinfo.port);
	EXPECT_EQ(MORV_L4_UDP, server->info.ipv6serverinfo.l4proto);
	morv_fdinfo *conn = find(2002);
	ASSERT_NE(nullptr, conn);
	EXPECT_EQ(MORV_FD_IPV6, conn->type);
	EXPECT_EQ(0, memcmp(conn->info.ipv6info.sip, &lo, 16));
	EXPECT_EQ(0, memcmp(conn->info.ipv6info.dip, &lo, 16));
	EXPECT_EQ(5000, conn->info.ipv6info.sport);
	EXPECT_EQ(6000, conn->info.ipv6info.dport);
}

// Lines that cross a read-chunk boundary must not be lost.
TEST_F(socket_tables, every_line_of_a_file_larger_than_the_scan_buffer_is_read)
{
	std::string content = k_tcp_header;
	unsigned long n = 0;
	// More than three buffers of text forces several refills, so lines can be split between two
	// reads.
	while(content.size() < 3 * MORV_SOCKET_SCAN_BUF_LEN + 1000)
	{
		// Inodes are the table's key, so each line gets its own; a repeated one would upset the
		// count below. The local ports stay between 1000 and 1999.
		content += tcp_line(static_cast<int>(n), addr("192.168.0.1"), 1000 + n % 1000,
		                    addr("192.168.0.2"), 80, 100000 + n);
		n++;
	}
	std::string file = m_tree.write("tcp", content);
	ASSERT_EQ(MORV_SUCCESS, morv_fd_read_ipv4_sockets_from_proc_fs(&m_state, file.c_str(),
	                                                               MORV_L4_TCP, &m_table));
	// A lost line would lower the count. A line cut inside its inode could still parse to a
	// shorter number, so the first and last inodes are looked up as well.
	EXPECT_EQ(n, HASH_COUNT(m_table));
	EXPECT_NE(nullptr, find(100000));
	EXPECT_NE(nullptr, find(100000 + n - 1));
}

TEST_F(socket_tables, malformed_ip_lines_are_skipped)
{
	std::string good = tcp_line(2, addr("1.2.3.4"), 1, addr("5.6.7.8"), 2, 3003);
	// The first line ends inside the local port, the second has letters that aren't hex digits,
	// and the third stops before the inode. The good line comes last to show that reading goes on
	// after such lines.
	std::string content = std::string(k_tcp_header) + "   0: 0100007F:00\n" +
	                      "   1: ZZZZZZZZ:0016 00000000:0000 0A 00000000:00000000 00:00000000 "
	                      "00000000  1000        0 3001 1\n" +
	                      "   3: 0100007F:0016 00000000:0000 0A 00000000:00000000\n" + good;
	std::string file = m_tree.write("tcp", content);
	ASSERT_EQ(MORV_SUCCESS, morv_fd_read_ipv4_sockets_from_proc_fs(&m_state, file.c_str(),
	                                                               MORV_L4_TCP, &m_table));
	EXPECT_EQ(1u, HASH_COUNT(m_table));
	EXPECT_NE(nullptr, find(3003));
}

TEST_F(socket_tables, unix_paths_lose_the_line_end_and_keep_blanks)
{
	// Inode 4002 has no path and 4003 has a blank inside its path. The last line ends before the
	// inode and gives no record, which leaves three.
	std::string file = m_tree.write(
	    "unix", std::string(k_unix_header) +
	                "ffff8880039d8000: 00000002 00000000 00010000 0001 01 4001 /run/a.sock\n" +
	                "ffff8880039d8400: 00000002 00000000 00010000 0001 01 4002\n" +
	                "ffff8880039d8800: 00000002 00000000 00010000 0001 01 4003 /tmp/a b\n" +
	                "ffff8880039d8c00: 00000002 00000000\n");
	ASSERT_EQ(MORV_SUCCESS,
	          morv_fd_read_unix_sockets_from_proc_fs(&m_state, file.c_str(), &m_table));
	ASSERT_EQ(3u, HASH_COUNT(m_table));
	morv_fdinfo *a = find(4001);
	ASSERT_NE(nullptr, a);
	EXPECT_EQ(MORV_FD_UNIX, a->type);
	// The first column becomes the source, read as a 64-bit hex number. The line names no peer, so
	// the destination stays 0.
	EXPECT_EQ(0xffff8880039d8000ull, a->info.unix_socket_info.source);
	EXPECT_EQ(0u, a->info.unix_socket_info.destination);
	EXPECT_STREQ("/run/a.sock", a->info.unix_socket_info.fname);
	EXPECT_STREQ("", find(4002)->info.unix_socket_info.fname);
	EXPECT_STREQ("/tmp/a b", find(4003)->info.unix_socket_info.fname);
}

TEST_F(socket_tables, netlink_sockets_are_recorded_as_unix_without_path)
{
	std::string file = m_tree.write(
	    "netlink", std::string(k_netlink_header) +
	                   "ffff888003a4f000 0   1          00000000 0        0        0     2  "
	                   "      0        5001\n" +
	                   "ffff888003a4f800 0   1\n");
	ASSERT_EQ(MORV_SUCCESS,
	          morv_fd_read_netlink_sockets_from_proc_fs(&m_state, file.c_str(), &m_table));
	ASSERT_EQ(1u, HASH_COUNT(m_table));
	morv_fdinfo *rec = find(5001);
	ASSERT_NE(nullptr, rec);
	EXPECT_EQ(MORV_FD_UNIX, rec->type);
	// The sk column is not kept: source is 0 although the line starts with an address. The short
	// second line gave no record.
	EXPECT_EQ(0u, rec->info.unix_socket_info.source);
	EXPECT_STREQ("", rec->info.unix_socket_info.fname);
}

TEST_F(socket_tables, missing_files_report_their_path)
{
	struct case_t
	{
		int (*read)(morv_scan_state *, const char *, morv_fdinfo **);
		const char *prefix;
	};
	// The IP readers also take a protocol, so these lambdas fix it to fit the signature in case_t.
	// They capture nothing, which lets them convert to plain function pointers.
	auto ipv4 = [](morv_scan_state *s, const char *p, morv_fdinfo **t)
	{ return morv_fd_read_ipv4_sockets_from_proc_fs(s, p, MORV_L4_TCP, t); };
	auto ipv6 = [](morv_scan_state *s, const char *p, morv_fdinfo **t)
	{ return morv_fd_read_ipv6_sockets_from_proc_fs(s, p, MORV_L4_TCP, t); };
	const case_t cases[] = {
	    {ipv4, "Could not open ipv4 sockets dir "},
	    {ipv6, "Could not open ipv6 sockets dir "},
	    {morv_fd_read_unix_sockets_from_proc_fs, "Could not open sockets file "},
	    {morv_fd_read_netlink_sockets_from_proc_fs, "Could not open netlink sockets file "},
	};
	std::string missing = m_tree.path("nothing");
	for(const case_t &c : cases)
	{
		EXPECT_EQ(MORV_FAILURE, c.read(&m_state, missing.c_str(), &m_table));
		// Each reader has its own prefix, so the text shows which kind of table failed, followed
		// by the path and the system's reason.
		EXPECT_EQ(std::string(c.prefix) + missing + " (No such file or directory)",
		          m_lasterr);
	}
	EXPECT_EQ(nullptr, m_table);
}

TEST_F(socket_tables, namespace_tables_are_read_together_and_freed_on_failure)
{
	// The slash is needed because net/udp6 and its siblings are appended directly, as the error
	// text at the end shows.
	std::string procdir = m_tree.mkdir("proc/7") + "/";
	m_tree.write("proc/7/net/tcp", std::string(k_tcp_header) + tcp_line(0, 0, 22, 0, 0, 6001));
	m_tree.write("proc/7/net/udp", std::string(k_tcp_header) + tcp_line(0, 0, 53, 0, 0, 6002));
	m_tree.write("proc/7/net/raw", k_tcp_header);
	m_tree.write("proc/7/net/unix",
	             std::string(k_unix_header) +
	                 "ffff8880039d8000: 00000002 00000000 00010000 0001 01 6003 /x\n");
	m_tree.write("proc/7/net/netlink", k_netlink_header);

	morv_ns_socket_list ns{};
	ns.net_ns = 4026531840;
	char error[MORV_LASTERR_LEN] = "";
	ASSERT_EQ(MORV_SUCCESS, morv_fd_read_sockets(&m_state, procdir.c_str(), &ns, error));
	// tcp, udp and unix give one record each, while raw and netlink hold only their headers. There
	// is no tcp6 file yet, and that is not an error.
	EXPECT_EQ(3u, HASH_COUNT(ns.sockets));
	// The list is used again below, so the first table is released here.
	morv_fd_free_table(&m_state, &ns.sockets);

	// With tcp6 present its siblings are required too.
	m_tree.write("proc/7/net/tcp6", k_tcp_header);
	// tcp6 can be opened but udp6 is missing, so the whole read fails and leaves no partial table
	// behind.
	EXPECT_EQ(MORV_FAILURE, morv_fd_read_sockets(&m_state, procdir.c_str(), &ns, error));
	EXPECT_EQ(nullptr, ns.sockets);
	// The inner reader's message is put in brackets after the outer one, and the result goes to
	// the caller's own error buffer.
	EXPECT_EQ("Could not read ipv6 udp sockets (Could not open ipv6 sockets dir " + procdir +
	              "net/udp6 (No such file or directory))",
	          error);
}
} // namespace
