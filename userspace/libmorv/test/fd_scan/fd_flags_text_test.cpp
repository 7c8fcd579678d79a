/*
 * Checks how facts about open descriptors become numbers and text: open flags and mount ids from
 * fdinfo, devices from mountinfo, one-line descriptions, entry lengths and stat mode names. The
 * flag and mode tests call plain functions. The fixture tests write a small fake proc directory
 * into m_tree and pass its path along with the scan state. fd_text builds on that fixture to print
 * hand-made records that start out in record().
 */
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "events/zek_flag_names.h"
#include "fds/morv_device_table.h"
#include "fds/morv_fd_flags.h"
#include "fds/morv_fd_text.h"
#include "morv_scan_fixture.h"
#include "morv_temp_tree.h"

namespace
{
// One row pairs a raw flag word with the exact capture flags it must give.
struct flag_case
{
	uint64_t linux_flags; // octal, as fdinfo shows them
	uint32_t expected;
};

// Linux bit values written out (asm-generic), independent of the host headers.
const flag_case k_flag_cases[] = {
    {00, MORV_O_RDONLY},
    {01, MORV_O_WRONLY},
    {02, MORV_O_RDWR},
    {03, MORV_O_RDONLY},
    {0100 | 01, MORV_O_CREAT | MORV_O_WRONLY},
    {0200, MORV_O_EXCL | MORV_O_RDONLY},
    {01000 | 02, MORV_O_TRUNC | MORV_O_RDWR},
    {02000 | 01, MORV_O_APPEND | MORV_O_WRONLY},
    {04000, MORV_O_NONBLOCK | MORV_O_RDONLY},
    // O_DSYNC alone is not O_SYNC; O_SYNC carries O_DSYNC's bit too.
    {010000 | 01, MORV_O_DSYNC | MORV_O_WRONLY},
    {04010000 | 01, MORV_O_SYNC | MORV_O_DSYNC | MORV_O_WRONLY},
    {040000, MORV_O_DIRECT | MORV_O_RDONLY},
    // O_DIRECTORY alone is not O_TMPFILE; O_TMPFILE carries O_DIRECTORY's bit.
    {0200000, MORV_O_DIRECTORY | MORV_O_RDONLY},
    {020200000 | 02, MORV_O_TMPFILE | MORV_O_DIRECTORY | MORV_O_RDWR},
    {02000000, MORV_O_CLOEXEC | MORV_O_RDONLY},
    // O_LARGEFILE is never reported.
    {0100000 | 02, MORV_O_RDWR},
};

TEST(fd_flags, linux_bits_translate_to_capture_flags)
{
	for(const flag_case &c : k_flag_cases)
	{
		// Comparing whole words catches stray bits as well as missing ones. The access mode is a
		// two-bit number and not two flags, so 03 is not WRONLY plus RDWR but falls back to
		// RDONLY.
		EXPECT_EQ(c.expected, morv_translate_open_flags(c.linux_flags))
		    << "linux flags 0" << std::oct << c.linux_flags;
	}
}

TEST(fd_flags, the_capture_flags_are_the_event_table_open_flags)
{
	// Pairing by name ties the two tables together: a scanned descriptor's flags can be named with
	// zek_open_flags only while both give a name the same value.
	const std::pair<const char *, uint32_t> ours[] = {
	    {"O_RDONLY", MORV_O_RDONLY},       {"O_WRONLY", MORV_O_WRONLY},
	    {"O_RDWR", MORV_O_RDWR},           {"O_CREAT", MORV_O_CREAT},
	    {"O_APPEND", MORV_O_APPEND},       {"O_DSYNC", MORV_O_DSYNC},
	    {"O_EXCL", MORV_O_EXCL},           {"O_NONBLOCK", MORV_O_NONBLOCK},
	    {"O_SYNC", MORV_O_SYNC},           {"O_TRUNC", MORV_O_TRUNC},
	    {"O_DIRECT", MORV_O_DIRECT},       {"O_DIRECTORY", MORV_O_DIRECTORY},
	    {"O_LARGEFILE", MORV_O_LARGEFILE}, {"O_CLOEXEC", MORV_O_CLOEXEC},
	    {"O_TMPFILE", MORV_O_TMPFILE},
	};
	for(const auto &flag : ours)
	{
		const zek_name_value *entry = zek_open_flags;
		while(entry->name != nullptr && strcmp(entry->name, flag.first) != 0)
		{
			entry++;
		}
		// The table ends with a null name, so reaching it means the flag is missing. The assert
		// stops before the terminator's value is compared.
		ASSERT_NE(nullptr, entry->name) << flag.first;
		EXPECT_EQ(entry->value, flag.second) << flag.first;
	}
}

class fdinfo_file : public morv_scan_fixture
{
protected:
	uint32_t flags_of(const std::string &fdinfo, uint32_t *mount_id)
	{
		m_tree.write("p/fdinfo/3", fdinfo);
		morv_fdinfo fdi{};
		fdi.fd = 3;
		fdi.type = MORV_FD_FILE_V2;
		// Both fields start with values that the inputs don't contain, so a field the parser left
		// untouched shows up as 0xdead or 77 instead of passing as zero.
		fdi.info.regularinfo.open_flags = 0xdead;
		fdi.info.regularinfo.mount_id = 77;
		std::string procdir = m_tree.path("p/");
		morv_fd_flags_file(&m_state, &fdi, procdir.c_str());
		*mount_id = fdi.info.regularinfo.mount_id;
		return fdi.info.regularinfo.open_flags;
	}

	morv_temp_tree m_tree;
};

TEST_F(fdinfo_file, flags_and_mount_id_are_read)
{
	uint32_t mnt;
	// 02002001 is octal 02000000 | 02000 | 01, hence CLOEXEC, APPEND and WRONLY. The mount id is
	// read as decimal, and the pos and ino lines are passed over.
	EXPECT_EQ(MORV_O_APPEND | MORV_O_WRONLY | MORV_O_CLOEXEC,
	          flags_of("pos:\t0\nflags:\t02002001\nmnt_id:\t25\nino:\t12\n", &mnt));
	EXPECT_EQ(25u, mnt);
}

TEST_F(fdinfo_file, out_of_range_values_clear_the_flags)
{
	uint32_t mnt;
	// The number overflows, which zeroes the flags but doesn't end the scan: mnt_id on the next
	// line is still read.
	EXPECT_EQ(0u, flags_of("flags:\t7777777777777777777777777\nmnt_id:\t9\n", &mnt));
	EXPECT_EQ(9u, mnt);
	// An overflowing mount id becomes 0 and also clears the valid flags 02 that stood before it.
	EXPECT_EQ(0u, flags_of("flags:\t02\nmnt_id:\t99999999999999999999999\n", &mnt));
	EXPECT_EQ(0u, mnt);
}

TEST_F(fdinfo_file, a_missing_file_changes_nothing)
{
	morv_fdinfo fdi{};
	fdi.fd = 9;
	fdi.info.regularinfo.open_flags = 0x3;
	fdi.info.regularinfo.mount_id = 5;
	std::string procdir = m_tree.path("none/");
	// No fdinfo file exists under this path, so both fields keep what the caller set.
	morv_fd_flags_file(&m_state, &fdi, procdir.c_str());
	EXPECT_EQ(0x3u, fdi.info.regularinfo.open_flags);
	EXPECT_EQ(5u, fdi.info.regularinfo.mount_id);
}

TEST_F(fdinfo_file, devices_come_from_mountinfo_and_are_cached)
{
	std::string procdir = m_tree.path("p/");
	m_tree.write("p/mountinfo", "22 1 0:21 / /proc rw - proc proc rw\n"
	                            "25 1 259:65600 / / rw - ext4 /dev/nvme0n1p1 rw\n");
	// The minor 65600 (0x10040) doesn't fit in 8 bits, so makedev splits it: 0x40 stays low and
	// 0x10000 moves up 12 bits, giving 0x10010340 with major 259. A plain major << 8 | minor would
	// give 0x10340.
	uint32_t expected = static_cast<uint32_t>(makedev(259, 65600));
	EXPECT_EQ(expected, morv_get_device_by_mount_id(&m_state, procdir.c_str(), 25));
	EXPECT_EQ(static_cast<uint32_t>(makedev(0, 21)),
	          morv_get_device_by_mount_id(&m_state, procdir.c_str(), 22));
	EXPECT_EQ(0u, morv_get_device_by_mount_id(&m_state, procdir.c_str(), 99));
	::unlink(m_tree.path("p/mountinfo").c_str());
	// The file is gone by now, so this answer has to come from what earlier lookups cached. An id
	// that the file didn't list still gives 0.
	EXPECT_EQ(expected, morv_get_device_by_mount_id(&m_state, procdir.c_str(), 25));
	EXPECT_EQ(0u, morv_get_device_by_mount_id(&m_state, procdir.c_str(), 26));
}

// Returns the address in network byte order, the form the socket records hold.
uint32_t v4(const char *dotted)
{
	in_addr a;
	inet_pton(AF_INET, dotted, &a);
	return a.s_addr;
}

morv_fdinfo record(morv_fd_type type)
{
	// Zeroed first, so names, addresses and ports that a test leaves alone are empty or zero.
	morv_fdinfo fdi{};
	fdi.fd = 5;
	fdi.ino = 1234;
	fdi.type = type;
	return fdi;
}

class fd_text : public fdinfo_file
{
protected:
	std::string text(morv_fdinfo fdi, int expected_rc = MORV_SUCCESS)
	{
		// Starts empty, so a failing call that writes nothing makes text() return an empty string.
		char buf[1024] = "";
		EXPECT_EQ(expected_rc, morv_fd_info_to_string(&m_state, &fdi, buf, sizeof(buf)));
		return buf;
	}
};

TEST_F(fd_text, sockets_print_their_ends)
{
	morv_fdinfo c4 = record(MORV_FD_IPV4);
	c4.info.ipv4info = {v4("127.0.0.1"), v4("10.0.0.2"), 40000, 443, MORV_L4_TCP};
	EXPECT_EQ("127.0.0.1:40000->10.0.0.2:443", text(c4));

	morv_fdinfo s4 = record(MORV_FD_IPV4_SERVER);
	s4.info.ipv4serverinfo = {v4("0.0.0.0"), 80, MORV_L4_TCP};
	EXPECT_EQ("0.0.0.0:80", text(s4));

	morv_fdinfo c6 = record(MORV_FD_IPV6);
	inet_pton(AF_INET6, "::1", c6.info.ipv6info.sip);
	inet_pton(AF_INET6, "fe80::2", c6.info.ipv6info.dip);
	c6.info.ipv6info.sport = 1;
	c6.info.ipv6info.dport = 2;
	EXPECT_EQ("::1:1->fe80::2:2", text(c6));

	morv_fdinfo s6 = record(MORV_FD_IPV6_SERVER);
	s6.info.ipv6serverinfo.port = 53;
	// The all-zero address prints as ::, so the text is :: and :53, an arrow, then :: and :* for
	// the open remote end.
	EXPECT_EQ(":::53->:::*", text(s6));

	morv_fdinfo ux = record(MORV_FD_UNIX);
	ux.info.unix_socket_info.source = 0xabc;
	ux.info.unix_socket_info.destination = 0;
	strcpy(ux.info.unix_socket_info.fname, "/run/x");
	// The fields are fd 5, inode 1234, both ends in upper-case hex without a prefix, and the path.
	EXPECT_EQ("5 1234 ABC-> 0 /run/x", text(ux));
}

TEST_F(fd_text, kinds_print_their_tags_and_unknown_types_fail)
{
	const std::pair<morv_fd_type, const char *> tags[] = {
	    {MORV_FD_PIPE, "<PIPE>"},
	    {MORV_FD_EVENT, "<EVENT>"},
	    {MORV_FD_UNSUPPORTED, "<UNSUPPORTED>"},
	    {MORV_FD_SIGNALFD, "<SIGNAL>"},
	    {MORV_FD_EVENTPOLL, "<POLL>"},
	    {MORV_FD_INOTIFY, "<INOTIFY>"},
	    {MORV_FD_TIMERFD, "<TIMER>"},
	    {MORV_FD_NETLINK, "<NETLINK>"},
	    {MORV_FD_FILE, ""},
	    {MORV_FD_DIRECTORY, ""},
	    {MORV_FD_FILE_V2, ""},
	};
	for(const auto &tag : tags)
	{
		EXPECT_EQ(tag.second, text(record(tag.first))) << tag.first;
	}
	// Both calls fail without text, but the error tells a known type that has no description from
	// a number that isn't recognized at all.
	EXPECT_EQ("", text(record(MORV_FD_UNKNOWN), MORV_FAILURE));
	EXPECT_STREQ("fd type unknown", m_lasterr);
	EXPECT_EQ("", text(record(static_cast<morv_fd_type>(17)), MORV_FAILURE));
	EXPECT_STREQ("fd type unrecognized", m_lasterr);
}

TEST_F(fd_text, entry_lengths_follow_the_type)
{
	morv_fdinfo file = record(MORV_FD_FILE_V2);
	strcpy(file.info.regularinfo.fname, "/etc/hosts");
	morv_fdinfo ux = record(MORV_FD_UNIX);
	strcpy(ux.info.unix_socket_info.fname, "/run/a");
	morv_fdinfo dir = record(MORV_FD_DIRECTORY);
	strcpy(dir.info.fname, "/tmp");
	// An entry has 21 fixed bytes, and unknown types stop there. IPv4 adds 13, as much as two
	// 4-byte addresses, two 2-byte ports and a one-byte protocol take. Types with a name add its
	// length without the terminator, so /etc/hosts gives 31 + 10 = 41.
	const std::pair<morv_fdinfo, uint32_t> cases[] = {
	    {record(MORV_FD_UNKNOWN), 21},
	    {record(MORV_FD_UNSET), 21},
	    {record(static_cast<morv_fd_type>(17)), 21},
	    {record(MORV_FD_IPV4), 34},
	    {record(MORV_FD_IPV6), 58},
	    {record(MORV_FD_IPV4_SERVER), 28},
	    {record(MORV_FD_IPV6_SERVER), 40},
	    {ux, 39 + 6},
	    {file, 31 + 10},
	    {dir, 23 + 4},
	    {record(MORV_FD_PIPE), 23},
	};
	for(const auto &c : cases)
	{
		EXPECT_EQ(c.second, morv_fd_info_len(&c.first)) << c.first.type;
	}
}

TEST(fd_text_modes, stat_modes_are_named)
{
	const std::pair<mode_t, const char *> modes[] = {
	    {S_IFIFO, "FIFO/pipe"},    {S_IFCHR, "character device"},
	    {S_IFDIR, "directory"},    {S_IFBLK, "block device"},
	    {S_IFREG, "regular file"}, {S_IFLNK, "symlink"},
	    {S_IFSOCK, "socket"},      {0, "unknown?"},
	};
	for(const auto &m : modes)
	{
		struct stat st
		{
		};
		// Permission bits are mixed in to prove that only the file type bits choose the name; with
		// type 0, 0644 alone must give "unknown?".
		st.st_mode = m.first | 0644;
		EXPECT_STREQ(m.second, decode_st_mode(&st));
	}
}
} // namespace
