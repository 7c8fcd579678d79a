// A table released after its import (packed) dumps exactly as the records
// did: the same bytes, the same result and the same failure text, for whole
// dumps and for every memory dump cut short by its buffer.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "proc/morv_proc_pack.h"
#include "proc/morv_proc_table.h"
#include "savefile/morv_savefile_writer.h"
#include "savefile_test_util.h"

namespace
{
struct dump_result
{
	bool opened;
	std::string error;
	bytes buffer; // the whole buffer: what a failed dump left in it too
};

dump_result dump_in_memory(test_handle &h, size_t size)
{
	dump_result r{false, "", bytes(size, 0)};
	morv_dumper *d = morv_memory_dump_open(&h.state, r.buffer.data(), size);
	r.opened = d != nullptr;
	r.error = h.error();
	if(d != nullptr)
	{
		r.buffer.resize(morv_get_memorydumper_curpos(d) - r.buffer.data());
		morv_dump_close(d);
	}
	h.lasterr[0] = '\0';
	return r;
}

// The buffer size past which a dump of the state no longer changes: one
// more than its length, or, for a dump that fails, a little past the last
// byte it wrote.
size_t full_size(test_handle &h)
{
	dump_result r = dump_in_memory(h, 1 << 20);
	if(r.opened)
	{
		return r.buffer.size() + 1;
	}
	size_t last = r.buffer.size();
	while(last > 0 && r.buffer[last - 1] == 0)
	{
		last--;
	}
	return last + 64;
}

// The released handle dumps as the kept one: whole, and cut at every
// stride-th buffer size.
void expect_same_dumps(test_handle &kept, test_handle &released, size_t stride)
{
	const size_t size = full_size(kept);
	ASSERT_EQ(size, full_size(released));
	for(size_t n = 0;; n = std::min(n + stride, size))
	{
		SCOPED_TRACE("buffer of " + std::to_string(n) + " bytes");
		dump_result a = dump_in_memory(kept, n);
		dump_result b = dump_in_memory(released, n);
		ASSERT_EQ(a.opened, b.opened);
		ASSERT_EQ(a.error, b.error);
		ASSERT_EQ(a.buffer, b.buffer);
		if(n == size)
		{
			break;
		}
	}
}

void name_fd(morv_fdinfo *f, char fill, size_t len)
{
	char *name = f->type == MORV_FD_UNIX      ? f->info.unix_socket_info.fname
	             : f->type == MORV_FD_FILE_V2 ? f->info.regularinfo.fname
	                                          : f->info.fname;
	memset(name, fill, len);
	if(len < MORV_FD_NAME_LEN)
	{
		name[len] = '\0';
	}
}

// Every descriptor kind, the socket kinds with distinct addresses.
void every_kind(test_handle &h)
{
	fill_state(h);
	morv_threadinfo *t = add_thread(&h.scan, 300, 300, "kinds");
	int64_t fd = 10;
	for(int type = MORV_FD_UNSET; type <= MORV_FD_TYPE_MAX; type++)
	{
		morv_fdinfo *f = add_fd(&h.scan, t, fd++, static_cast<morv_fd_type>(type));
		memset(&f->info, 0x11 * (type + 2), sizeof(f->info.ipv6info));
		f->info.regularinfo.mount_id = 77;
		f->info.unix_socket_info.destination = 0xabcdef;
		if(type != MORV_FD_IPV4 && type != MORV_FD_IPV6 && type != MORV_FD_IPV4_SERVER &&
		   type != MORV_FD_IPV6_SERVER)
		{
			name_fd(f, static_cast<char>('a' + type + 1), 20 + type);
		}
	}
}

// Every text as long as the writer reads it, and longer than it reads.
void texts_at_limits(test_handle &h)
{
	morv_threadinfo *t = add_thread(&h.scan, 400, 400, "");
	for(char *text : {t->comm, t->exe, t->exepath, t->cwd, t->root})
	{
		memset(text, 'x', MORV_PATH_LEN); // no terminator: the writer stops at 1,024
	}
	memset(t->args, 'a', MORV_ARGS_LEN);
	t->args_len = 4096;
	memset(t->env, 'e', MORV_ARGS_LEN);
	t->env_len = 5000; // above the bound: 4,096 are written
	memset(t->cgroups, 'c', MORV_CGROUPS_LEN);
	t->cgroups_len = MORV_CGROUPS_LEN;
	name_fd(add_fd(&h.scan, t, 1, MORV_FD_FILE_V2), 'f', MORV_FD_NAME_LEN);
	name_fd(add_fd(&h.scan, t, 2, MORV_FD_UNIX), 'u', MORV_FD_NAME_LEN);
	name_fd(add_fd(&h.scan, t, 3, MORV_FD_DIRECTORY), 'd', MORV_FD_NAME_LEN - 1);
	morv_threadinfo *empty = add_thread(&h.scan, 401, 400, "");
	for(char *text : {empty->exe, empty->exepath, empty->cwd, empty->root})
	{
		text[0] = '\0';
	}
	empty->args_len = empty->env_len = empty->cgroups_len = 0;
}

// A type above the largest: the dump fails on it with its text.
void unknown_kind(test_handle &h)
{
	morv_threadinfo *t = add_thread(&h.scan, 500, 500, "odd");
	add_fd(&h.scan, t, 1, MORV_FD_PIPE);
	add_fd(&h.scan, t, 2, static_cast<morv_fd_type>(MORV_FD_TYPE_MAX + 1));
}

void empty_table(test_handle &) {}

struct pack_case
{
	const char *name;
	std::function<void(test_handle &)> fill;
	const char *dump_error; // of a whole dump, "" when it succeeds
};

const pack_case c_cases[] = {
    {"every_kind", every_kind, ""},
    {"texts_at_limits", texts_at_limits, ""},
    {"unknown_kind", unknown_kind, "Unknown fdi type 17"},
    {"empty_table", empty_table, ""},
};

void add_later(test_handle &h)
{
	morv_threadinfo *t = add_thread(&h.scan, 900, 900, "later");
	morv_fdinfo *f = add_fd(&h.scan, t, 4, MORV_FD_FILE_V2);
	name_fd(f, 'l', 9);
	add_fd(&h.scan, t, 5, MORV_FD_UNKNOWN);
}
} // namespace

TEST(savefile_released_table, dumps_the_same_bytes_and_texts_as_the_records)
{
	for(const pack_case &c : c_cases)
	{
		SCOPED_TRACE(c.name);
		test_handle kept;
		test_handle released;
		c.fill(kept);
		c.fill(released);
		ASSERT_EQ(morv_proc_pack_table(&released.scan), MORV_SUCCESS);
		EXPECT_EQ(released.scan.m_proctable, nullptr);
		ASSERT_NE(released.scan.m_proc_pack, nullptr);

		dump_result whole = dump_in_memory(released, 1 << 20);
		EXPECT_EQ(whole.opened, c.dump_error[0] == '\0');
		EXPECT_EQ(whole.error, c.dump_error);
		expect_same_dumps(kept, released, 7);

		// Records added after the release are written after the packed ones,
		// and a second release keeps both.
		add_later(kept);
		add_later(released);
		expect_same_dumps(kept, released, 97);
		ASSERT_EQ(morv_proc_pack_table(&released.scan), MORV_SUCCESS);
		EXPECT_EQ(released.scan.m_proctable, nullptr);
		expect_same_dumps(kept, released, 97);
	}
}

TEST(savefile_released_table, freeing_the_table_drops_the_pack)
{
	test_handle kept;
	test_handle released;
	every_kind(kept);
	every_kind(released);
	ASSERT_EQ(morv_proc_pack_table(&released.scan), MORV_SUCCESS);
	morv_proc_free_table(&kept.scan);
	morv_proc_free_table(&released.scan);
	EXPECT_EQ(released.scan.m_proc_pack, nullptr);
	EXPECT_EQ(dump_in_memory(kept, 1 << 20).buffer, dump_in_memory(released, 1 << 20).buffer);
}
