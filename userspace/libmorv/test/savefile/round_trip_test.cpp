// What the writer writes, the reader reads back unchanged: in memory, to a
// plain file, to a gzip file and to standard output.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "net/morv_iflist.h"
#include "proc/morv_proc_table.h"
#include "savefile/morv_savefile_format.h"
#include "savefile/morv_savefile_reader.h"
#include "savefile/morv_savefile_writer.h"
#include "savefile/morv_state_writer.h"
#include "savefile_test_util.h"
#include "users/morv_userlist.h"

namespace
{
// Each call fills a new handle, so the file depends only on fill_state, the events and the mode.
// The dumper is closed before the file is read, so the result includes whatever closing adds. A
// failed open records a failure and returns no bytes, because ASSERT macros cannot be used in a
// function that returns a value.
bytes write_to_file(const std::string &path, int compress, const std::vector<dumped_event> &events)
{
	test_handle h;
	fill_state(h);
	morv_dumper *d = morv_dump_open(&h.state, path.c_str(), compress, true);
	EXPECT_NE(d, nullptr) << h.error();
	if(d == nullptr)
	{
		return {};
	}
	dump_events(h, d, events);
	morv_dump_close(d);
	return read_file(path);
}

// want must not be null; a null got ends this helper but not the calling test. The thread id is
// not compared, as it was the lookup key for both records.
void expect_same_thread(const morv_threadinfo *want, const morv_threadinfo *got)
{
	ASSERT_NE(got, nullptr);
	EXPECT_EQ(got->pid, want->pid);
	EXPECT_EQ(got->ptid, want->ptid);
	EXPECT_EQ(got->sid, want->sid);
	EXPECT_EQ(got->vpgid, want->vpgid);
	EXPECT_STREQ(got->comm, want->comm);
	EXPECT_STREQ(got->exe, want->exe);
	EXPECT_STREQ(got->exepath, want->exepath);
	// args, env and cgroups can contain zero bytes, so they are compared by length. For the
	// arguments "-a\0-b", EXPECT_STREQ would stop after "-a" and miss the rest.
	EXPECT_EQ(std::string(got->args, got->args_len), std::string(want->args, want->args_len));
	EXPECT_EQ(std::string(got->env, got->env_len), std::string(want->env, want->env_len));
	EXPECT_EQ(std::string(got->cgroups, got->cgroups_len),
	          std::string(want->cgroups, want->cgroups_len));
	EXPECT_STREQ(got->cwd, want->cwd);
	EXPECT_STREQ(got->root, want->root);
	EXPECT_EQ(got->fdlimit, want->fdlimit);
	EXPECT_EQ(got->flags, want->flags);
	EXPECT_EQ(got->uid, want->uid);
	EXPECT_EQ(got->gid, want->gid);
	EXPECT_EQ(got->vmsize_kb, want->vmsize_kb);
	EXPECT_EQ(got->vmrss_kb, want->vmrss_kb);
	EXPECT_EQ(got->vmswap_kb, want->vmswap_kb);
	EXPECT_EQ(got->pfmajor, want->pfmajor);
	EXPECT_EQ(got->pfminor, want->pfminor);
	EXPECT_EQ(got->vtid, want->vtid);
	EXPECT_EQ(got->vpid, want->vpid);
	EXPECT_EQ(got->loginuid, want->loginuid);
	EXPECT_EQ(got->exe_writable, want->exe_writable);
	EXPECT_EQ(got->cap_inheritable, want->cap_inheritable);
	EXPECT_EQ(got->cap_permitted, want->cap_permitted);
	EXPECT_EQ(got->cap_effective, want->cap_effective);
}

// Looks up each expected descriptor by number in the table that was read. The count at the end
// catches extra entries, which the lookups alone would miss.
void expect_same_fds(const morv_threadinfo *want, const morv_threadinfo *got)
{
	uint32_t written = 0;
	for(const morv_fdinfo *w = want->fdlist; w != nullptr;
	    w = static_cast<const morv_fdinfo *>(w->hh.next))
	{
		// Descriptors of unknown type do not reach the file. Thread 100 holds six in want, of
		// which five count as written.
		if(w->type == MORV_FD_UNKNOWN)
		{
			continue;
		}
		written++;
		morv_fdinfo *g = nullptr;
		HASH_FIND(hh, got->fdlist, &w->fd, sizeof(w->fd), g);
		ASSERT_NE(g, nullptr) << "fd " << w->fd;
		EXPECT_EQ(g->ino, w->ino);
		EXPECT_EQ(g->type, w->type);
		if(w->type == MORV_FD_FILE_V2)
		{
			// The mount id is not part of the file.
			EXPECT_EQ(g->info.regularinfo.open_flags, w->info.regularinfo.open_flags);
			EXPECT_STREQ(g->info.regularinfo.fname, w->info.regularinfo.fname);
			EXPECT_EQ(g->info.regularinfo.dev, w->info.regularinfo.dev);
		}
		else if(w->type == MORV_FD_UNIX)
		{
			EXPECT_EQ(g->info.unix_socket_info.source, w->info.unix_socket_info.source);
			EXPECT_EQ(g->info.unix_socket_info.destination,
			          w->info.unix_socket_info.destination);
			EXPECT_STREQ(g->info.unix_socket_info.fname,
			             w->info.unix_socket_info.fname);
		}
		else if(w->type == MORV_FD_IPV4)
		{
			// Only the first 13 bytes take part, so whatever the structure holds after them, such
			// as tail padding, may differ.
			EXPECT_EQ(0, memcmp(&g->info.ipv4info, &w->info.ipv4info, 13));
		}
		else if(w->type == MORV_FD_IPV6_SERVER)
		{
			EXPECT_EQ(0,
			          memcmp(g->info.ipv6serverinfo.ip, w->info.ipv6serverinfo.ip, 16));
			EXPECT_EQ(g->info.ipv6serverinfo.port, w->info.ipv6serverinfo.port);
			EXPECT_EQ(g->info.ipv6serverinfo.l4proto, w->info.ipv6serverinfo.l4proto);
		}
		else
		{
			// Types without a branch of their own are compared by name alone. A type that stores
			// more than a name needs its own branch, or its other fields go unchecked.
			EXPECT_STREQ(g->info.fname, w->info.fname);
		}
	}
	EXPECT_EQ(HASH_COUNT(got->fdlist), written);
}

// Opens file and checks the state and events against what fill_state and
// events wrote.
void expect_reads_back(const bytes &file, const std::vector<dumped_event> &events)
{
	// want holds only the expected tables and h only what the reader produced, so data left by
	// fill_state cannot pass for data read from the file.
	test_handle want;
	fill_state(want);
	test_handle h;
	ASSERT_EQ(h.open(file), MORV_SUCCESS) << h.error();

	// A byte comparison also covers the fields that fill_state leaves alone and any padding.
	EXPECT_EQ(0, memcmp(&h.state.m_machine_info, &want.state.m_machine_info,
	                    sizeof(morv_machine_info)));
	// fill_state adds threads 100, 101 and 200, but 200 is marked filtered_out and must be missing
	// from the file.
	EXPECT_EQ(HASH_COUNT(h.scan.m_proctable), 2u);
	EXPECT_EQ(morv_proc_find(&h.scan, 200), nullptr);
	for(uint64_t tid : {100, 101})
	{
		SCOPED_TRACE(tid);
		expect_same_thread(morv_proc_find(&want.scan, tid), morv_proc_find(&h.scan, tid));
		expect_same_fds(morv_proc_find(&want.scan, tid), morv_proc_find(&h.scan, tid));
	}

	// fill_state leaves totlen at zero, so the sum checked below has to come from loading the
	// file: 26 + 28 + 62 = 116.
	const morv_addrlist *il = h.scan.m_addrlist;
	ASSERT_NE(il, nullptr);
	ASSERT_EQ(il->n_v4_addrs, 2u);
	ASSERT_EQ(il->n_v6_addrs, 1u);
	// Both layouts with link speed: 24 and 60 bytes before each name.
	EXPECT_EQ(il->totlen, (24u + 2) + (24 + 4) + (60 + 2));
	EXPECT_STREQ(il->v4list[1].ifname, "eth0");
	EXPECT_EQ(il->v4list[1].addr, 0x0a00000au);
	// Addresses are kept in network byte order. On a little-endian host 0xff00000a is stored as 0a
	// 00 00 ff, that is 10.0.0.255.
	EXPECT_EQ(il->v4list[1].bcast, 0xff00000au);
	EXPECT_EQ(il->v6list[0].addr[15], 1);
	EXPECT_EQ(il->v6list[0].netmask[0], 0xff);
	EXPECT_STREQ(il->v6list[0].ifname, "lo");

	const morv_userlist *ul = h.scan.m_userlist;
	ASSERT_NE(ul, nullptr);
	ASSERT_EQ(ul->nusers, 2u);
	ASSERT_EQ(ul->ngroups, 1u);
	EXPECT_STREQ(ul->users[0].shell, "/bin/bash");
	EXPECT_EQ(std::string(ul->users[1].homedir), std::string(1000, 'h'));
	EXPECT_EQ(ul->groups[0].gid, 1000u);
	EXPECT_STREQ(ul->groups[0].name, "staff");

	for(const dumped_event &e : events)
	{
		zek_evt_hdr *evt = nullptr;
		// The samples use CPUs 0 to 3, so 0xffff shows up if the reader leaves the number unset.
		uint16_t cpuid = 0xffff;
		ASSERT_EQ(morv_next_offline(&h.state, &evt, &cpuid), MORV_SUCCESS) << h.error();
		EXPECT_EQ(cpuid, e.cpuid);
		// The large-payload flag is not handed back as an event flag: the last sample goes in with
		// that flag and 0x8 and comes out with 0x8 alone.
		EXPECT_EQ(h.state.m_last_evt_dump_flags, e.flags & ~MORV_DUMP_FLAG_LARGE_PAYLOAD);
		// The sizes must agree before the memcmp below, which would otherwise read past the
		// shorter record.
		ASSERT_EQ(morv_event_getlen(evt), e.record.size());
		EXPECT_EQ(0, memcmp(evt, e.record.data(), e.record.size()));
	}
	// One more read has to report the end of the file, so surplus events are caught too.
	zek_evt_hdr *evt = nullptr;
	uint16_t cpuid = 0;
	EXPECT_EQ(morv_next_offline(&h.state, &evt, &cpuid), MORV_EOF);
}
} // namespace

TEST(savefile_round_trip, memory)
{
	const auto events = sample_events();
	expect_reads_back(write_in_memory(events), events);
}

TEST(savefile_round_trip, plain_file_equals_memory_dump)
{
	const auto events = sample_events();
	const std::string path = temp_path("plain.cap");
	bytes plain = write_to_file(path, MORV_COMPRESSION_NONE, events);
	// The two dumps come from separately filled handles, so this equality also needs fill_state to
	// produce the same data on every call.
	EXPECT_EQ(plain, write_in_memory(events));
	expect_reads_back(plain, events);
	unlink(path.c_str());
}

TEST(savefile_round_trip, gzip_file_and_zcat)
{
	const auto events = sample_events();
	const std::string path = temp_path("gz.cap");
	bytes compressed = write_to_file(path, MORV_COMPRESSION_GZIP, events);
	ASSERT_GE(compressed.size(), 2u);
	// 1f 8b are the two bytes that open every gzip stream.
	EXPECT_EQ(compressed[0], 0x1f);
	EXPECT_EQ(compressed[1], 0x8b);
	EXPECT_LT(compressed.size(), write_in_memory(events).size());
	expect_reads_back(compressed, events);

	// zcat decodes the file independently of the project's own reader, so an error shared by
	// writer and reader cannot hide here.
	FILE *zcat = popen(("zcat " + path).c_str(), "r");
	ASSERT_NE(zcat, nullptr);
	bytes unzipped;
	uint8_t chunk[4096];
	size_t n;
	while((n = fread(chunk, 1, sizeof(chunk), zcat)) > 0)
	{
		unzipped.insert(unzipped.end(), chunk, chunk + n);
	}
	// fread returns 0 on an error as well as at the end, so zcat's exit status is what shows that
	// the whole stream was decoded.
	EXPECT_EQ(pclose(zcat), 0);
	EXPECT_EQ(unzipped, write_in_memory(events));
	unlink(path.c_str());
}

TEST(savefile_round_trip, descriptor_dump_owns_its_descriptor)
{
	const auto events = sample_events();
	const std::string path = temp_path("fd.cap");
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	ASSERT_GE(fd, 0);
	test_handle h;
	fill_state(h);
	morv_dumper *d = morv_dump_open_fd(&h.state, fd, MORV_COMPRESSION_GZIP, true);
	ASSERT_NE(d, nullptr) << h.error();
	dump_events(h, d, events);
	// With gzip the two positions differ: the first must be ahead of the second, which fits a
	// count taken before compression against one taken after it.
	EXPECT_GT(morv_dump_ftell(d), morv_dump_get_offset(d));
	morv_dump_close(d);
	// fcntl fails on a closed descriptor, which shows that closing the dumper closed fd as well.
	// The check comes before read_file, whose own open could be given the same number.
	EXPECT_EQ(fcntl(fd, F_GETFD), -1);
	expect_reads_back(read_file(path), events);
	unlink(path.c_str());
}

TEST(savefile_round_trip, new_files_are_private)
{
	const std::string path = temp_path("mode.cap");
	// With the mask cleared, the file gets exactly the mode that the dumper asks for; a mask of
	// 077 would turn 0666 into 0600 and hide the difference. The mask is restored before the first
	// ASSERT, which could leave the test early.
	mode_t old = umask(0);
	test_handle h;
	morv_dumper *d = morv_dump_open(&h.state, path.c_str(), MORV_COMPRESSION_NONE, true);
	umask(old);
	ASSERT_NE(d, nullptr) << h.error();
	morv_dump_close(d);
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0600u);
	unlink(path.c_str());
}

TEST(savefile_round_trip, dash_is_standard_output)
{
	const std::string path = temp_path("stdout.cap");
	// Text still waiting in the stdio buffer would otherwise be flushed into the capture file once
	// descriptor 1 is redirected.
	fflush(stdout);
	int saved = dup(STDOUT_FILENO);
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
	// This check stands before the redirection, so returning here leaves standard output as it
	// was.
	ASSERT_GE(fd, 0);
	dup2(fd, STDOUT_FILENO);
	close(fd);
	const auto events = sample_events();
	{
		test_handle h;
		fill_state(h);
		morv_dumper *d = morv_dump_open(&h.state, "-", MORV_COMPRESSION_NONE, true);
		// EXPECT rather than ASSERT: leaving the test at this point would skip the dup2 that
		// restores standard output.
		EXPECT_NE(d, nullptr) << h.error();
		if(d != nullptr)
		{
			dump_events(h, d, events);
			morv_dump_close(d);
		}
	}
	// dup2 restores descriptor 1 whether or not closing the dumper has closed it.
	dup2(saved, STDOUT_FILENO);
	close(saved);
	EXPECT_EQ(read_file(path), write_in_memory(events));
	unlink(path.c_str());
}

TEST(savefile_round_trip, plugin_mode_writes_header_and_events_only)
{
	test_handle h;
	// The tables are filled on purpose, so their absence from the output is due to m_plugin and
	// not to an empty state.
	fill_state(h);
	h.state.m_plugin = true;
	bytes buf(1 << 20);
	morv_dumper *d = morv_memory_dump_open(&h.state, buf.data(), buf.size());
	ASSERT_NE(d, nullptr);
	bytes event = make_event(3, {});
	ASSERT_EQ(morv_dump(&h.state, d, reinterpret_cast<zek_evt_hdr *>(event.data()), 0, 0), 0);
	// The position is taken while the dumper is still open; its distance from the start of the
	// buffer is the number of bytes written.
	buf.resize(morv_get_memorydumper_curpos(d) - buf.data());
	morv_dump_close(d);
	EXPECT_EQ(buf, concat({section_header(),
	                       make_block(MORV_EV_BLOCK_TYPE_V2, concat({{0, 0}, event}))}));
}

TEST(savefile_round_trip, memory_dump_never_uses_its_last_byte)
{
	test_handle h;
	fill_state(h);
	// Opening a dumper already writes the header and the state, so with no events this gives the
	// exact size N that the same state needs.
	const bytes full = []
	{
		test_handle t;
		fill_state(t);
		bytes buf(1 << 20);
		morv_dumper *d = morv_memory_dump_open(&t.state, buf.data(), buf.size());
		buf.resize(morv_get_memorydumper_curpos(d) - buf.data());
		morv_dump_close(d);
		return buf;
	}();
	bytes exact(full.size());
	// N bytes are refused, although the content is N bytes long. With N + 1 the open succeeds at
	// offset N, and even a one-byte write then fails.
	EXPECT_EQ(morv_memory_dump_open(&h.state, exact.data(), exact.size()), nullptr);
	bytes roomy(full.size() + 1);
	morv_dumper *d = morv_memory_dump_open(&h.state, roomy.data(), roomy.size());
	ASSERT_NE(d, nullptr) << h.error();
	EXPECT_EQ(morv_dump_get_offset(d), static_cast<int64_t>(full.size()));
	EXPECT_EQ(morv_dump_write(d, "x", 1), -1);
	EXPECT_EQ(morv_dump_flush(d), 1);
	morv_dump_close(d);
}

TEST(savefile_round_trip, invalid_compression_mode)
{
	test_handle h;
	EXPECT_EQ(morv_dump_open(&h.state, temp_path("bad.cap").c_str(), 2, true), nullptr);
	EXPECT_EQ(h.error(), "invalid compression mode");
	// Mode 0 is valid, so this failure comes from the path, and the new message must replace the
	// earlier one in the same handle.
	EXPECT_EQ(morv_dump_open(&h.state, "/nonexistent-dir/x.cap", 0, true), nullptr);
	EXPECT_EQ(h.error(), "can't open /nonexistent-dir/x.cap");
}

TEST(savefile_round_trip, process_callback_receives_processes_and_descriptors)
{
	bytes file = write_in_memory({{make_event(3, {}), 0, 0}});
	struct seen
	{
		std::vector<int64_t> procs;
		std::vector<std::pair<int64_t, int64_t>> fds;
	} s;
	test_handle h;
	// The callback has to be in place before open, because the process entries are delivered while
	// the file is being attached.
	h.scan.m_proc_callback_context = &s;
	h.scan.m_proc_callback =
	    [](void *ctx, morv_t *, int64_t tid, morv_threadinfo *tinfo, morv_fdinfo *fdinfo)
	{
		auto *out = static_cast<seen *>(ctx);
		if(tinfo != nullptr)
		{
			out->procs.push_back(tid);
		}
		else
		{
			out->fds.emplace_back(tid, fdinfo->fd);
		}
	};
	ASSERT_EQ(h.open(file), MORV_SUCCESS) << h.error();
	EXPECT_EQ(s.procs, (std::vector<int64_t>{100, 101}));
	EXPECT_EQ(s.fds.size(), 5u);
	// With a callback set, entries are handed over and not kept in the table.
	EXPECT_EQ(h.scan.m_proctable, nullptr);
}

TEST(savefile_round_trip, callback_table_is_freed_after_writing)
{
	test_handle h;
	fill_state(h);
	// Installed after fill_state, so the table is built without a callback and is full when the
	// dump opens. Once the dump is done, pointers to its thread records must not be used.
	h.scan.m_proc_callback = [](void *, morv_t *, int64_t, morv_threadinfo *, morv_fdinfo *) {};
	bytes buf(1 << 20);
	morv_dumper *d = morv_memory_dump_open(&h.state, buf.data(), buf.size());
	ASSERT_NE(d, nullptr);
	morv_dump_close(d);
	EXPECT_EQ(h.scan.m_proctable, nullptr);
}

TEST(savefile_round_trip, skipped_rescan_keeps_the_table_and_the_flag)
{
	test_handle h;
	fill_state(h);
	// The constructor clears this flag. Setting it again requests a rescan, which the last
	// argument of morv_dump_open, true, then suppresses.
	h.state.m_refresh_proc_table_when_saving = true;
	const std::string path = temp_path("skip.cap");
	morv_dumper *d = morv_dump_open(&h.state, path.c_str(), MORV_COMPRESSION_NONE, true);
	ASSERT_NE(d, nullptr) << h.error();
	morv_dump_close(d);
	EXPECT_TRUE(h.state.m_refresh_proc_table_when_saving);
	EXPECT_NE(morv_proc_find(&h.scan, 100), nullptr);

	// A handle reading a capture file never rescans either.
	h.scan.m_capture = true;
	bytes buf(1 << 20);
	// Opening a memory dump takes no skip argument, and the file dump below passes false, so in
	// both cases m_capture alone prevents the rescan.
	d = morv_memory_dump_open(&h.state, buf.data(), buf.size());
	ASSERT_NE(d, nullptr) << h.error();
	morv_dump_close(d);
	d = morv_dump_open(&h.state, path.c_str(), MORV_COMPRESSION_NONE, false);
	ASSERT_NE(d, nullptr) << h.error();
	morv_dump_close(d);
	EXPECT_TRUE(h.state.m_refresh_proc_table_when_saving);
	EXPECT_NE(morv_proc_find(&h.scan, 100), nullptr);
	unlink(path.c_str());
}
