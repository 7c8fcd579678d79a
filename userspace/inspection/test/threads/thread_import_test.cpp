/*
 * Checks how process records of the capture library become trovi_threadinfo objects, and how these
 * are written back. Most tests fill a morv_threadinfo through proc_record, pass it to init() and
 * compare the resulting fields and descriptors; decoders put on the parser's list note what they
 * are shown meanwhile. The export tests call the packers and fd_to_morv directly. The last two
 * write a capture file from a hand-made thread table and read it back, once through the library
 * alone and once through an inspector. A further test imports a real child process.
 */
#include "capture/morv_handle_state.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "fd/trovi_protodecoder.h"
#include "filter/gen_event_filter.h"
#include "filter/gen_event_filter_check.h"
#include "parser/trovi_parser.h"
#include "proc/morv_proc_table.h"
#include "sleeping_child.h"
#include "stub_protodecoder.h"
#include "test_files.h"
#include "thread_records.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"
#include "trovi_nodriver_inspector.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/uio.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

using thread_records::add;

namespace
{
// A zeroed capture-library process record owned by the test.
struct proc_record
{
	// Zeroed memory makes unset fields read as 0 or empty, and gives uthash the null list head it
	// needs before the first add.
	proc_record() : m_pi(static_cast<morv_threadinfo *>(calloc(1, sizeof(morv_threadinfo)))) {}
	~proc_record()
	{
		morv_fdinfo *fdi;
		morv_fdinfo *tmp;
		// HASH_ITER keeps the next element in tmp, so the current one may be removed and freed.
		// uthash does not free elements itself.
		HASH_ITER(hh, m_pi->fdlist, fdi, tmp)
		{
			HASH_DEL(m_pi->fdlist, fdi);
			free(fdi);
		}
		free(m_pi);
	}
	// The returned descriptor belongs to the record. Its number is the hash key, so it is set
	// before HASH_ADD and must not change afterwards; HASH_ADD does not look for duplicates, so a
	// number may be added once per record.
	morv_fdinfo *add_fd(int64_t fd, morv_fd_type type)
	{
		auto *fdi = static_cast<morv_fdinfo *>(calloc(1, sizeof(morv_fdinfo)));
		fdi->fd = fd;
		fdi->type = type;
		HASH_ADD(hh, m_pi->fdlist, fd, sizeof(fdi->fd), fdi);
		return fdi;
	}
	// size is that of the whole array: snprintf cuts longer text and ends it with a NUL.
	void set_text(char *field, size_t size, const std::string &text)
	{
		snprintf(field, size, "%s", text.c_str());
	}
	morv_threadinfo *m_pi;
};

void set_v6(uint32_t address[4], const char *text)
{
	inet_pton(AF_INET6, text, address);
}

// Notes the type of each descriptor shown during an import. It stores a copy and not the pointer,
// since the descriptor may be a scratch record that is reused for the next one.
struct counting_decoder : stub_protodecoder
{
	void on_fd_from_proc(trovi_fdinfo_t *fdinfo) override { m_types.push_back(fdinfo->m_type); }
	std::vector<int32_t> m_types;
};

// Matches the events whose descriptor number is m_fd.
class fd_number_check : public gen_event_filter_check
{
public:
	explicit fd_number_check(int64_t fd) : m_fd(fd) {}
	int32_t parse_field_name(const char *, bool, bool) override { return 0; }
	void add_filter_value(const char *, uint32_t, uint32_t) override {}
	bool compare(gen_event *evt) override
	{
		// The cast is unchecked, so this check may only sit in a filter that is run on trovi_evt
		// objects.
		return static_cast<trovi_evt *>(evt)->get_fd_num() == m_fd;
	}

private:
	int64_t m_fd;
};

std::vector<size_t> lengths(const struct iovec *iov, int count)
{
	std::vector<size_t> out;
	for(int j = 0; j < count; ++j)
	{
		out.push_back(iov[j].iov_len);
	}
	return out;
}
// A capture file whose process list is a thread table of two threads, a
// process with a file and a socket and one of its threads, and one event.
void write_thread_file(const std::string &path)
{
	char error[MORV_ERROR_BUF_LEN] = "";
	trovi_nodriver_inspector inspector;
	// The name is longer than the library's record can hold, so the file tests also see it cut.
	trovi_threadinfo *main = add(*inspector, 500, 500, 1, 0, std::string(2000, 'c'));
	main->m_exe = "/bin/srv";
	main->m_args = {"-v"};
	main->m_env = {"A=1"};
	main->m_cwd = "/srv/";
	main->m_cgroups = {{"cpu", "/x"}};
	main->add_fd(3, thread_records::file("/var/log/srv"));
	trovi_fdinfo_t sock;
	sock.m_type = MORV_FD_IPV4;
	sock.m_sockinfo.m_ipv4info = {inet_addr("127.0.0.1"), inet_addr("127.0.0.1"), 1000, 2000,
	                              MORV_L4_TCP};
	main->add_fd(4, sock);
	trovi_threadinfo *thread =
	    add(*inspector, 501, 500, 500, ZEK_CL_CLONE_THREAD | ZEK_CL_CLONE_FILES, "worker");
	// Put straight into the table of a thread that shares its process's files. The dump has to
	// leave it out, as the round trip test checks.
	thread->m_fdtable.add(9, thread_records::file("/not/written"));

	morv_dumper *dumper = morv_dump_open(inspector->m_capture, path.c_str(), 0, true);
	ASSERT_NE(dumper, nullptr) << morv_getlasterr(inspector->m_capture);
	inspector->m_thread_manager->dump_threads_to_file(dumper);
	// A reader wants at least one event after the state.
	uint8_t event[64];
	size_t size = 0;
	ASSERT_EQ(morv_event_encode_params(event, sizeof(event), &size, error, 148, 1, 2u),
	          MORV_SUCCESS);
	ASSERT_EQ(
	    morv_dump(inspector->m_capture, dumper, reinterpret_cast<zek_evt_hdr *>(event), 0, 0),
	    MORV_SUCCESS);
	morv_dump_close(dumper);
}

// The process-list and descriptor-list blocks of a memory dump of the
// handle's state.
std::vector<std::vector<uint8_t>> dumped_proc_blocks(morv_t *handle)
{
	std::vector<uint8_t> buffer(1 << 20);
	morv_dumper *dumper = morv_memory_dump_open(handle, buffer.data(), buffer.size());
	EXPECT_NE(dumper, nullptr) << morv_getlasterr(handle);
	if(dumper == nullptr)
	{
		return {};
	}
	// The position has to be read before the close, which ends the dumper. It gives the number of
	// bytes written.
	const size_t size = morv_get_memorydumper_curpos(dumper) - buffer.data();
	morv_dump_close(dumper);
	std::vector<std::vector<uint8_t>> blocks;
	// A block begins with its type and its total length, four bytes each, so at least eight bytes
	// must be left to read them.
	for(size_t at = 0; at + 8 <= size;)
	{
		uint32_t type = 0;
		uint32_t total = 0;
		memcpy(&type, &buffer[at], 4);
		memcpy(&total, &buffer[at + 4], 4);
		// A length of zero would keep the loop at the same place for ever, and one beyond size
		// would copy bytes that are not part of the dump.
		if(total < 12 || at + total > size)
		{
			ADD_FAILURE() << "bad block at " << at;
			break;
		}
		if(type == 0x215 || type == 0x218)
		{
			blocks.emplace_back(buffer.begin() + at, buffer.begin() + at + total);
		}
		at += total;
	}
	return blocks;
}
} // namespace

TEST(thread_import, a_thread_that_is_not_its_process_keeps_no_environment_or_directory)
{
	trovi inspector;
	proc_record rec;
	rec.m_pi->tid = 11;
	rec.m_pi->pid = 10;
	// The flag says main thread while tid and pid differ. The numbers decide what is kept, and the
	// flag itself is passed on.
	rec.m_pi->flags = ZEK_CL_IS_MAIN_THREAD;
	rec.set_text(rec.m_pi->cwd, sizeof(rec.m_pi->cwd), "/work");
	memcpy(rec.m_pi->env, "A=1", 4);
	// The length counts the terminating NUL, as the copy of four bytes above does.
	rec.m_pi->env_len = 4;
	trovi_threadinfo tinfo(&inspector);
	tinfo.init(rec.m_pi);
	EXPECT_TRUE(tinfo.m_env.empty());
	EXPECT_EQ(tinfo.m_cwd, "");
	EXPECT_NE(tinfo.m_flags & ZEK_CL_ACTIVE, 0u);
	EXPECT_NE(tinfo.m_flags & ZEK_CL_IS_MAIN_THREAD, 0u);

	// With tid equal to pid, a second init of the same object takes both over, and the directory
	// gains its closing slash.
	rec.m_pi->tid = 10;
	tinfo.init(rec.m_pi);
	EXPECT_EQ(tinfo.m_env, (std::vector<std::string>{"A=1"}));
	EXPECT_EQ(tinfo.m_cwd, "/work/");
}

TEST(thread_import, process_fields_are_copied)
{
	trovi inspector;
	proc_record rec;
	morv_threadinfo *pi = rec.m_pi;
	pi->tid = pi->pid = 10;
	pi->ptid = 1;
	pi->sid = 2;
	pi->vpgid = 3;
	rec.set_text(pi->comm, sizeof(pi->comm), "bash");
	rec.set_text(pi->exe, sizeof(pi->exe), "-bash");
	rec.set_text(pi->exepath, sizeof(pi->exepath), "/bin/bash");
	// Two strings, each ended by a NUL: "-l" takes three bytes and "x" two, which is the length of
	// 5.
	memcpy(pi->args, "-l\0x", 5);
	pi->args_len = 5;
	memcpy(pi->cgroups, "cpu=/a", 7);
	pi->cgroups_len = 7;
	pi->fdlimit = 1024;
	// All bits set is the value -1, which the kernel uses for no id. The user's name must then
	// read as <NA>.
	pi->uid = 0xFFFFFFFF;
	pi->gid = 0xFFFFFFFF;
	pi->loginuid = 0xFFFFFFFF;
	pi->vmrss_kb = 77;
	pi->vtid = 4;
	pi->clone_ts = 99;
	pi->tty = 34816;
	rec.set_text(pi->root, sizeof(pi->root), "/");
	trovi_threadinfo tinfo(&inspector);
	tinfo.init(pi);
	EXPECT_EQ(tinfo.m_ptid, 1);
	EXPECT_EQ(tinfo.m_sid, 2);
	EXPECT_EQ(tinfo.m_vpgid, 3);
	EXPECT_EQ(tinfo.m_comm, "bash");
	EXPECT_EQ(tinfo.m_exepath, "/bin/bash");
	EXPECT_EQ(tinfo.m_args, (std::vector<std::string>{"-l", "x"}));
	EXPECT_EQ(tinfo.get_cgroup("cpu"), "/a");
	EXPECT_EQ(tinfo.m_fdlimit, 1024);
	EXPECT_EQ(tinfo.m_vmrss_kb, 77u);
	EXPECT_EQ(tinfo.m_vtid, 4);
	EXPECT_EQ(tinfo.m_clone_ts, 99u);
	EXPECT_EQ(tinfo.m_tty, 34816);
	EXPECT_EQ(tinfo.m_root, "/");
	EXPECT_EQ(tinfo.m_container_id, "");
	EXPECT_STREQ(tinfo.m_user.name(), "<NA>");
	// The descriptor table carries the thread's id too and has to get it from the import.
	EXPECT_EQ(tinfo.m_fdtable.m_tid, 10);
}

TEST(thread_import, sockets_files_and_unknown_types)
{
	trovi inspector;
	counting_decoder decoder;
	inspector.m_parser->m_protodecoders.push_back(&decoder);
	proc_record rec;
	rec.m_pi->tid = rec.m_pi->pid = 10;

	struct v6_row
	{
		int64_t fd;
		const char *sip;
		const char *dip;
		uint8_t l4proto;
		int32_t type;
		bool connected;
	};
	// A socket becomes IPv4 when both of its addresses are IPv4-mapped. In the third row just the
	// destination is, so it stays IPv6. The last column expects the connected flag for TCP and not
	// for UDP.
	const std::vector<v6_row> v6_rows = {
	    {1, "::ffff:10.0.0.1", "::ffff:10.0.0.2", MORV_L4_TCP, MORV_FD_IPV4, true},
	    {2, "::ffff:10.0.0.1", "::ffff:10.0.0.2", MORV_L4_UDP, MORV_FD_IPV4, false},
	    {3, "fe80::1", "::ffff:10.0.0.2", MORV_L4_TCP, MORV_FD_IPV6, true},
	};
	for(const v6_row &r : v6_rows)
	{
		morv_fdinfo *fdi = rec.add_fd(r.fd, MORV_FD_IPV6);
		set_v6(fdi->info.ipv6info.sip, r.sip);
		set_v6(fdi->info.ipv6info.dip, r.dip);
		fdi->info.ipv6info.sport = 4000;
		fdi->info.ipv6info.dport = 80;
		fdi->info.ipv6info.l4proto = r.l4proto;
	}
	struct file_row
	{
		int64_t fd;
		morv_fd_type type;
		const char *name;
		uint32_t flag;
	};
	// The flag follows the name and not the type: the pipe called /dev/null is marked like the
	// file, while /dev/nullx is not.
	const std::vector<file_row> file_rows = {
	    {10, MORV_FD_FILE_V2, "/dev/null", 0x80},
	    {11, MORV_FD_FILE_V2, "/dev/nullx", 0x200},
	    {12, MORV_FD_PIPE, "/dev/null", 0x80},
	    {13, MORV_FD_EVENT, "anon", 0x200},
	};
	for(const file_row &r : file_rows)
	{
		morv_fdinfo *fdi = rec.add_fd(r.fd, r.type);
		// A MORV_FD_FILE_V2 descriptor has its name in regularinfo, the other types in this table
		// have it directly in info.
		snprintf(r.type == MORV_FD_FILE_V2 ? fdi->info.regularinfo.fname : fdi->info.fname,
		         MORV_FD_NAME_LEN, "%s", r.name);
	}
	rec.add_fd(20, MORV_FD_UNIX);
	snprintf(rec.add_fd(21, MORV_FD_UNIX)->info.unix_socket_info.fname, MORV_FD_NAME_LEN,
	         "/run/x.sock");
	rec.add_fd(30, MORV_FD_UNKNOWN);
	rec.add_fd(31, static_cast<morv_fd_type>(17));

	trovi_threadinfo tinfo(&inspector);
	tinfo.init(rec.m_pi);

	for(const v6_row &r : v6_rows)
	{
		trovi_fdinfo_t *fd = tinfo.get_fd(r.fd);
		ASSERT_NE(fd, nullptr) << r.fd;
		EXPECT_EQ(fd->m_type, r.type) << r.fd;
		EXPECT_EQ((fd->m_flags & 0x2000) != 0, r.connected) << r.fd;
		EXPECT_NE(fd->m_flags & 1, 0u);
	}
	EXPECT_EQ(tinfo.get_fd(1)->m_sockinfo.m_ipv4info.sip, inet_addr("10.0.0.1"));
	// The mapped prefix is gone from the name, which shows plain IPv4 addresses.
	EXPECT_EQ(tinfo.get_fd(1)->tostring(), "10.0.0.1:4000->10.0.0.2:80");
	for(const file_row &r : file_rows)
	{
		trovi_fdinfo_t *fd = tinfo.get_fd(r.fd);
		ASSERT_NE(fd, nullptr) << r.fd;
		EXPECT_EQ(fd->tostring(), r.name);
		EXPECT_EQ(fd->m_flags & (0x80 | 0x200), r.flag) << r.fd;
	}
	// The unix socket without a path gets flag 4 and the one with a path flag 8, the same flags
	// that the server port test expects for an outgoing and an accepted socket.
	EXPECT_NE(tinfo.get_fd(20)->m_flags & 4, 0u);
	EXPECT_NE(tinfo.get_fd(21)->m_flags & 8, 0u);
	EXPECT_EQ(tinfo.get_fd(30), nullptr);
	EXPECT_EQ(tinfo.get_fd(31), nullptr);
	// Three IP sockets, four named descriptors and two unix sockets are stored. Descriptors 30 and
	// 31 are not, but the decoders still see them, which makes 11.
	EXPECT_EQ(tinfo.m_fdtable.size(), 9u);
	// Decoders hear of every descriptor, stored or not.
	EXPECT_EQ(decoder.m_types.size(), 11u);
	EXPECT_EQ(std::count(decoder.m_types.begin(), decoder.m_types.end(), 17), 1);
	// The decoder is a local declared after the inspector and is destroyed first, so its pointer
	// must not stay in the list.
	inspector.m_parser->m_protodecoders.clear();
}

// An imported IPv4 socket is named after its addresses as the import left
// them, whenever the name is read.
TEST(thread_import, ipv4_sockets_are_named_after_their_imported_addresses)
{
	struct row
	{
		uint8_t l4proto;
		const char *name;
	};
	// The protocol plays no part in the name, so all rows expect the same text.
	const std::vector<row> rows = {
	    {MORV_L4_TCP, "10.0.0.1:4000->10.0.0.2:80"},
	    {MORV_L4_UDP, "10.0.0.1:4000->10.0.0.2:80"},
	    {MORV_L4_RAW, "10.0.0.1:4000->10.0.0.2:80"},
	};
	trovi inspector;
	proc_record rec;
	rec.m_pi->tid = rec.m_pi->pid = 10;
	for(size_t i = 0; i < rows.size(); ++i)
	{
		rec.add_fd(static_cast<int64_t>(i), MORV_FD_IPV4)->info.ipv4info = {
		    inet_addr("10.0.0.1"), inet_addr("10.0.0.2"), 4000, 80, rows[i].l4proto};
	}
	trovi_threadinfo tinfo(&inspector);
	tinfo.init(rec.m_pi);
	for(size_t i = 0; i < rows.size(); ++i)
	{
		trovi_fdinfo_t *fd = tinfo.get_fd(static_cast<int64_t>(i));
		ASSERT_NE(fd, nullptr) << i;
		// Addresses changed without a rename leave the name as it was.
		fd->m_sockinfo.m_ipv4info.sport = 1;
		EXPECT_EQ(fd->tostring(), rows[i].name) << i;
	}
}

TEST(thread_import, only_the_whole_null_device_name_marks_a_tracer_file)
{
	trovi inspector;
	proc_record rec;
	rec.m_pi->tid = rec.m_pi->pid = 10;
	// The near misses are one character short, one too long, empty, and of equal length but
	// different. The last row repeats the match to show that a mark does not depend on the
	// descriptors before it.
	const std::vector<std::pair<const char *, uint32_t>> names = {
	    {"/dev/null", trovi_fdinfo_t::FLAGS_IS_TRACER_FILE},
	    {"/dev/nul", trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD},
	    {"/dev/null/", trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD},
	    {"", trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD},
	    {"/dev/zero", trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD},
	    {"/dev/null", trovi_fdinfo_t::FLAGS_IS_TRACER_FILE},
	};
	for(size_t i = 0; i < names.size(); i++)
	{
		snprintf(rec.add_fd(static_cast<int64_t>(i), MORV_FD_FILE)->info.fname,
		         MORV_FD_NAME_LEN, "%s", names[i].first);
	}
	trovi_threadinfo tinfo(&inspector);
	tinfo.init(rec.m_pi);
	for(size_t i = 0; i < names.size(); i++)
	{
		const trovi_fdinfo_t *fd = tinfo.get_fd(static_cast<int64_t>(i));
		ASSERT_NE(fd, nullptr) << i;
		EXPECT_EQ(fd->tostring(), names[i].first) << i;
		// The mask covers both marks, so the comparison also fails if a descriptor has both of
		// them or neither.
		EXPECT_EQ(fd->m_flags & (trovi_fdinfo_t::FLAGS_IS_TRACER_FILE |
		                         trovi_fdinfo_t::FLAGS_IS_NOT_TRACER_FD),
		          names[i].second)
		    << i;
	}
}

// Every descriptor of a thread is read through one scratch record: nothing of
// the one before it may show through.
TEST(thread_import, a_descriptor_reads_as_if_imported_alone)
{
	struct row
	{
		int64_t fd;
		morv_fd_type type;
	};
	const std::vector<row> rows = {
	    {4, MORV_FD_PIPE}, {5, MORV_FD_EVENT}, {6, MORV_FD_IPV4}, {7, MORV_FD_UNIX}};
	trovi inspector;
	proc_record together;
	together.m_pi->tid = together.m_pi->pid = 10;
	// uthash walks its elements in order of insertion, so the file added first comes before the
	// rows that must not show its values.
	morv_fdinfo *file = together.add_fd(3, MORV_FD_FILE_V2);
	file->info.regularinfo.dev = 0x801;
	file->info.regularinfo.mount_id = 7;
	// A nonzero address in the file's record would show up in the comparison of m_sockinfo below
	// if it reached a later descriptor.
	file->info.ipv4info.sip = 0x01020304;
	snprintf(file->info.regularinfo.fname, MORV_FD_NAME_LEN, "/var/log/app.log");
	for(const row &r : rows)
	{
		together.add_fd(r.fd, r.type);
	}
	trovi_threadinfo tinfo(&inspector);
	tinfo.init(together.m_pi);
	EXPECT_EQ(tinfo.get_fd(3)->m_dev, 0x801u);
	EXPECT_EQ(tinfo.get_fd(3)->m_mount_id, 7u);
	for(const row &r : rows)
	{
		// The same descriptor imported with nothing before it gives the expected values.
		proc_record alone;
		alone.m_pi->tid = alone.m_pi->pid = 10;
		alone.add_fd(r.fd, r.type);
		trovi_threadinfo single(&inspector);
		single.init(alone.m_pi);
		const trovi_fdinfo_t *got = tinfo.get_fd(r.fd);
		const trovi_fdinfo_t *want = single.get_fd(r.fd);
		ASSERT_NE(got, nullptr) << r.fd;
		ASSERT_NE(want, nullptr) << r.fd;
		EXPECT_EQ(got->m_dev, want->m_dev) << r.fd;
		EXPECT_EQ(got->m_mount_id, want->m_mount_id) << r.fd;
		// Comparing the bytes also catches leftovers in parts of m_sockinfo that the descriptor's
		// own type does not use.
		EXPECT_EQ(memcmp(&got->m_sockinfo, &want->m_sockinfo, sizeof(got->m_sockinfo)), 0)
		    << r.fd;
		EXPECT_EQ(got->tostring(), want->tostring()) << r.fd;
	}
}

// What the decoders are shown of each descriptor's kind-specific fields.
struct fields_decoder : stub_protodecoder
{
	void on_fd_from_proc(trovi_fdinfo_t *fdinfo) override
	{
		static const decltype(fdinfo->m_sockinfo) zero{};
		// The values are taken at once, because the next descriptor may pass through the same
		// object.
		m_seen.push_back({fdinfo->m_dev, fdinfo->m_mount_id,
		                  memcmp(&fdinfo->m_sockinfo, &zero, sizeof(zero)) == 0});
	}
	struct seen
	{
		uint32_t dev;
		uint32_t mount_id;
		bool zero_addresses;
	};
	std::vector<seen> m_seen;
};

TEST(thread_import, descriptors_past_a_full_table_carry_nothing_of_the_one_before)
{
	trovi inspector;
	// The pipe added first fills the table. The others are still shown to the decoder, although
	// they are not stored.
	inspector.m_max_fdtable_size = 1;
	fields_decoder decoder;
	inspector.m_parser->m_protodecoders.push_back(&decoder);
	proc_record rec;
	rec.m_pi->tid = rec.m_pi->pid = 10;
	rec.add_fd(3, MORV_FD_PIPE);
	// The next three find the table full and pass through one scratch record.
	morv_fdinfo *file = rec.add_fd(4, MORV_FD_FILE_V2);
	file->info.regularinfo.dev = 0x801;
	file->info.regularinfo.mount_id = 7;
	morv_fdinfo *socket = rec.add_fd(5, MORV_FD_IPV4);
	socket->info.ipv4info = {inet_addr("10.0.0.1"), inet_addr("10.0.0.2"), 80, 5555,
	                         MORV_L4_TCP};
	rec.add_fd(6, MORV_FD_PIPE);
	trovi_threadinfo tinfo(&inspector);
	tinfo.init(rec.m_pi);
	inspector.m_parser->m_protodecoders.clear();

	EXPECT_EQ(tinfo.m_fdtable.size(), 1u);
	// Entries follow the order of adding: pipe 3, file 4, socket 5, pipe 6. Each is compared with
	// what the one before it could have left behind.
	ASSERT_EQ(decoder.m_seen.size(), 4u);
	EXPECT_EQ(decoder.m_seen[1].dev, 0x801u);
	EXPECT_EQ(decoder.m_seen[1].mount_id, 7u);
	EXPECT_EQ(decoder.m_seen[2].dev, 0u);
	EXPECT_EQ(decoder.m_seen[2].mount_id, 0u);
	// The socket shows its own addresses here, so the zero ones of the pipe after it prove that
	// they were cleared in between.
	EXPECT_FALSE(decoder.m_seen[2].zero_addresses);
	EXPECT_EQ(decoder.m_seen[3].dev, 0u);
	EXPECT_TRUE(decoder.m_seen[3].zero_addresses);
}

TEST(thread_import, server_ports_orient_the_sockets_found_in_proc)
{
	trovi inspector;
	proc_record rec;
	rec.m_pi->tid = rec.m_pi->pid = 10;
	morv_fdinfo *server = rec.add_fd(3, MORV_FD_IPV4_SERVER);
	server->info.ipv4serverinfo.port = 8080;
	morv_fdinfo *accepted = rec.add_fd(4, MORV_FD_IPV4);
	accepted->info.ipv4info = {inet_addr("10.0.0.1"), inet_addr("10.0.0.2"), 8080, 5555,
	                           MORV_L4_TCP};
	morv_fdinfo *outgoing = rec.add_fd(5, MORV_FD_IPV4);
	outgoing->info.ipv4info = {inet_addr("10.0.0.1"), inet_addr("10.0.0.9"), 6000, 443,
	                           MORV_L4_TCP};
	// Made with new and not deleted here, because the thread table takes the record over. The
	// pointer stays usable while the thread is in the table.
	auto *tinfo = new trovi_threadinfo(&inspector);
	tinfo->init(rec.m_pi);
	ASSERT_TRUE(inspector.add_thread(tinfo));
	EXPECT_EQ(inspector.m_thread_manager->m_server_ports, (std::set<uint16_t>{8080}));
	inspector.m_thread_manager->fix_sockets_coming_from_proc();

	const morv_ipv4_tuple &in = tinfo->get_fd(4)->m_sockinfo.m_ipv4info;
	EXPECT_EQ(in.sport, 5555);
	EXPECT_EQ(in.dport, 8080);
	EXPECT_EQ(in.sip, inet_addr("10.0.0.2"));
	EXPECT_EQ(tinfo->get_fd(4)->tostring(), "10.0.0.2:5555->10.0.0.1:8080");
	EXPECT_NE(tinfo->get_fd(4)->m_flags & 8, 0u);
	EXPECT_NE(tinfo->get_fd(5)->m_flags & 4, 0u);
	EXPECT_EQ(tinfo->get_fd(5)->m_sockinfo.m_ipv4info.sport, 6000);
	// The record's role guess reads the same ports.
	EXPECT_TRUE(tinfo->is_bound_to_port(8080));
	EXPECT_TRUE(tinfo->uses_client_port(6000));
	// A copy, so that the guess does not alter the stored descriptor.
	trovi_fdinfo_t probe = *tinfo->get_fd(5);
	probe.m_flags = 0;
	// The flags no longer tell the role and 9999 belongs to no socket of this record. Source port
	// 6000 is still a known client port, and the guess must come out as client.
	probe.m_sockinfo.m_ipv4info.dport = 9999;
	probe.set_net_role_by_guessing(&inspector, tinfo, &probe, true);
	EXPECT_TRUE(probe.is_role_client());
}

TEST(thread_import, filtering_the_process_table_marks_what_to_leave_out)
{
	struct row
	{
		std::vector<int64_t> fds;
		std::vector<int64_t> unset;
		int32_t filtered_out;
	};
	// The filter accepts descriptor 3 alone. A process that has it is kept and its other
	// descriptors are marked; a process without it is left out as a whole, also when it has no
	// descriptors.
	const std::vector<row> rows = {
	    {{1, 3, 4}, {1, 4}, 0},
	    {{1, 2}, {1, 2}, 1},
	    {{}, {}, 1},
	};
	for(const row &r : rows)
	{
		trovi inspector;
		inspector.m_filter.reset(new gen_event_filter());
		inspector.m_filter->add_check(new fd_number_check(3));
		inspector.m_filter_proc_table_when_saving = true;
		proc_record rec;
		rec.m_pi->tid = rec.m_pi->pid = 10;
		for(int64_t fd : r.fds)
		{
			rec.add_fd(fd, MORV_FD_PIPE);
		}
		trovi_threadinfo tinfo(&inspector);
		// A start value other than zero, so that the last check shows init setting the field back.
		tinfo.m_lastevent_fd = 42;
		tinfo.init(rec.m_pi);
		// The outcome is written into the library's own record, and so are the descriptor types
		// read below.
		EXPECT_EQ(rec.m_pi->filtered_out, r.filtered_out);
		std::vector<int64_t> unset;
		morv_fdinfo *fdi;
		morv_fdinfo *tmp;
		HASH_ITER(hh, rec.m_pi->fdlist, fdi, tmp)
		{
			if(fdi->type == MORV_FD_UNSET)
			{
				unset.push_back(fdi->fd);
			}
		}
		std::sort(unset.begin(), unset.end());
		EXPECT_EQ(unset, r.unset);
		// The record itself keeps every descriptor.
		EXPECT_EQ(tinfo.m_fdtable.size(), r.fds.size());
		EXPECT_EQ(tinfo.m_lastevent_fd, 0);
	}
}

TEST(thread_import, packers_cut_the_lists_at_the_capture_file_limit)
{
	trovi_threadinfo tinfo;
	tinfo.m_args = {std::string(3000, 'a'), std::string(2000, 'b'), "c"};
	struct iovec *iov = nullptr;
	int count = 0;
	std::string rem;
	tinfo.args_to_iovec(&iov, &count, rem);
	// The lists may take 4096 bytes. The first argument needs 3001 with its NUL, which leaves 1095
	// for the second: 1094 characters and a NUL. The third finds no room and gets no entry.
	EXPECT_EQ(lengths(iov, count), (std::vector<size_t>{3001, 1095}));
	EXPECT_EQ(rem, std::string(1094, 'b'));
	EXPECT_EQ(static_cast<const char *>(iov[1].iov_base)[1094], '\0');
	// The caller frees the array of entries but not the strings they point to.
	free(iov);

	tinfo.m_cgroups = {{"cpu", "/a"}};
	tinfo.cgroups_to_iovec(&iov, &count, rem);
	// A control group is packed in three pieces, "cpu", "=" and "/a" with its NUL, which together
	// give the 7 bytes of cgroups_len.
	EXPECT_EQ(lengths(iov, count), (std::vector<size_t>{3, 1, 3}));
	EXPECT_EQ(tinfo.cgroups_len(), 7u);
	free(iov);

	tinfo.m_env = {"A=1", "B=22"};
	// "A=1" and "B=22" take 4 and 5 bytes with their NULs. The reported length must equal the sum
	// of the packed entries.
	EXPECT_EQ(tinfo.env_len(), 9u);
	tinfo.env_to_iovec(&iov, &count, rem);
	EXPECT_EQ(lengths(iov, count), (std::vector<size_t>{4, 5}));
	free(iov);
}

TEST(thread_import, exported_names_are_cut_to_the_record)
{
	trovi_fdinfo_t src = thread_records::file(std::string(2000, 'n'));
	src.m_ino = 12;
	morv_fdinfo dst{};
	trovi_threadinfo::fd_to_morv(&dst, &src);
	EXPECT_EQ(dst.type, MORV_FD_FILE);
	EXPECT_EQ(dst.ino, 12u);
	// 1023 characters and a closing NUL, although the source name has 2000.
	EXPECT_EQ(strlen(dst.info.fname), 1023u);

	src.m_type = MORV_FD_IPV4;
	// The values are source address, destination address, source port and destination port, all
	// different so that a mix-up would show.
	src.m_sockinfo.m_ipv4info = {1, 2, 3, 4, MORV_L4_TCP};
	trovi_threadinfo::fd_to_morv(&dst, &src);
	EXPECT_EQ(dst.info.ipv4info.dport, 4);
	EXPECT_EQ(dst.info.ipv4info.l4proto, MORV_L4_TCP);
}

TEST(thread_import, forked_child_is_read_with_its_arguments_and_environment)
{
	sleeping_child child;
	trovi_nodriver_inspector inspector;
	std::shared_ptr<trovi_threadinfo> tinfo =
	    inspector->get_thread_ref(child.pid(), true, false, false);
	ASSERT_NE(tinfo, nullptr);
	EXPECT_EQ(tinfo->m_comm, "sleep");
	// The program's own name is not among the arguments; m_cmd_line below has both.
	EXPECT_EQ(tinfo->m_args, (std::vector<std::string>{sleeping_child::ARG}));
	EXPECT_EQ(tinfo->get_env("TROVI_TEST_MARK"), "sleeping child");
	EXPECT_EQ(tinfo->m_ptid, getpid());
	EXPECT_EQ(tinfo->m_cmd_line, std::string("sleep ") + sleeping_child::ARG);
	EXPECT_NE(tinfo->get_cwd(), "./");
}

TEST(thread_import, dump_round_trip_through_a_capture_file)
{
	tvx_test::temp_dir dir("trovi_dump");
	const std::string path = dir.path() + "/threads.scap";
	char error[MORV_ERROR_BUF_LEN] = "";
	// An ASSERT inside the helper ends the helper alone. This wrapper also stops the test, which
	// would otherwise read an incomplete file.
	ASSERT_NO_FATAL_FAILURE(write_thread_file(path));

	int32_t rc = 0;
	morv_t *reader = morv_open_offline(path.c_str(), error, &rc);
	ASSERT_NE(reader, nullptr) << error;
	// The pointers lead into the reader's own table and are valid until morv_close, so all checks
	// come before it.
	std::map<uint64_t, morv_threadinfo *> read;
	morv_threadinfo *pi;
	morv_threadinfo *tmp;
	HASH_ITER(hh, morv_get_proc_table(reader), pi, tmp)
	{
		read[pi->tid] = pi;
	}
	ASSERT_EQ(read.size(), 2u);
	morv_threadinfo *main = read.at(500);
	// The name was written with 2000 characters.
	EXPECT_EQ(strlen(main->comm), 1024u);
	EXPECT_STREQ(main->exe, "/bin/srv");
	EXPECT_STREQ(main->cwd, "/srv/");
	// Both lengths count the NUL: three bytes for "-v" and, on the next line, four for "A=1".
	EXPECT_EQ(main->args_len, 3);
	EXPECT_EQ(main->env_len, 4);
	EXPECT_STREQ(main->cgroups, "cpu=/x");
	EXPECT_EQ(main->ptid, 1u);
	EXPECT_EQ(HASH_COUNT(main->fdlist), 2u);
	morv_fdinfo *fdi = nullptr;
	int64_t fd = 4;
	// uthash compares the key's bytes, so the variable must have the same 64-bit type as the
	// descriptor's number.
	HASH_FIND(hh, main->fdlist, &fd, sizeof(fd), fdi);
	ASSERT_NE(fdi, nullptr);
	EXPECT_EQ(fdi->type, MORV_FD_IPV4);
	EXPECT_EQ(fdi->info.ipv4info.dport, 2000);

	morv_threadinfo *worker = read.at(501);
	EXPECT_STREQ(worker->comm, "worker");
	// No directory was set for the worker, and it reads back as the root.
	EXPECT_STREQ(worker->cwd, "/");
	EXPECT_EQ(worker->pid, 500u);
	EXPECT_EQ(worker->flags & ZEK_CL_CLONE_THREAD, ZEK_CL_CLONE_THREAD);
	// Descriptor 9 was in the worker's own table, which the dump passes over because the thread
	// shares its process's files.
	EXPECT_EQ(HASH_COUNT(worker->fdlist), 0u);
	morv_close(reader);
}

TEST(thread_import, the_library_keeps_no_records_after_the_import_and_dumps_them_unchanged)
{
	tvx_test::temp_dir dir("trovi_release");
	const std::string path = dir.path() + "/threads.scap";
	ASSERT_NO_FATAL_FAILURE(write_thread_file(path));
	char error[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = 0;
	morv_t *reader = morv_open_offline(path.c_str(), error, &rc);
	ASSERT_NE(reader, nullptr) << error;
	// The reference is a dump by the library while it still holds the records it read from the
	// file.
	const std::vector<std::vector<uint8_t>> kept = dumped_proc_blocks(reader);
	morv_close(reader);
	ASSERT_EQ(kept.size(), 3u); // the process list and one descriptor list per thread

	trovi inspector;
	inspector.open(path);
	EXPECT_NE(inspector.m_thread_manager->find_thread(500, true), nullptr);
	// The library's table is empty after the import, so the dump below cannot be made from it.
	EXPECT_EQ(morv_get_proc_table(inspector.m_capture), nullptr);
	// The blocks must agree byte for byte and in order with those of the library's own records.
	EXPECT_EQ(dumped_proc_blocks(inspector.m_capture), kept);
}
