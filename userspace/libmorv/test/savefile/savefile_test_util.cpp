/*
 * Builds the inputs of the capture-file tests in two ways: by running the real writer on a filled
 * handle, and by assembling bytes by hand. In the first, fill_state loads fixed tables into a
 * test_handle, and write_in_memory opens a dumper on it, passes the events through dump_events and
 * returns the bytes written. In the second, byte_builder appends fields, make_block frames them
 * and file_with joins the blocks into a file, whose lengths can be made wrong on purpose. Either
 * result can be opened with test_handle::open. The fixed values matter, since tests compare the
 * output of separately filled handles.
 */
#include "savefile_test_util.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include "../../fuzz/savefile_fuzz_input.h"
#include "events/zek_event_info.h"
#include "net/morv_iflist.h"
#include "proc/morv_proc_table.h"
#include "savefile/morv_savefile_format.h"
#include "savefile/morv_savefile_writer.h"
#include "users/morv_userlist.h"

byte_builder &byte_builder::u8(uint8_t v)
{
	return raw(&v, 1);
}

// The integer's own memory is copied, so the byte order is the host's: on a little-endian machine
// u16(0x1A2B) appends 2B 1A.
byte_builder &byte_builder::u16(uint16_t v)
{
	return raw(&v, 2);
}

byte_builder &byte_builder::u32(uint32_t v)
{
	return raw(&v, 4);
}

byte_builder &byte_builder::u64(uint64_t v)
{
	return raw(&v, 8);
}

// p must not point into this builder's own data, because the insert may move that storage while
// copying from it.
byte_builder &byte_builder::raw(const void *p, size_t n)
{
	auto *b = static_cast<const uint8_t *>(p);
	data.insert(data.end(), b, b + n);
	return *this;
}

byte_builder &byte_builder::raw(const std::string &s)
{
	return raw(s.data(), s.size());
}

// The length field has 16 bits, so s has to stay below 65,536 bytes.
byte_builder &byte_builder::str(const std::string &s)
{
	u16(static_cast<uint16_t>(s.size()));
	return raw(s);
}

bytes make_block(uint32_t type, const bytes &body, int64_t total_override, int64_t trailer_override)
{
	// Padding follows the real body size even when an override falsifies the lengths. The trailer
	// repeats the leading length, overridden or not, unless it has an override of its own; a
	// negative override means none.
	uint32_t total = morv_block_total_len(body.size());
	if(total_override >= 0)
	{
		total = static_cast<uint32_t>(total_override);
	}
	byte_builder b;
	b.u32(type).u32(total).raw(body.data(), body.size());
	for(uint32_t i = 0; i < morv_block_padding(body.size()); i++)
	{
		b.u8(0);
	}
	b.u32(trailer_override >= 0 ? static_cast<uint32_t>(trailer_override) : total);
	return b.data;
}

bytes section_header(uint16_t major, uint16_t minor, uint32_t magic)
{
	byte_builder body;
	// The body is 4 + 2 + 2 + 8 = 16 bytes. In pcapng, a section length of all ones means that the
	// length is not given.
	body.u32(magic).u16(major).u16(minor).u64(UINT64_MAX);
	return make_block(MORV_SHB_BLOCK_TYPE, body.data);
}

bytes concat(const std::vector<bytes> &parts)
{
	bytes out;
	for(const bytes &p : parts)
	{
		out.insert(out.end(), p.begin(), p.end());
	}
	return out;
}

bytes make_event(uint16_t type, const std::vector<std::string> &params, uint64_t ts, uint64_t tid,
                 bool large)
{
	// The length covers the header, one length field per parameter and the data: "abc", "" and
	// "def" add 3 * 2 + 6 = 12 bytes, or 3 * 4 + 6 = 18 in the large form.
	uint32_t len = ZEK_EVT_HDR_LEN;
	for(const std::string &p : params)
	{
		len += (large ? 4 : 2) + p.size();
	}
	byte_builder b;
	b.u64(ts).u64(tid).u32(len).u16(type).u32(static_cast<uint32_t>(params.size()));
	for(const std::string &p : params)
	{
		if(large)
		{
			b.u32(static_cast<uint32_t>(p.size()));
		}
		else
		{
			b.u16(static_cast<uint16_t>(p.size()));
		}
	}
	// The data follows only after all the lengths, so a parameter is found by adding up the
	// lengths before it.
	for(const std::string &p : params)
	{
		b.raw(p);
	}
	return b.data;
}

bytes make_v1_event(uint16_t type, const std::vector<std::string> &params, int32_t len_adjust)
{
	uint32_t len = MORV_EVT_V1_HDR_LEN;
	for(const std::string &p : params)
	{
		len += 2 + p.size();
	}
	byte_builder b;
	// This header has no parameter count. len_adjust changes the stored length but not the bytes:
	// one 3-byte parameter makes a record of 22 + 2 + 3 = 27 bytes, and an adjustment of 1 makes
	// it claim 28.
	b.u64(7).u64(8).u32(len + len_adjust).u16(type);
	for(const std::string &p : params)
	{
		b.u16(static_cast<uint16_t>(p.size()));
	}
	for(const std::string &p : params)
	{
		b.raw(p);
	}
	return b.data;
}

uint16_t event_type_named(const char *name)
{
	for(uint16_t i = 0; i < ZEK_EVENT_MAX; i++)
	{
		// The first match wins, so if a name occurs more than once, the lowest type is returned.
		if(strcmp(g_event_info[i].name, name) == 0)
		{
			return i;
		}
	}
	// The failure does not stop the test; the caller goes on with type 0.
	ADD_FAILURE() << "no event named " << name;
	return 0;
}

bytes gzip(const bytes &plain)
{
	z_stream z = {};
	// 31: a gzip header and trailer around the deflate stream.
	EXPECT_EQ(Z_OK,
	          deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY));
	// The whole stream is produced by a single deflate call, so the output must fit at once; with
	// too little room, deflate would not return Z_STREAM_END.
	bytes out(deflateBound(&z, plain.size()) + 32);
	z.next_in = const_cast<Bytef *>(plain.data());
	z.avail_in = static_cast<uInt>(plain.size());
	z.next_out = out.data();
	z.avail_out = static_cast<uInt>(out.size());
	EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
	out.resize(z.total_out);
	deflateEnd(&z);
	return out;
}

bytes concatenated_captures(int count, size_t first_pad)
{
	std::vector<bytes> parts;
	for(int i = 0; i < count; i++)
	{
		std::vector<std::string> params;
		if(i == 0 && first_pad != 0)
		{
			// The event uses 16-bit lengths, which limits first_pad to 65,535.
			params.emplace_back(first_pad, 'p');
		}
		parts.push_back(file_with({make_block(MORV_PL_BLOCK_TYPE_V9, v9_entry(10 + i))},
		                          event_block(make_event(3, params, 1 + i))));
	}
	return concat(parts);
}

bytes descriptor_block(uint64_t tid, int64_t first, int64_t count)
{
	byte_builder body;
	body.u64(tid);
	for(int64_t fd = first; fd < first + count; fd++)
	{
		byte_builder e;
		e.u64(static_cast<uint64_t>(fd))
		    .u64(500)
		    .u8(MORV_FD_FILE)
		    .str("/f" + std::to_string(fd));
		// The entry length counts its own four bytes: descriptor 3 with the name "/f3" has 8 + 8 +
		// 1 + 2 + 3 = 22 bytes of fields and a length of 26.
		body.u32(static_cast<uint32_t>(4 + e.data.size()))
		    .raw(e.data.data(), e.data.size());
	}
	return make_block(MORV_FDL_BLOCK_TYPE_V2, body.data);
}

morv_reader *reader_on(const bytes &data)
{
	return morv_fuzz_reader_on(data.data(), data.size());
}

bytes read_file(const std::string &path)
{
	// A file that cannot be opened yields no bytes and no error, so a missing file shows up only
	// in the caller's comparison.
	std::ifstream in(path, std::ios::binary);
	return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const bytes &data)
{
	std::ofstream out(path, std::ios::binary | std::ios::trunc);
	out.write(reinterpret_cast<const char *>(data.data()),
	          static_cast<std::streamsize>(data.size()));
}

std::string temp_path(const std::string &name)
{
	const char *dir = getenv("TMPDIR");
	// The process id keeps test programs running in parallel apart. Within one process the same
	// name gives the same path again, and the call deletes what was there.
	std::string path = std::string(dir != nullptr ? dir : "/tmp") + "/capfile_" +
	                   std::to_string(getpid()) + "_" + name;
	unlink(path.c_str());
	return path;
}

test_handle::test_handle()
{
	// The scan state is set up first because the savefile state is given its address; the
	// destructor frees them in the opposite order.
	morv_scan_state_init(&scan, lasterr);
	morv_savefile_state_init(&state, &scan);
	// Tests write the tables they build; no /proc rescan.
	state.m_refresh_proc_table_when_saving = false;
}

test_handle::~test_handle()
{
	morv_savefile_state_free(&state);
	morv_scan_state_free(&scan);
}

int test_handle::open(const bytes &data)
{
	scan.m_capture = true;
	return morv_savefile_attach_reader(&state, reader_on(data), 0);
}

morv_threadinfo *add_thread(morv_scan_state *scan, uint64_t tid, uint64_t pid,
                            const std::string &comm)
{
	morv_threadinfo *t = morv_proc_alloc(scan);
	t->pid = pid;
	t->ptid = 1;
	t->sid = 3;
	t->vpgid = 4;
	snprintf(t->comm, sizeof(t->comm), "%s", comm.c_str());
	snprintf(t->exe, sizeof(t->exe), "/usr/bin/%s", comm.c_str());
	snprintf(t->exepath, sizeof(t->exepath), "/usr/bin/%s", comm.c_str());
	// The stored lengths include the final zero byte: "-a", zero, "-b", zero makes 6.
	memcpy(t->args, "-a\0-b", 6);
	t->args_len = 6;
	memcpy(t->env, "A=1\0B=2", 8);
	t->env_len = 8;
	snprintf(t->cwd, sizeof(t->cwd), "/home/%s", comm.c_str());
	t->fdlimit = 1024;
	t->flags = 0x10;
	t->uid = 1000;
	t->gid = 1001;
	t->vmsize_kb = 11;
	t->vmrss_kb = 12;
	t->vmswap_kb = 13;
	t->pfmajor = 14;
	t->pfminor = 15;
	// The offset keeps these ids different from tid and pid, so a mix-up between the fields is
	// noticed.
	t->vtid = static_cast<int64_t>(tid) + 100;
	t->vpid = static_cast<int64_t>(pid) + 100;
	memcpy(t->cgroups, "cpu=/a\0memory=/b", 17);
	t->cgroups_len = 17;
	snprintf(t->root, sizeof(t->root), "/");
	t->loginuid = 500;
	t->exe_writable = true;
	t->cap_inheritable = 0x1;
	t->cap_permitted = 0x3;
	t->cap_effective = 0x7;
	EXPECT_EQ(morv_proc_add(scan, tid, t), 0);
	return t;
}

morv_fdinfo *add_fd(morv_scan_state *scan, morv_threadinfo *tinfo, int64_t fd, morv_fd_type type)
{
	auto *f = static_cast<morv_fdinfo *>(calloc(1, sizeof(morv_fdinfo)));
	f->fd = fd;
	// Each descriptor number gets its own inode, 1003 for descriptor 3, so swapped entries are
	// noticed.
	f->ino = 1000 + static_cast<uint64_t>(fd);
	f->type = type;
	EXPECT_EQ(morv_fd_add(scan, tinfo, f), 0);
	// The record is already in the table when it is returned. Callers may still fill in info, but
	// fd is the lookup key and must stay as it is.
	return f;
}

void fill_state(test_handle &h)
{
	morv_machine_info &mi = h.state.m_machine_info;
	mi.num_cpus = 8;
	mi.memory_size_bytes = 1ULL << 34;
	mi.max_pid = 4194304;
	strcpy(mi.hostname, "round-trip");

	morv_threadinfo *a = add_thread(&h.scan, 100, 100, "server");
	morv_fdinfo *f = add_fd(&h.scan, a, 3, MORV_FD_IPV4);
	f->info.ipv4info = {0x0100007f, 0x0a00000a, 1234, 80, MORV_L4_TCP};
	f = add_fd(&h.scan, a, 4, MORV_FD_IPV6_SERVER);
	memset(f->info.ipv6serverinfo.ip, 0xfe, 16);
	f->info.ipv6serverinfo.port = 8443;
	f->info.ipv6serverinfo.l4proto = MORV_L4_TCP;
	f = add_fd(&h.scan, a, 5, MORV_FD_FILE_V2);
	f->info.regularinfo.open_flags = MORV_O_WRONLY | MORV_O_APPEND;
	strcpy(f->info.regularinfo.fname, "/var/log/x.log");
	f->info.regularinfo.dev = 0xfd00;
	f = add_fd(&h.scan, a, 6, MORV_FD_UNIX);
	f->info.unix_socket_info.source = 0xffff8880;
	strcpy(f->info.unix_socket_info.fname, "/run/x.sock");
	f = add_fd(&h.scan, a, 7, MORV_FD_PIPE);
	strcpy(f->info.fname, "pipe:[77]");
	add_fd(&h.scan, a, 8, MORV_FD_UNKNOWN);

	morv_threadinfo *b = add_thread(&h.scan, 101, 100, "worker");
	// The field is filled to its full size with no terminating zero, so it can only be read by its
	// length.
	memset(b->cgroups, 'c', MORV_CGROUPS_LEN);
	b->cgroups_len = MORV_CGROUPS_LEN;
	morv_threadinfo *hidden = add_thread(&h.scan, 200, 200, "hidden");
	// The hidden thread also has a descriptor, so a dump that filters the thread but still writes
	// its descriptors would differ.
	hidden->filtered_out = 1;
	add_fd(&h.scan, hidden, 1, MORV_FD_PIPE);

	auto *il = static_cast<morv_addrlist *>(calloc(1, sizeof(morv_addrlist)));
	il->n_v4_addrs = 2;
	il->n_v6_addrs = 1;
	il->v4list = static_cast<morv_ifinfo_ipv4 *>(calloc(2, sizeof(morv_ifinfo_ipv4)));
	il->v6list = static_cast<morv_ifinfo_ipv6 *>(calloc(1, sizeof(morv_ifinfo_ipv6)));
	// The name length leaves out the terminating zero: 2 for "lo" and 4 for "eth0".
	il->v4list[0] = {MORV_IFINFO_IPV4, 2, 0x0100007f, 0x000000ff, 0, 0, "lo"};
	il->v4list[1] = {MORV_IFINFO_IPV4, 4, 0x0a00000a, 0x00ffffff, 0xff00000a, 0, "eth0"};
	il->v6list[0].type = MORV_IFINFO_IPV6;
	il->v6list[0].ifnamelen = 2;
	il->v6list[0].addr[15] = 1;
	memset(il->v6list[0].netmask, 0xff, 16);
	strcpy(il->v6list[0].ifname, "lo");
	h.scan.m_addrlist = il;

	auto *ul = static_cast<morv_userlist *>(calloc(1, sizeof(morv_userlist)));
	ul->nusers = 2;
	ul->ngroups = 1;
	ul->users = static_cast<morv_userinfo *>(calloc(2, sizeof(morv_userinfo)));
	ul->groups = static_cast<morv_groupinfo *>(calloc(1, sizeof(morv_groupinfo)));
	ul->users[0] = {0, 0, "root", "/root", "/bin/bash"};
	ul->users[1].uid = 1000;
	ul->users[1].gid = 1000;
	strcpy(ul->users[1].name, "long");
	// The zero that ends this string comes from calloc.
	memset(ul->users[1].homedir, 'h', 1000);
	strcpy(ul->users[1].shell, "/bin/sh");
	ul->groups[0].gid = 1000;
	strcpy(ul->groups[0].name, "staff");
	h.scan.m_userlist = ul;
}

std::vector<dumped_event> sample_events()
{
	const uint16_t open_x = event_type_named("open");
	const uint16_t container = event_type_named("container");
	// The third payload, 70,000 bytes, exceeds what a 16-bit length can hold. The fourth is tiny
	// but uses 32-bit lengths too, so it also carries the large-payload flag: the flag goes with
	// the form of the record, not with its size.
	return {
	    {make_event(open_x, {"\x03\0\0\0\0\0\0\0", "/etc/passwd", "x"}, 10, 100), 0, 0},
	    {make_event(open_x, {"abc", "", "def"}, 11, 101), 3, 0x1},
	    {make_event(container, {std::string(70000, '{')}, 12, 100, true), 1,
	     MORV_DUMP_FLAG_LARGE_PAYLOAD},
	    {make_event(container, {"{}"}, 13, 100, true), 2, MORV_DUMP_FLAG_LARGE_PAYLOAD | 0x8},
	};
}

void dump_events(test_handle &h, morv_dumper *d, const std::vector<dumped_event> &events)
{
	for(const dumped_event &e : events)
	{
		// A failure ends only this helper, and the later events are not written; callers go on to
		// close d.
		ASSERT_EQ(morv_dump(&h.state, d,
		                    reinterpret_cast<const zek_evt_hdr *>(e.record.data()), e.cpuid,
		                    e.flags),
		          MORV_SUCCESS)
		    << h.error();
	}
}

bytes write_in_memory(const std::vector<dumped_event> &events)
{
	test_handle h;
	fill_state(h);
	bytes buf(1 << 20);
	morv_dumper *d = morv_memory_dump_open(&h.state, buf.data(), buf.size());
	EXPECT_NE(d, nullptr) << h.error();
	if(d == nullptr)
	{
		return {};
	}
	dump_events(h, d, events);
	buf.resize(morv_get_memorydumper_curpos(d) - buf.data());
	morv_dump_close(d);
	return buf;
}

bytes machine_block()
{
	bytes body(180, 0);
	body[0] = 2;
	return make_block(MORV_MI_BLOCK_TYPE, body);
}

bytes event_block(const bytes &record, uint32_t type)
{
	// The two zero bytes before the record are its 16-bit CPU number.
	return make_block(type, concat({{0, 0}, record}));
}

bytes simple_event()
{
	return event_block(make_event(3, {}));
}

bytes v9_entry(uint64_t tid, const bytes &extra, size_t cut, const std::string &comm)
{
	byte_builder e;
	e.u64(tid).u64(tid).u64(1).u64(tid).u64(tid);
	e.str(comm).str("/bin/exe").str("/bin/exe").str("").str("/");
	e.u64(256).u32(0).u32(0).u32(0).u32(1).u32(2).u32(3).u64(4).u64(5);
	e.str("").u64(tid).u64(tid).str("").str("/");
	e.u32(77).u8(1).u64(0xa).u64(0xb).u64(0xc);
	bytes fields = e.data;
	// cut is applied before extra is added and must not exceed the size of the fields, or the
	// subtraction wraps. The entry length is computed afterwards and so matches what is left: a
	// cut of 8 drops the last field and lowers the length by 8.
	fields.resize(fields.size() - cut);
	fields.insert(fields.end(), extra.begin(), extra.end());
	return concat({byte_builder().u32(static_cast<uint32_t>(4 + fields.size())).data, fields});
}

bytes file_with(const std::vector<bytes> &state, const bytes &events)
{
	// The state blocks go between the machine information and the events; with an empty list the
	// events follow the machine block directly.
	std::vector<bytes> parts{section_header(), machine_block()};
	parts.insert(parts.end(), state.begin(), state.end());
	parts.push_back(events);
	return concat(parts);
}
