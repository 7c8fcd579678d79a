// Fixed layouts of the writer's output, byte for byte.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "case_names.h"
#include "fds/morv_fd_text.h"
#include "net/morv_iflist.h"
#include "savefile/morv_savefile_format.h"
#include "savefile/morv_savefile_writer.h"
#include "savefile/morv_state_writer.h"
#include "savefile_test_util.h"
#include "users/morv_userlist.h"

namespace
{
// Turns hex text into bytes. Spaces and newlines are dropped before the digits are paired, so
// "0a0d 0d0a" gives 0x0a, 0x0d, 0x0d, 0x0a.
bytes from_hex(const std::string &hex)
{
	bytes out;
	std::string digits;
	for(char c : hex)
	{
		if(c != ' ' && c != '\n')
		{
			digits += c;
		}
	}
	for(size_t i = 0; i + 1 < digits.size(); i += 2)
	{
		out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
	}
	return out;
}

std::string zeros(size_t n)
{
	return std::string(2 * n, '0');
}

// Gives the output of a state without events: opening the dumper alone already writes the headers
// and lists. size has to cover all of it.
bytes dump_to_memory(test_handle &h, size_t size = 1 << 20)
{
	bytes buf(size);
	morv_dumper *d = morv_memory_dump_open(&h.state, buf.data(), buf.size());
	EXPECT_NE(d, nullptr) << h.error();
	if(d == nullptr)
	{
		return {};
	}
	// The length comes from the dumper's cursor, so it is taken before the close. Shrinking leaves
	// the storage in place for the still open dumper.
	buf.resize(morv_get_memorydumper_curpos(d) - buf.data());
	morv_dump_close(d);
	return buf;
}

// Pairs a buffer with the dumper writing into it. A test sets dumper from buf first; the
// destructor then closes it while buf still exists, since members are destroyed after the
// destructor's body.
struct memory_dump
{
	bytes buf = bytes(1 << 16);
	morv_dumper *dumper = nullptr;

	bytes written() const
	{
		return bytes(buf.begin(),
		             buf.begin() + (morv_get_memorydumper_curpos(dumper) - buf.data()));
	}
	~memory_dump() { morv_dump_close(dumper); }
};
} // namespace

TEST(savefile_golden, minimal_file)
{
	test_handle h;
	h.state.m_machine_info.num_cpus = 4;
	h.state.m_machine_info.memory_size_bytes = 0x100000000ULL;
	h.state.m_machine_info.max_pid = 32768;
	strcpy(h.state.m_machine_info.hostname, "host");

	bytes buf(4096);
	morv_dumper *d = morv_memory_dump_open(&h.state, buf.data(), buf.size());
	ASSERT_NE(d, nullptr) << h.error();
	bytes event = make_event(3, {}, 0x1122334455667788ULL, 0x99);
	ASSERT_EQ(morv_dump(&h.state, d, reinterpret_cast<zek_evt_hdr *>(event.data()), 1, 0), 0);
	buf.resize(morv_get_memorydumper_curpos(d) - buf.data());
	morv_dump_close(d);

	// Numbers are little-endian, and each block gives its total length after its type and again at
	// its end. The machine block has 0xc0 = 192 bytes: 8 for type and length, 4 + 8 + 8 for CPU
	// count, memory and max_pid, 128 for the host name ("host" and 124 zeros), 32 zeros and 4 for
	// the closing length. The event block has 4 + 4 + 2 + 26 + 4 = 40, or 0x28.
	const bytes expected = from_hex(
	    // section header
	    "0a0d0d0a 1c000000 4d3c2b1a 0100 0200 ffffffffffffffff 1c000000"
	    // machine information
	    "01020000 c0000000 04000000 0000000001000000 0080000000000000"
	    "686f7374" +
	    zeros(124) + zeros(32) +
	    "c0000000"
	    // empty process list
	    "15020000 0c000000 0c000000"
	    // one event, CPU 1, 26-byte record without parameters
	    "16020000 28000000 0100 8877665544332211 9900000000000000 1a000000 0300 00000000"
	    "28000000");
	EXPECT_EQ(buf, expected);
}

// The expected form of one event block. total adds type, length, CPU id, flags if stored, record,
// padding and closing length: len29_flags has 4 + 4 + 2 + 4 + 29 + 1 + 4 = 48.
struct event_shape
{
	const char *name;
	uint32_t extra_bytes; // record bytes after a parameterless header
	uint32_t flags;
	uint32_t block_type;
	uint32_t total;
	uint32_t padding;
};

void PrintTo(const event_shape &c, std::ostream *os)
{
	tvx_test::print_fields(os, "extra_bytes", c.extra_bytes, "flags", c.flags, "block_type",
	                       c.block_type, "total", c.total, "padding", c.padding);
}

class savefile_event_shape : public ::testing::TestWithParam<event_shape>
{
};

TEST_P(savefile_event_shape, block_layout)
{
	const event_shape &s = GetParam();
	bytes event = make_event(5, {}, 10, 20);
	event.resize(event.size() + s.extra_bytes, 0xEE);
	uint32_t len = static_cast<uint32_t>(event.size());
	// The record's own length sits at offset 16, behind two 8-byte fields. It has to count the
	// added bytes, or the header would still say 26.
	memcpy(event.data() + 16, &len, 4);

	test_handle h;
	memory_dump m;
	m.dumper = morv_dumper_from_memory(m.buf.data(), m.buf.size());
	ASSERT_EQ(morv_dump(&h.state, m.dumper, reinterpret_cast<zek_evt_hdr *>(event.data()),
	                    0x0302, s.flags),
	          0);

	// The large-payload flag shows in the block type and not in the flags field: flags 5 is stored
	// as 1 in a 0x222 block, and flags 4 gives a 0x221 block with no flags field.
	const uint32_t stored_flags = s.flags & ~MORV_DUMP_FLAG_LARGE_PAYLOAD;
	byte_builder want;
	want.u32(s.block_type).u32(s.total).u16(0x0302);
	if(stored_flags != 0)
	{
		want.u32(stored_flags);
	}
	want.raw(event.data(), event.size());
	// Padding puts the closing length on a multiple of 4: a 27-byte record ends at 4 + 4 + 2 + 27
	// = 37, so 3 zeros take it to 40.
	for(uint32_t i = 0; i < s.padding; i++)
	{
		want.u8(0);
	}
	want.u32(s.total);
	EXPECT_EQ(m.written(), want.data);
	EXPECT_EQ(want.data.size(), s.total);

	int32_t without_flags = 0;
	// Asked with flags 0 whatever the case's flags are. The 2 added to the record is the CPU id,
	// so 26 bytes make a body of 28 and a block of 40.
	ASSERT_EQ(morv_number_of_bytes_to_write(reinterpret_cast<zek_evt_hdr *>(event.data()), 0,
	                                        &without_flags),
	          0);
	EXPECT_EQ(static_cast<uint32_t>(without_flags), morv_block_total_len(2 + event.size()));
}

INSTANTIATE_TEST_SUITE_P(shapes, savefile_event_shape,
                         ::testing::Values(event_shape{"len26", 0, 0, 0x216, 40, 0},
                                           event_shape{"len26_flags1", 0, 1, 0x217, 44, 0},
                                           event_shape{"len26_large", 0, 4, 0x221, 40, 0},
                                           event_shape{"len26_large_flags", 0, 5, 0x222, 44, 0},
                                           event_shape{"len27", 1, 0, 0x216, 44, 3},
                                           event_shape{"len28", 2, 0, 0x216, 44, 2},
                                           event_shape{"len29_flags", 3, 0x10, 0x217, 48, 1},
                                           event_shape{"len30", 4, 0, 0x216, 44, 0}),
                         tvx_test::case_name());

// A parameter of 70000 bytes is past 65535, the most a 16-bit length can hold, so flag 4 has to
// select the block type for 32-bit parameter lengths.
TEST(savefile_golden, large_event_keeps_32_bit_lengths)
{
	const uint16_t type = event_type_named("container");
	bytes event = make_event(type, {std::string(70000, 'j')}, 1, 2, true);
	test_handle h;
	bytes buf(80000);
	morv_dumper *d = morv_dumper_from_memory(buf.data(), buf.size());
	ASSERT_EQ(morv_dump(&h.state, d, reinterpret_cast<zek_evt_hdr *>(event.data()), 0, 4), 0);
	bytes written(buf.begin(), buf.begin() + (morv_get_memorydumper_curpos(d) - buf.data()));
	morv_dump_close(d);
	ASSERT_EQ(written.size(), morv_block_total_len(2 + event.size()));
	uint32_t type_field;
	uint32_t param_len;
	memcpy(&type_field, written.data(), 4);
	// The first parameter length follows 10 bytes of block type, block length and CPU id and the
	// 26-byte event header.
	memcpy(&param_len, written.data() + 10 + 26, 4);
	EXPECT_EQ(type_field, 0x221u);
	EXPECT_EQ(param_len, 70000u);
}

TEST(savefile_golden, process_entry_field_order)
{
	test_handle h;
	morv_threadinfo *t = add_thread(&h.scan, 42, 41, "cat");
	const uint32_t entry_len = morv_proclist_entry_len(t);
	// The fixed 153 bytes are 4 for the entry length, 40 for five ids, 16 for eight 2-byte text
	// lengths, 20 for descriptor limit, flags, uid and gid, 28 for memory sizes and fault counts,
	// 16 for the virtual ids, and 4 + 1 + 24 for loginuid, exe_writable and the capabilities. The
	// text lengths follow, which makes 221.
	EXPECT_EQ(entry_len, 153u + 3 + 12 + 12 + 6 + 9 + 8 + 17 + 1);

	memory_dump m;
	m.dumper = morv_dumper_from_memory(m.buf.data(), m.buf.size());
	ASSERT_EQ(morv_write_proclist_entry(&h.state, m.dumper, t, entry_len), 0);

	byte_builder want;
	want.u32(entry_len).u64(42).u64(41).u64(1).u64(3).u64(4);
	// The explicit length keeps the NUL inside the text and counts the closing one too: "-a", NUL,
	// "-b", NUL is 6 bytes.
	want.str("cat").str("/usr/bin/cat").str("/usr/bin/cat").str(std::string("-a\0-b", 6));
	want.str("/home/cat").u64(1024).u32(0x10).u32(1000).u32(1001);
	want.u32(11).u32(12).u32(13).u64(14).u64(15);
	want.str(std::string("A=1\0B=2", 8)).u64(142).u64(141);
	want.str(std::string("cpu=/a\0memory=/b", 17)).str("/");
	want.u32(500).u8(1).u64(1).u64(3).u64(7);
	EXPECT_EQ(m.written(), want.data);
	EXPECT_EQ(want.data.size(), entry_len);
}

// Texts come from the arguments and numbers from the thread record, so comm is "c" although the
// thread was added as "cat". The two argument pieces are joined under one length, 5 + 7 = 12, and
// null cgroups with count 0 become an empty text.
TEST(savefile_golden, process_entry_from_pieces)
{
	test_handle h;
	morv_threadinfo *t = add_thread(&h.scan, 42, 41, "cat");
	struct iovec args[2] = {{const_cast<char *>("abcde"), 5},
	                        {const_cast<char *>("fghijkl"), 7}};
	struct iovec envs[1] = {{const_cast<char *>("E=1"), 3}};
	memory_dump m;
	m.dumper = morv_dumper_from_memory(m.buf.data(), m.buf.size());
	const uint32_t entry_len = 153 + 1 + 1 + 1 + 12 + 1 + 3 + 0 + 1;
	ASSERT_EQ(morv_write_proclist_entry_bufs(&h.state, m.dumper, t, entry_len, "c", "e", "p",
	                                         args, 2, envs, 1, "w", nullptr, 0, "r"),
	          0);
	byte_builder want;
	want.u32(entry_len).u64(42).u64(41).u64(1).u64(3).u64(4);
	want.str("c").str("e").str("p").str("abcdefghijkl").str("w");
	want.u64(1024).u32(0x10).u32(1000).u32(1001).u32(11).u32(12).u32(13).u64(14).u64(15);
	want.str("E=1").u64(142).u64(141).str("").str("r");
	want.u32(500).u8(1).u64(1).u64(3).u64(7);
	EXPECT_EQ(m.written(), want.data);
	EXPECT_EQ(want.data.size(), entry_len);
}

// entry_len counts itself: 4 + 8 for the number + 8 for the inode + 1 for the type = 21, then the
// type's body. IPv4 adds 4 + 4 + 2 + 2 + 1 = 13 for 34; the pipe adds a 2-byte text length and 8
// characters for 31.
struct fd_shape
{
	const char *name;
	morv_fd_type type;
	uint32_t entry_len;
};

void PrintTo(const fd_shape &c, std::ostream *os)
{
	tvx_test::print_fields(os, "type", c.type, "entry_len", c.entry_len);
}

class savefile_fd_entry : public ::testing::TestWithParam<fd_shape>
{
};

TEST_P(savefile_fd_entry, layout)
{
	const fd_shape &s = GetParam();
	test_handle h;
	morv_threadinfo *t = add_thread(&h.scan, 7, 7, "x");
	morv_fdinfo *f = add_fd(&h.scan, t, 9, s.type);
	byte_builder body;
	switch(s.type)
	{
	case MORV_FD_IPV4:
		f->info.ipv4info = {0x0100007f, 0x0200007f, 80, 5000, MORV_L4_TCP};
		body.u32(0x0100007f).u32(0x0200007f).u16(80).u16(5000).u8(MORV_L4_TCP);
		break;
	case MORV_FD_IPV6:
		memset(f->info.ipv6info.sip, 0x11, 16);
		memset(f->info.ipv6info.dip, 0x22, 16);
		f->info.ipv6info.sport = 1;
		f->info.ipv6info.dport = 2;
		f->info.ipv6info.l4proto = MORV_L4_UDP;
		body.raw(std::string(16, '\x11'))
		    .raw(std::string(16, '\x22'))
		    .u16(1)
		    .u16(2)
		    .u8(MORV_L4_UDP);
		break;
	case MORV_FD_IPV4_SERVER:
		f->info.ipv4serverinfo = {0x0100007f, 8080, MORV_L4_TCP};
		body.u32(0x0100007f).u16(8080).u8(MORV_L4_TCP);
		break;
	case MORV_FD_IPV6_SERVER:
		memset(f->info.ipv6serverinfo.ip, 0x33, 16);
		f->info.ipv6serverinfo.port = 443;
		f->info.ipv6serverinfo.l4proto = MORV_L4_TCP;
		body.raw(std::string(16, '\x33')).u16(443).u8(MORV_L4_TCP);
		break;
	case MORV_FD_UNIX:
		f->info.unix_socket_info.source = 0xAA;
		f->info.unix_socket_info.destination = 0xBB;
		strcpy(f->info.unix_socket_info.fname, "/run/s");
		body.u64(0xAA).u64(0xBB).str("/run/s");
		break;
	case MORV_FD_FILE_V2:
		f->info.regularinfo.open_flags = MORV_O_RDWR;
		strcpy(f->info.regularinfo.fname, "/etc/f");
		// The mount id is set but has no place in the expected body, which shows that it isn't
		// written.
		f->info.regularinfo.mount_id = 99;
		f->info.regularinfo.dev = 0x801;
		body.u32(MORV_O_RDWR).str("/etc/f").u32(0x801);
		break;
	default:
		strcpy(f->info.fname, "pipe:[1]");
		body.str("pipe:[1]");
		break;
	}
	ASSERT_EQ(morv_fd_info_len(f), s.entry_len);

	memory_dump m;
	m.dumper = morv_dumper_from_memory(m.buf.data(), m.buf.size());
	ASSERT_EQ(morv_write_proc_fds(&h.state, t, m.dumper), 0) << h.error();

	byte_builder entry;
	entry.u32(s.entry_len).u64(9).u64(1009).u8(static_cast<uint8_t>(s.type));
	entry.raw(body.data.data(), body.data.size());
	ASSERT_EQ(entry.data.size(), s.entry_len);
	byte_builder block_body;
	block_body.u64(7).raw(entry.data.data(), entry.data.size());
	EXPECT_EQ(m.written(), make_block(MORV_FDL_BLOCK_TYPE_V2, block_body.data));
}

INSTANTIATE_TEST_SUITE_P(types, savefile_fd_entry,
                         ::testing::Values(fd_shape{"ipv4", MORV_FD_IPV4, 34},
                                           fd_shape{"ipv6", MORV_FD_IPV6, 58},
                                           fd_shape{"ipv4_server", MORV_FD_IPV4_SERVER, 28},
                                           fd_shape{"ipv6_server", MORV_FD_IPV6_SERVER, 40},
                                           fd_shape{"unix", MORV_FD_UNIX, 39 + 6},
                                           fd_shape{"file_v2", MORV_FD_FILE_V2, 31 + 6},
                                           fd_shape{"pipe", MORV_FD_PIPE, 23 + 8}),
                         tvx_test::case_name());

// Neither descriptor gets an entry, yet the block is still written: type 4, length 4, thread id 8
// and closing length 4 make its 20 bytes.
TEST(savefile_golden, descriptors_of_type_zero_leave_an_empty_list)
{
	test_handle h;
	morv_threadinfo *t = add_thread(&h.scan, 7, 7, "x");
	add_fd(&h.scan, t, 1, MORV_FD_UNKNOWN);
	add_fd(&h.scan, t, 2, MORV_FD_UNSET);
	memory_dump m;
	m.dumper = morv_dumper_from_memory(m.buf.data(), m.buf.size());
	ASSERT_EQ(morv_write_proc_fds(&h.state, t, m.dumper), 0);
	EXPECT_EQ(m.written(), make_block(MORV_FDL_BLOCK_TYPE_V2, byte_builder().u64(7).data));
	EXPECT_EQ(m.written().size(), 20u);
}

TEST(savefile_golden, lists_in_file_order)
{
	test_handle h;
	// calloc leaves fields that aren't set below at zero; the IPv6 entry relies on this for the
	// zeros expected after its address.
	h.scan.m_addrlist = static_cast<morv_addrlist *>(calloc(1, sizeof(morv_addrlist)));
	morv_addrlist *il = h.scan.m_addrlist;
	il->n_v4_addrs = 1;
	il->n_v6_addrs = 1;
	il->v4list = static_cast<morv_ifinfo_ipv4 *>(calloc(1, sizeof(morv_ifinfo_ipv4)));
	il->v6list = static_cast<morv_ifinfo_ipv6 *>(calloc(1, sizeof(morv_ifinfo_ipv6)));
	il->v4list[0] = {MORV_IFINFO_IPV4, 2, 0x0100007f, 0xff, 0x0, 0, "lo"};
	il->v6list[0].type = MORV_IFINFO_IPV6;
	il->v6list[0].ifnamelen = 4;
	il->v6list[0].addr[15] = 1;
	strcpy(il->v6list[0].ifname, "eth0");
	h.scan.m_userlist = static_cast<morv_userlist *>(calloc(1, sizeof(morv_userlist)));
	morv_userlist *ul = h.scan.m_userlist;
	ul->nusers = 1;
	ul->ngroups = 1;
	ul->users = static_cast<morv_userinfo *>(calloc(1, sizeof(morv_userinfo)));
	ul->groups = static_cast<morv_groupinfo *>(calloc(1, sizeof(morv_groupinfo)));
	ul->users[0].uid = 0;
	ul->users[0].gid = 0;
	strcpy(ul->users[0].name, "root");
	strcpy(ul->users[0].homedir, "/root");
	strcpy(ul->users[0].shell, "/bin/sh");
	ul->groups[0].gid = 5;
	strcpy(ul->groups[0].name, "tty");

	bytes file = dump_to_memory(h);
	byte_builder ifaces;
	// An interface entry's length leaves out its own 4 bytes: 2 + 2 + 4 + 4 + 4 + 8 + 2 = 26. The
	// second u16 is the name's length.
	ifaces.u32(26).u16(1).u16(2).u32(0x0100007f).u32(0xff).u32(0).u64(0).raw("lo");
	bytes v6addr(16, 0);
	v6addr[15] = 1;
	ifaces.u32(64)
	    .u16(2)
	    .u16(4)
	    .raw(v6addr.data(), 16)
	    .raw(std::string(32, '\0'))
	    .u64(0)
	    .raw("eth0");
	byte_builder users;
	// User and group entries do count their own length field: 4 + 1 + 4 + 4 and three 2-byte text
	// lengths make 19, and a group has 4 + 1 + 4 + 2 = 11.
	users.u32(19 + 4 + 5 + 7).u8(0).u32(0).u32(0).str("root").str("/root").str("/bin/sh");
	users.u32(11 + 3).u8(1).u32(5).str("tty");
	const bytes expected_tail = concat({make_block(MORV_IL_BLOCK_TYPE_V2, ifaces.data),
	                                    make_block(MORV_UL_BLOCK_TYPE_V2, users.data),
	                                    make_block(MORV_PL_BLOCK_TYPE_V9, {})});
	// The 28-byte section header and the 192-byte machine block come first; minimal_file checks
	// their bytes.
	const size_t head = 28 + 192;
	ASSERT_EQ(file.size(), head + expected_tail.size());
	EXPECT_EQ(bytes(file.begin() + head, file.end()), expected_tail);
}
