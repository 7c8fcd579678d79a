// A descriptor read from a capture file keeps its name whole, whatever its
// length up to the 1,023 bytes a file can carry, and empty names stay
// empty; a table of many descriptors, whose entries fall across the
// reader's read-ahead, loses none of them and no byte of their names, and
// finds each by its number.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "fds/morv_fdinfo.h"
#include "proc/morv_proc_table.h"
#include "savefile/morv_savefile_format.h"
#include "savefile_test_util.h"

namespace
{
constexpr uint64_t c_tid = 10;

struct named_fd
{
	int64_t fd;
	morv_fd_type type;
	std::string name;
};

// A version-2 entry of d, with the fields of its type the writer writes.
bytes entry_of(const named_fd &d)
{
	byte_builder e;
	e.u64(static_cast<uint64_t>(d.fd)).u64(7000 + static_cast<uint64_t>(d.fd)).u8(d.type);
	if(d.type == MORV_FD_UNIX)
	{
		e.u64(0xfeed).u64(0xbeef);
	}
	else if(d.type == MORV_FD_FILE_V2)
	{
		e.u32(MORV_O_RDWR);
	}
	else if(d.type == MORV_FD_IPV4)
	{
		e.u32(0x0100000a).u32(0x0200000a).u16(40000).u16(5432).u8(MORV_L4_TCP);
		return concat(
		    {byte_builder().u32(static_cast<uint32_t>(4 + e.data.size())).data, e.data});
	}
	e.str(d.name);
	if(d.type == MORV_FD_FILE_V2)
	{
		e.u32(0x803);
	}
	return concat({byte_builder().u32(static_cast<uint32_t>(4 + e.data.size())).data, e.data});
}

bytes file_of(const std::vector<named_fd> &fds)
{
	byte_builder body;
	body.u64(c_tid);
	for(const named_fd &d : fds)
	{
		const bytes e = entry_of(d);
		body.raw(e.data(), e.size());
	}
	return file_with({make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(c_tid)),
	                  make_block(MORV_FDL_BLOCK_TYPE_V2, body.data)});
}

// Every descriptor of the file in the process's table, in file order, with
// its fields and its whole name.
void expect_read_back(const bytes &file, const std::vector<named_fd> &fds)
{
	test_handle h;
	ASSERT_EQ(MORV_SUCCESS, h.open(file)) << h.error();
	morv_threadinfo *t = morv_proc_find(&h.scan, c_tid);
	ASSERT_NE(t, nullptr);
	ASSERT_EQ(HASH_COUNT(t->fdlist), fds.size());
	const morv_fdinfo *f = t->fdlist;
	for(const named_fd &d : fds)
	{
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->fd, d.fd);
		morv_fdinfo *by_number = nullptr;
		HASH_FIND(hh, t->fdlist, &d.fd, sizeof(d.fd), by_number);
		EXPECT_EQ(by_number, f) << "fd " << d.fd;
		EXPECT_EQ(f->ino, 7000 + static_cast<uint64_t>(d.fd));
		EXPECT_EQ(f->type, d.type);
		if(d.type == MORV_FD_IPV4)
		{
			EXPECT_EQ(f->info.ipv4info.sip, 0x0100000au);
			EXPECT_EQ(f->info.ipv4info.dip, 0x0200000au);
			EXPECT_EQ(f->info.ipv4info.sport, 40000);
			EXPECT_EQ(f->info.ipv4info.dport, 5432);
			EXPECT_EQ(f->info.ipv4info.l4proto, MORV_L4_TCP);
			f = static_cast<const morv_fdinfo *>(f->hh.next);
			continue;
		}
		EXPECT_EQ(std::string(morv_fd_name(f)), d.name) << "fd " << d.fd;
		if(d.type == MORV_FD_UNIX)
		{
			EXPECT_EQ(f->info.unix_socket_info.source, 0xfeedu);
			EXPECT_EQ(f->info.unix_socket_info.destination, 0xbeefu);
		}
		if(d.type == MORV_FD_FILE_V2)
		{
			EXPECT_EQ(f->info.regularinfo.open_flags, MORV_O_RDWR);
			EXPECT_EQ(f->info.regularinfo.dev, 0x803u);
			EXPECT_EQ(f->info.regularinfo.mount_id, 0u);
		}
		f = static_cast<const morv_fdinfo *>(f->hh.next);
	}
}

std::string name_of_length(size_t n, char fill)
{
	std::string s(n, fill);
	if(n > 0)
	{
		s[0] = '/';
	}
	return s;
}

// Every kind that carries a name, at the longest name a file carries, one
// byte shorter, one byte long and empty.
std::vector<named_fd> edge_names()
{
	const morv_fd_type kinds[] = {MORV_FD_FILE_V2, MORV_FD_UNIX, MORV_FD_DIRECTORY,
	                              MORV_FD_PIPE, MORV_FD_FILE};
	const size_t lengths[] = {MORV_FD_NAME_LEN - 1, MORV_FD_NAME_LEN - 2, 1, 0};
	std::vector<named_fd> fds;
	int64_t fd = 3;
	for(morv_fd_type kind : kinds)
	{
		for(size_t n : lengths)
		{
			fds.push_back(
			    {fd, kind, name_of_length(n, static_cast<char>('a' + fd % 26))});
			fd++;
		}
	}
	return fds;
}

TEST(savefile_descriptor_names, longest_and_empty_names_read_back_whole)
{
	expect_read_back(file_of(edge_names()), edge_names());
}

TEST(savefile_descriptor_names, longest_and_empty_names_read_back_whole_from_gzip)
{
	expect_read_back(gzip(file_of(edge_names())), edge_names());
}

TEST(savefile_descriptor_names, a_name_longer_than_a_file_carries_still_fails)
{
	std::vector<named_fd> fds = edge_names();
	fds.push_back({100, MORV_FD_FILE_V2, name_of_length(MORV_FD_NAME_LEN, 'z')});
	test_handle h;
	EXPECT_EQ(MORV_FAILURE, h.open(file_of(fds)));
	EXPECT_EQ(h.error(), "invalid filename len 1024");
}

// Names of every length from 0 to 1,023 bytes, so that entries fall across
// every position of the read-ahead's end.
std::vector<named_fd> many_names()
{
	std::vector<named_fd> fds;
	const morv_fd_type kinds[] = {MORV_FD_FILE_V2, MORV_FD_UNIX, MORV_FD_PIPE, MORV_FD_IPV4};
	for(int64_t fd = 0; fd < 3000; fd++)
	{
		const morv_fd_type kind = kinds[fd % 4];
		const size_t n = static_cast<size_t>(fd * 7 % MORV_FD_NAME_LEN);
		fds.push_back({fd, kind, name_of_length(n, static_cast<char>('A' + fd % 26))});
	}
	return fds;
}

TEST(savefile_descriptor_names, many_descriptors_lose_no_entry_and_no_name_byte)
{
	expect_read_back(file_of(many_names()), many_names());
}

TEST(savefile_descriptor_names, many_descriptors_from_gzip_lose_no_entry_and_no_name_byte)
{
	expect_read_back(gzip(file_of(many_names())), many_names());
}
} // namespace
