// A capture file's process table packed as it is read hands its consumer
// the records the table would have held, in the table's order, and dumps
// after the import what the table's release dumps, with the import's
// changes.
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "capture/morv_capture.h"
#include "capture/morv_codes.h"
#include "capture/morv_handle_state.h"
#include "proc/morv_proc_import.h"
#include "rings/morv_next.h"
#include "savefile/morv_savefile_writer.h"
#include "savefile_test_util.h"

namespace
{
// Reads at most cap bytes, so a field filled to its end without a closing NUL is still read within
// its bounds.
std::string text(const char *field, size_t cap)
{
	return std::string(field, strnlen(field, cap));
}

// Every field of a descriptor the import can read, for its type.
std::string describe_fd(const morv_fdinfo &f)
{
	std::string d =
	    std::to_string(f.fd) + " " + std::to_string(f.ino) + " " + std::to_string(f.type) + " ";
	// Appends the bytes as they lie in memory. The result may hold NULs, so it serves for
	// comparison and not for display.
	auto raw = [&d](const void *p, size_t n) { d.append(static_cast<const char *>(p), n); };
	switch(f.type)
	{
	case MORV_FD_IPV4:
		raw(&f.info.ipv4info, sizeof(f.info.ipv4info));
		break;
	case MORV_FD_IPV6:
		raw(&f.info.ipv6info, sizeof(f.info.ipv6info));
		break;
	case MORV_FD_IPV4_SERVER:
		raw(&f.info.ipv4serverinfo, sizeof(f.info.ipv4serverinfo));
		break;
	case MORV_FD_IPV6_SERVER:
		raw(&f.info.ipv6serverinfo, sizeof(f.info.ipv6serverinfo));
		break;
	case MORV_FD_UNIX:
		d += std::to_string(f.info.unix_socket_info.source) + " " +
		     std::to_string(f.info.unix_socket_info.destination) + " " +
		     text(f.info.unix_socket_info.fname, MORV_FD_NAME_LEN);
		break;
	case MORV_FD_FILE_V2:
		d += std::to_string(f.info.regularinfo.open_flags) + " " +
		     std::to_string(f.info.regularinfo.dev) + " " +
		     std::to_string(f.info.regularinfo.mount_id) + " " +
		     text(f.info.regularinfo.fname, MORV_FD_NAME_LEN);
		break;
	default:
		d += text(f.info.fname, MORV_FD_NAME_LEN);
	}
	return d;
}

// Every field of a record the import can read, its descriptors in order.
std::string describe(const morv_threadinfo &t)
{
	std::string d;
	// A braced list in a range-based for needs one element type, so the fields are grouped by type
	// into three loops, with casts for the few that differ.
	for(uint64_t v : {t.tid, t.pid, t.ptid, t.sid, t.vpgid, t.cap_permitted, t.cap_effective,
	                  t.cap_inheritable, t.pfmajor, t.pfminor, t.clone_ts})
	{
		d += std::to_string(v) + " ";
	}
	for(int64_t v : {t.fdlimit, t.vtid, t.vpid, static_cast<int64_t>(t.tty),
	                 static_cast<int64_t>(t.filtered_out)})
	{
		d += std::to_string(v) + " ";
	}
	for(uint32_t v : {t.flags, t.uid, t.gid, t.vmsize_kb, t.vmrss_kb, t.vmswap_kb, t.loginuid,
	                  static_cast<uint32_t>(t.exe_writable)})
	{
		d += std::to_string(v) + " ";
	}
	for(const char *field : {t.comm, t.exe, t.exepath, t.cwd, t.root})
	{
		d += "[" + text(field, MORV_PATH_LEN) + "]";
	}
	// These three can hold NULs between their parts, so their stored lengths are used; stopping at
	// the first NUL would lose all but the first argument.
	d += "[" + std::string(t.args, t.args_len) + "][" + std::string(t.env, t.env_len) + "][" +
	     std::string(t.cgroups, t.cgroups_len) + "]";
	// The walk follows the list's own order, which becomes part of the text: the same descriptors
	// in another order give another description.
	for(const morv_fdinfo *f = t.fdlist; f != nullptr;
	    f = static_cast<const morv_fdinfo *>(f->hh.next))
	{
		d += "\n  " + describe_fd(*f);
	}
	return d;
}

using import_change = std::function<void(morv_threadinfo *)>;

// Reaches log_record through the import's void pointer, so it has to outlive the import call. With
// an empty change the records stay as they were handed over.
struct import_log
{
	std::vector<std::string> records;
	import_change change;
};

void log_record(void *context, morv_threadinfo *tinfo)
{
	auto *log = static_cast<import_log *>(context);
	// Described before change touches it, so records holds what the import handed over; what
	// change did shows up later, in a dump.
	log->records.push_back(describe(*tinfo));
	if(log->change)
	{
		log->change(tinfo);
	}
}

// The records the import hands over; the handle keeps what a dump writes.
std::vector<std::string> import_all(test_handle &h, const import_change &change = {})
{
	import_log log{{}, change};
	EXPECT_EQ(morv_proc_import_table(&h.scan, log_record, &log), MORV_SUCCESS) << h.error();
	// The import leaves no table behind, packed or not, so a later dump or import works from what
	// the handle has kept.
	EXPECT_EQ(h.scan.m_proctable, nullptr);
	return log.records;
}

// Returns the written part of the buffer, measured while the dumper is still open. A failed open
// is reported and gives an empty result.
bytes dump(test_handle &h)
{
	bytes buffer(1 << 20, 0);
	morv_dumper *d = morv_memory_dump_open(&h.state, buffer.data(), buffer.size());
	EXPECT_NE(d, nullptr) << h.error();
	if(d == nullptr)
	{
		return {};
	}
	buffer.resize(morv_get_memorydumper_curpos(d) - buffer.data());
	morv_dump_close(d);
	return buffer;
}

bytes proc_block(const std::vector<uint64_t> &tids)
{
	bytes body;
	for(uint64_t tid : tids)
	{
		body = concat({body, v9_entry(tid)});
	}
	return make_block(MORV_PL_BLOCK_TYPE_V9, body);
}

// A version-9 entry with every text and field set, then a version-2 one
// (without the later versions' fields, which keep their defaults).
bytes full_then_older_entries()
{
	byte_builder e;
	e.u64(5).u64(5).u64(1).u64(2).u64(3);
	e.str("full").str("/bin/full").str("/usr/bin/full").str(std::string("-a\0-b", 5)).str("/w");
	e.u64(99).u32(7).u32(8).u32(9).u32(10).u32(11).u32(12).u64(13).u64(14);
	e.str(std::string("A=1\0B=2", 7)).u64(15).u64(16).str("cpu=/x").str("/root");
	e.u32(17).u8(1).u64(18).u64(19).u64(20);
	// A version-9 entry starts with its length, which counts its own 4 bytes; the version-2 entry
	// below has no such field.
	const bytes v9 =
	    concat({byte_builder().u32(static_cast<uint32_t>(4 + e.data.size())).data, e.data});
	byte_builder v2;
	// This entry carries no cgroups and no root, so "cpu=/x" or "/root" in its record would be
	// left over from the full entry before it.
	v2.u64(9).u64(9).u64(0).str("c").str("e").str("").str("/");
	v2.u64(256).u32(0).u32(0).u32(0).u32(1).u32(2).u32(3).u64(4).u64(5);
	return concat(
	    {make_block(MORV_PL_BLOCK_TYPE_V9, v9), make_block(MORV_PL_BLOCK_TYPE_V2, v2.data)});
}

// A version-2 descriptor entry of a file named name.
bytes file_entry(int64_t fd, const std::string &name, uint8_t type = MORV_FD_FILE)
{
	byte_builder e;
	// The inode is derived from the number, 503 for descriptor 3, and the length put in front
	// counts its own 4 bytes.
	e.u64(static_cast<uint64_t>(fd)).u64(500 + static_cast<uint64_t>(fd)).u8(type).str(name);
	return concat({byte_builder().u32(static_cast<uint32_t>(4 + e.data.size())).data, e.data});
}

bytes fd_block(uint64_t tid, const std::vector<bytes> &entries)
{
	bytes body = byte_builder().u64(tid).data;
	for(const bytes &e : entries)
	{
		body = concat({body, e});
	}
	return make_block(MORV_FDL_BLOCK_TYPE_V2, body);
}

struct read_case
{
	const char *name;
	bytes file;
	uint32_t max_fds = 0; // the readers' cap of descriptors a process keeps; 0: default
};

// More descriptors than a short list holds, numbers given out of order,
// then some of them read again, one many times over with longer names.
bytes many_descriptors_read_again()
{
	std::vector<bytes> first;
	// 7 and 40 share no factor, so fd * 7 % 40 gives the numbers 0 to 39 once each but out of
	// order: 33, 26, 19 and so on, ending with 0.
	for(int64_t fd = 39; fd >= 0; fd--)
	{
		first.push_back(file_entry(fd * 7 % 40, "/f" + std::to_string(fd)));
	}
	std::vector<bytes> again;
	for(int k = 0; k < 200; k++)
	{
		// Descriptor 1 is read 200 times. The run of r grows from 0 to 49 and then starts again,
		// so its names get longer and at times shorter.
		again.push_back(
		    file_entry(1, "/again/" + std::string(k % 50, 'r') + std::to_string(k)));
		if(k % 40 == 0)
		{
			again.push_back(file_entry(k / 40 * 9, "/between" + std::to_string(k)));
		}
	}
	again.push_back(file_entry(40, "/new"));
	// Process 6's block stands between the two of process 5, so the second one goes back to a
	// process that is no longer the latest read.
	return file_with({proc_block({5, 6}), fd_block(5, first),
	                  fd_block(6, {file_entry(3, "/6")}), fd_block(5, again)});
}

// At the cap a number read again replaces its descriptor and a new one is
// dropped.
bytes descriptors_past_the_cap()
{
	std::vector<bytes> entries;
	for(int64_t fd = 0; fd < 30; fd++)
	{
		entries.push_back(file_entry(fd, "/f" + std::to_string(fd)));
	}
	// With the cap of 20 set in read_cases, numbers 0 to 19 fill the list. 5, 19 and 0 then get
	// their new names, while 25 and 29 were dropped before and are dropped again.
	for(int64_t fd : {5, 25, 19, 0, 29})
	{
		entries.push_back(file_entry(fd, "/again" + std::to_string(fd)));
	}
	return file_with({proc_block({5}), fd_block(5, entries)});
}

// GoogleTest prints a parameter through this overload. The name identifies the case, where the
// file's bytes would swamp the message.
void PrintTo(const read_case &c, std::ostream *os)
{
	*os << c.name;
}

// The names become parts of test names, so they keep to letters, digits and underscores and have
// to differ from each other.
std::vector<read_case> read_cases()
{
	return {
	    {"written_state", write_in_memory(sample_events())},
	    {"process_read_again_goes_last_without_its_descriptors",
	     file_with({proc_block({5, 6}), fd_block(5, {file_entry(1, "/old")}), proc_block({5}),
	                fd_block(5, {file_entry(2, "/new")})})},
	    {"descriptor_read_again_goes_last",
	     file_with({proc_block({5}), fd_block(5, {file_entry(1, "/a"), file_entry(2, "/b"),
	                                              file_entry(1, "/c")})})},
	    {"descriptor_blocks_out_of_order",
	     file_with({proc_block({5, 6, 7}), fd_block(7, {file_entry(3, "/7")}),
	                fd_block(5, {file_entry(3, "/5")}), fd_block(7, {file_entry(4, "/7b")})})},
	    {"untyped_descriptor",
	     file_with({proc_block({5}),
	                fd_block(5, {file_entry(1, "/u", MORV_FD_UNKNOWN), file_entry(2, "/f")})})},
	    {"no_process_list", file_with({})},
	    {"older_version_after_a_full_entry", file_with({full_then_older_entries()})},
	    {"many_descriptors_read_again_go_last", many_descriptors_read_again()},
	    {"descriptors_past_the_cap", descriptors_past_the_cap(), 20},
	};
}

class savefile_packed_read : public ::testing::TestWithParam<read_case>
{
};

// The handle without packing gives the reference. Both are imported before they are dumped, as the
// dumps compare what each handle keeps after an import.
TEST_P(savefile_packed_read, hands_over_the_tables_records_and_dumps_them_alike)
{
	test_handle records;
	test_handle packed;
	// Set before the open, because the table is packed while the file is being read.
	packed.scan.m_pack_file_table = true;
	records.scan.m_file_max_fds = GetParam().max_fds;
	packed.scan.m_file_max_fds = GetParam().max_fds;
	ASSERT_EQ(records.open(GetParam().file), MORV_SUCCESS) << records.error();
	ASSERT_EQ(packed.open(GetParam().file), MORV_SUCCESS) << packed.error();
	EXPECT_EQ(packed.scan.m_proctable, nullptr);

	const std::vector<std::string> want = import_all(records);
	EXPECT_EQ(import_all(packed), want);
	EXPECT_EQ(dump(packed), dump(records));
	// A second import hands over what the first kept for dumps.
	EXPECT_EQ(import_all(packed), import_all(records));
	EXPECT_EQ(dump(packed), dump(records));
}

INSTANTIATE_TEST_SUITE_P(cases, savefile_packed_read, ::testing::ValuesIn(read_cases()),
                         [](const ::testing::TestParamInfo<read_case> &info)
                         { return std::string(info.param.name); });

TEST(savefile_packed_read, what_the_import_filters_out_is_not_dumped)
{
	const bytes file = write_in_memory(sample_events());
	// The first process filtered out, the second's first descriptor unset.
	auto change = [](morv_threadinfo *t)
	{
		if(t->tid == 100)
		{
			t->filtered_out = 1;
		}
		else if(t->fdlist != nullptr)
		{
			t->fdlist->type = MORV_FD_UNSET;
		}
	};
	test_handle records;
	test_handle packed;
	test_handle unchanged;
	packed.scan.m_pack_file_table = true;
	ASSERT_EQ(records.open(file), MORV_SUCCESS);
	ASSERT_EQ(packed.open(file), MORV_SUCCESS);
	ASSERT_EQ(unchanged.open(file), MORV_SUCCESS);
	import_all(records, change);
	import_all(packed, change);
	import_all(unchanged);
	EXPECT_EQ(dump(packed), dump(records));
	// Without this check, two dumps that both ignored the changes would pass the comparison above.
	EXPECT_NE(dump(packed), dump(unchanged));
}

TEST(savefile_packed_read, a_record_the_import_lengthens_keeps_its_bytes)
{
	const bytes file = file_with({proc_block({5, 6}), fd_block(5, {file_entry(1, "/a")})});
	test_handle packed;
	test_handle unchanged;
	packed.scan.m_pack_file_table = true;
	unchanged.scan.m_pack_file_table = true;
	ASSERT_EQ(packed.open(file), MORV_SUCCESS);
	ASSERT_EQ(unchanged.open(file), MORV_SUCCESS);
	// 1000 bytes over a short name make the record longer than its packed form. Such a change
	// isn't kept, so the dump equals that of the untouched handle, unlike the changes in the test
	// before.
	import_all(packed, [](morv_threadinfo *t) { memset(t->comm, 'x', 1000); });
	import_all(unchanged);
	EXPECT_EQ(dump(packed), dump(unchanged));
}

// Through the handle: opened with pack_proc_table, its table is packed, and
// so is the next section's after a restart.
TEST(savefile_packed_read, a_handle_packs_each_section_it_reads)
{
	const bytes one = write_in_memory(sample_events());
	const std::string path = temp_path("joined_packed.cap");
	write_file(path, concat({one, one}));
	test_handle records;
	ASSERT_EQ(records.open(one), MORV_SUCCESS);
	// One expectation serves both sections, since the file is the same capture twice.
	const std::vector<std::string> want = import_all(records);

	morv_open_args args{};
	args.mode = MORV_MODE_CAPTURE;
	args.fname = path.c_str();
	args.pack_proc_table = true;
	char error[MORV_ERROR_BUF_LEN] = {};
	int32_t rc = 0;
	morv_t *handle = morv_open(error, &rc, args);
	ASSERT_NE(handle, nullptr) << error;
	for(int section = 0; section < 2; section++)
	{
		SCOPED_TRACE(section);
		EXPECT_EQ(morv_get_proc_table(handle), nullptr);
		// A new log for each section, or the second comparison would also see the first section's
		// records.
		import_log log{{}, {}};
		EXPECT_EQ(morv_import_proc_table(handle, log_record, &log), MORV_SUCCESS);
		EXPECT_EQ(log.records, want);
		zek_evt_hdr *evt = nullptr;
		uint16_t cpu = 0;
		// Reads off the section's events so that the restart finds the next header; rc keeps the
		// code that ended the loop.
		while((rc = morv_next(handle, &evt, &cpu)) == MORV_SUCCESS)
		{
		}
		if(section == 0)
		{
			ASSERT_EQ(rc, MORV_UNEXPECTED_BLOCK) << morv_getlasterr(handle);
			ASSERT_EQ(morv_restart_capture(handle), MORV_SUCCESS)
			    << morv_getlasterr(handle);
		}
	}
	morv_close(handle);
	unlink(path.c_str());
}
} // namespace
