#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "bpf/morv_bpf.h"
#include "bpf_fixture.h"
#include "case_names.h"
#include "events/zek_fillers.h"
#include "fake_bpf_kernel.h"
#include "morv_logged_lines.h"
#include "morv_sim_rings.h"
#include "probe_builder.h"
#include "rings/morv_next.h"

using probe_test::bpf_loader;
using probe_test::builder;
using probe_test::fake_kernel;
using probe_test::map_loading_program;
using probe_test::probe_file;
using probe_test::standard_probe;

namespace
{

TEST_F(bpf_loader, loads_the_probe_end_to_end)
{
	ASSERT_EQ(load(standard_probe()), MORV_SUCCESS) << m_h->m_lasterr;
	EXPECT_EQ(m_h->m_driver_api_version, 1ull << 44);
	EXPECT_EQ(m_h->m_driver_schema_version, (1ull << 44) | (1ull << 24));
	// Maps by symbol order; per-CPU maps sized by the configured CPUs.
	ASSERT_EQ(m_kernel.m_map_order.size(), 11u);
	const uint32_t want_entries[] = {4, 1, 512, 512, 368, 368, 4, 4, 1, 4, 122};
	for(size_t n = 0; n < 11; n++)
	{
		EXPECT_EQ(m_kernel.map_at(n).max_entries, want_entries[n]) << n;
		EXPECT_EQ(m_h->m_bpf_map_fds[n], map_fd(n));
	}
	EXPECT_EQ(m_h->m_bpf_prog_array_map_idx, 10);
	// Four programs, raw ones of type 17, the others 5, references patched.
	ASSERT_EQ(m_h->m_bpf_prog_cnt, 4);
	const uint32_t want_types[] = {17, 17, 5, 5};
	const size_t want_map[] = {4, 8, 0};
	for(int i = 0; i < 4; i++)
	{
		const probe_test::fake_prog &prog = m_kernel.m_progs.at(m_h->m_bpf_prog_fds[i]);
		EXPECT_EQ(prog.type, want_types[i]);
		EXPECT_EQ(prog.license, "GPL");
		ASSERT_EQ(prog.insns.size(), 24u);
		if(i < 3)
		{
			int32_t imm;
			memcpy(&imm, &prog.insns[4], 4);
			EXPECT_EQ(prog.insns[1], 0x11) << "source register = map descriptor marker";
			EXPECT_EQ(imm, map_fd(want_map[i]));
		}
	}
	// The filler sits in the program array at its index.
	std::vector<uint8_t> slot =
	    m_kernel.value(10, static_cast<uint32_t>(zek_filler_index("sys_open_x")));
	ASSERT_EQ(slot.size(), 4u);
	int32_t prog_fd;
	memcpy(&prog_fd, slot.data(), 4);
	EXPECT_EQ(prog_fd, m_h->m_bpf_prog_fds[0]);
	EXPECT_EQ(m_h->m_bpf_event_fd[0], -1);
	// Raw tracepoint attached by name, tracepoint by id with SET_BPF.
	EXPECT_EQ(m_kernel.m_raw_tracepoints.at(m_h->m_bpf_event_fd[1]), "sys_enter");
	EXPECT_EQ(m_kernel.m_tracepoint_events.at(m_h->m_bpf_event_fd[2]), 312u);
	bool set_bpf = false;
	for(auto &io : m_kernel.m_ioctls)
	{
		set_bpf |= io.first == m_h->m_bpf_event_fd[2] &&
		           io.second.first == PERF_EVENT_IOC_SET_BPF &&
		           io.second.second == static_cast<unsigned long>(m_h->m_bpf_prog_fds[2]);
	}
	EXPECT_TRUE(set_bpf);
	// No page-fault tracepoint on this host: loaded, not attached.
	EXPECT_EQ(m_h->m_bpf_event_fd[3], -1);
	// Tables, frozen where the probe only reads them.
	EXPECT_EQ(m_kernel.map_at(2).entries.size(), 512u);
	EXPECT_TRUE(m_kernel.map_at(2).frozen);
	EXPECT_EQ(m_kernel.map_at(3).entries.size(), 512u);
	EXPECT_FALSE(m_kernel.map_at(3).frozen);
	EXPECT_EQ(m_kernel.map_at(4).entries.size(), 368u);
	EXPECT_TRUE(m_kernel.map_at(4).frozen);
	EXPECT_EQ(0, memcmp(m_kernel.value(4, 2).data(), &g_event_info[2], sizeof(zek_event_info)));
	EXPECT_EQ(m_kernel.map_at(5).entries.size(), 368u);
	EXPECT_TRUE(m_kernel.map_at(5).frozen);
	EXPECT_EQ(0, memcmp(m_kernel.value(5, 3).data(), &g_zek_events[3], 58));
	// One ring per CPU in the perf map, enabled.
	for(uint32_t c = 0; c < 4; c++)
	{
		std::vector<uint8_t> v = m_kernel.value(0, c);
		ASSERT_EQ(v.size(), 4u);
		int32_t fd;
		memcpy(&fd, v.data(), 4);
		EXPECT_EQ(fd, m_h.dev(c)->fd);
		EXPECT_EQ(m_kernel.m_output_events.at(fd), static_cast<int>(c));
		EXPECT_NE(m_h.dev(c)->m_buffer, MAP_FAILED);
	}
	// Settings record: boot time, snaplen 80, ratio 1, statsd 8125, the rest 0.
	std::vector<uint8_t> settings = m_kernel.value(8, 0);
	ASSERT_EQ(settings.size(), 64u);
	uint8_t golden[36] = {};
	uint64_t boot = 1700000000000000000ull - 5000000000ull;
	memcpy(golden, &boot, 8);
	golden[16] = 80;
	golden[20] = 1;
	golden[34] = 0xbd;
	golden[35] = 0x1f;
	EXPECT_EQ(0, memcmp(settings.data(), golden, 36));
	EXPECT_STREQ(m_h->m_lasterr, "BPF probe license is GPL");
	EXPECT_TRUE(m_kernel.m_writes.empty()) << "host JIT sysctls left alone";
}

TEST_F(bpf_loader, the_jit_sysctls_change_only_when_asked)
{
	m_kernel.m_files["/proc/sys/net/core/bpf_jit_enable"] = "0";
	m_kernel.m_files["/proc/sys/net/core/bpf_jit_harden"] = "2";
	m_kernel.m_files["/proc/sys/net/core/bpf_jit_kallsyms"] = "0";
	morv_bpf_set_tune_jit_sysctls(true);
	int32_t rc = load(standard_probe());
	morv_bpf_set_tune_jit_sysctls(false);
	ASSERT_EQ(rc, MORV_SUCCESS) << m_h->m_lasterr;
	ASSERT_EQ(m_kernel.m_writes.size(), 3u);
	EXPECT_EQ(
	    m_kernel.m_writes[0],
	    std::make_pair(std::string("/proc/sys/net/core/bpf_jit_enable"), std::string("1")));
	EXPECT_EQ(
	    m_kernel.m_writes[1],
	    std::make_pair(std::string("/proc/sys/net/core/bpf_jit_harden"), std::string("0")));
	EXPECT_EQ(
	    m_kernel.m_writes[2],
	    std::make_pair(std::string("/proc/sys/net/core/bpf_jit_kallsyms"), std::string("1")));
}

TEST_F(bpf_loader, both_page_fault_programs_load_unattached_on_a_host_without_them)
{
	builder b = standard_probe();
	b.add_program("tracepoint/exceptions/page_fault_kernel", map_loading_program());
	ASSERT_EQ(load(b), MORV_SUCCESS) << m_h->m_lasterr;
	ASSERT_EQ(m_h->m_bpf_prog_cnt, 5);
	EXPECT_EQ(m_h->m_bpf_event_fd[3], -1);
	EXPECT_EQ(m_h->m_bpf_event_fd[4], -1);
	EXPECT_EQ(m_kernel.m_tracepoint_events.size(), 1u) << "only the fork tracepoint";
	// Where the host has them, they are attached like any other.
	morv_bpf_close(m_h.get());
	m_kernel.add_tracepoint("exceptions/page_fault_user", 90);
	m_kernel.add_tracepoint("exceptions/page_fault_kernel", 91);
	ASSERT_EQ(load(b), MORV_SUCCESS) << m_h->m_lasterr;
	EXPECT_EQ(m_kernel.m_tracepoint_events.at(m_h->m_bpf_event_fd[3]), 90u);
	EXPECT_EQ(m_kernel.m_tracepoint_events.at(m_h->m_bpf_event_fd[4]), 91u);
}

TEST_F(bpf_loader, a_probe_for_another_kernel_names_both_releases)
{
	builder b = standard_probe();
	b.m_kernel_version = "5.4.0-old";
	EXPECT_EQ(load(b), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr,
	             "BPF probe is compiled for 5.4.0-old, but running version is 6.1.0-sim");
	EXPECT_TRUE(m_kernel.m_maps.empty());
}

struct missing_case
{
	const char *name;
	bool api, schema, symtab;
	const char *text;
};

void PrintTo(const missing_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "api", c.api, "schema", c.schema, "symtab", c.symtab, "text",
	                       c.text);
}

class bpf_missing_section : public bpf_loader, public ::testing::WithParamInterface<missing_case>
{
};

TEST_P(bpf_missing_section, fails_the_load)
{
	builder b = standard_probe();
	b.m_api = GetParam().api;
	b.m_schema = GetParam().schema;
	b.m_symtab = GetParam().symtab;
	EXPECT_EQ(load(b), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    sections, bpf_missing_section,
    ::testing::Values(missing_case{"api_version", false, true, true, "missing api_version section"},
                      missing_case{"schema_version", true, false, true,
                                   "missing schema_version section"},
                      missing_case{"symtab", true, true, false, "missing SHT_SYMTAB section"}),
    tvx_test::case_name());

struct bad_program_case
{
	const char *name;
	const char *section;
	std::vector<probe_test::reloc> relocs;
	const char *text;
};

void PrintTo(const bad_program_case &c, std::ostream *os)
{
	std::string relocs;
	for(const probe_test::reloc &r : c.relocs)
	{
		relocs += (relocs.empty() ? "insn " : ", insn ") + std::to_string(r.insn) + " to " +
		          r.symbol;
	}
	tvx_test::print_fields(os, "section", c.section, "relocs", relocs, "text", c.text);
}

class bpf_bad_program : public bpf_loader, public ::testing::WithParamInterface<bad_program_case>
{
};

TEST_P(bpf_bad_program, fails_the_load)
{
	builder b = standard_probe();
	b.add_symbol("nowhere", 1000);
	b.add_program(GetParam().section, map_loading_program(), GetParam().relocs);
	EXPECT_EQ(load(b), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    programs, bpf_bad_program,
    ::testing::Values(
        bad_program_case{"relocation_of_another_instruction",
                         "raw_tracepoint/sys_exit",
                         {{2, "settings"}},
                         "invalid relocation for insn[2].code 0x95"},
        bad_program_case{"relocation_to_no_map",
                         "raw_tracepoint/sys_exit",
                         {{0, "nowhere"}},
                         "invalid relocation for insn[0] no map_data match\n"},
        bad_program_case{"relocation_outside_the_program",
                         "raw_tracepoint/sys_exit",
                         {{9, "settings"}},
                         "invalid relocation for insn[9] outside its program"},
        bad_program_case{"empty_event_name", "raw_tracepoint/", {}, "event name cannot be empty"},
        bad_program_case{
            "empty_filler_name", "raw_tracepoint/filler/", {}, "filler name cannot be empty"},
        bad_program_case{"unknown_filler",
                         "raw_tracepoint/filler/sys_nothing_x",
                         {},
                         "invalid filler name: sys_nothing_x"},
        bad_program_case{"tracepoint_without_event",
                         "tracepoint/syscalls/sys_enter_nothing",
                         {},
                         "failed to open event syscalls/sys_enter_nothing"}),
    tvx_test::case_name());

TEST_F(bpf_loader, a_table_map_of_another_shape_is_refused)
{
	builder b;
	b.add_map("perf_map", {4, 4, 4, 1, 0, 0, 0});
	b.add_map("spare", {2, 4, 8, 1, 0, 0, 0});
	b.add_map("routing", {2, 4, 4, 512, 0, 0, 0});
	b.add_map("syscalls", {2, 4, 12, 512, 0, 0, 0});
	b.add_map("event_info", {2, 4, 100000, 368, 0, 0, 0});
	EXPECT_EQ(load(b), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, "map 4 (MORV_EVENT_INFO_TABLE) has key size 4 and value size "
	                             "100000, expected 4 and 1612 to 1612");
	EXPECT_EQ(m_kernel.m_maps.size(), 4u);
}

TEST_F(bpf_loader, a_rejected_program_is_retried_with_the_verifier_log)
{
	m_kernel.m_prog_failures = 1;
	ASSERT_EQ(load(standard_probe()), MORV_SUCCESS) << m_h->m_lasterr;
	ASSERT_GE(m_kernel.m_prog_attempts.size(), 2u);
	EXPECT_EQ(m_kernel.m_progs.at(m_h->m_bpf_prog_fds[0]).log_level, 1u);
}

TEST_F(bpf_loader, a_program_rejected_twice_fails_with_its_log_in_the_debug_log)
{
	m_kernel.m_prog_failures = -1;
	morv_logged_lines logged;
	m_h->debug_log_fn = morv_logged_lines::record;
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	EXPECT_EQ(load(standard_probe()), MORV_FAILURE);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_EQ(logged.lines(),
	          std::vector<std::string>{
	              "-- BEGIN PROG LOAD LOG --\nR1 invalid mem access\n-- END PROG LOAD LOG --"});
	EXPECT_STREQ(m_h->m_lasterr, "libmorv: bpf_load_program() err=22 event=filler/sys_open_x");
}

TEST_F(bpf_loader, the_156th_program_is_refused)
{
	builder b;
	b.add_standard_maps();
	for(int i = 0; i < 156; i++)
	{
		b.add_program("raw_tracepoint/event_" + std::to_string(i), map_loading_program());
	}
	EXPECT_EQ(load(b), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, "libmorv: too many programs recorded: 156 (limit is 156)");
	EXPECT_EQ(m_h->m_bpf_prog_cnt, 155);
}

TEST_F(bpf_loader, an_offline_cpu_gets_no_ring)
{
	morv_sim::live_handle h(7, true);
	h->m_ncpus = 8;
	for(uint32_t c = 1; c < 8; c++)
	{
		m_kernel.set_online(c, c != 5);
	}
	standard_probe().write(m_file.m_path);
	ASSERT_EQ(morv_bpf_load(h.get(), m_file.m_path.c_str()), MORV_SUCCESS) << h->m_lasterr;
	EXPECT_EQ(m_kernel.m_output_events.size(), 7u);
	for(uint32_t d = 0; d < 7; d++)
	{
		EXPECT_EQ(m_kernel.m_output_events.at(h.dev(d)->fd),
		          static_cast<int>(d < 5 ? d : d + 1));
	}
	EXPECT_TRUE(m_kernel.value(0, 5).empty());
	morv_bpf_close(h.get());
}

TEST_F(bpf_loader, fewer_online_cpus_than_devices_fail)
{
	m_kernel.set_online(2, false);
	EXPECT_EQ(load(standard_probe()), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, "processors online: 3, expected: 4");
}

TEST_F(bpf_loader, the_perf_rings_are_readable_through_the_merge)
{
	ASSERT_EQ(load(standard_probe()), MORV_SUCCESS) << m_h->m_lasterr;
	size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
	// One sample on CPU 2 crossing the end of its data area.
	char *hdr = m_h.dev(2)->m_buffer;
	uint64_t start = 2048 * page - 20;
	std::vector<uint8_t> ev = morv_sim::event(77, 5);
	std::vector<uint8_t> rec(12);
	uint32_t type = 9;
	uint16_t size = static_cast<uint16_t>(12 + ev.size());
	uint32_t raw = static_cast<uint32_t>(ev.size());
	memcpy(&rec[0], &type, 4);
	memcpy(&rec[6], &size, 2);
	memcpy(&rec[8], &raw, 4);
	rec.insert(rec.end(), ev.begin(), ev.end());
	memcpy(hdr + page + start, rec.data(), rec.size());
	uint64_t head = start + rec.size();
	memcpy(hdr + MORV_PERF_DATA_TAIL_OFFSET, &start, 8);
	memcpy(hdr + MORV_PERF_DATA_HEAD_OFFSET, &head, 8);
	// The bytes past the end landed at the start of the same area.
	EXPECT_EQ(0, memcmp(hdr + page, rec.data() + 20, rec.size() - 20));
	zek_evt_hdr *out = nullptr;
	uint16_t cpu;
	ASSERT_EQ(morv_next(m_h.get(), &out, &cpu), MORV_TIMEOUT);
	ASSERT_EQ(morv_next(m_h.get(), &out, &cpu), MORV_SUCCESS) << m_h->m_lasterr;
	EXPECT_EQ(cpu, 2);
	EXPECT_EQ(morv_event_get_ts(out), 77u);
	EXPECT_EQ(0, memcmp(out, ev.data(), ev.size()));
}

TEST_F(bpf_loader, close_releases_every_descriptor)
{
	ASSERT_EQ(load(standard_probe()), MORV_SUCCESS) << m_h->m_lasterr;
	std::vector<int> fds;
	for(int i = 0; i < m_h->m_bpf_prog_cnt; i++)
	{
		fds.push_back(m_h->m_bpf_prog_fds[i]);
		if(m_h->m_bpf_event_fd[i] > 0)
		{
			fds.push_back(m_h->m_bpf_event_fd[i]);
		}
	}
	for(int fd : m_kernel.m_map_order)
	{
		fds.push_back(fd);
	}
	for(uint32_t d = 0; d < 4; d++)
	{
		fds.push_back(m_h.dev(d)->fd);
	}
	morv_bpf_close(m_h.get());
	for(int fd : fds)
	{
		EXPECT_TRUE(m_kernel.m_closed.count(fd)) << fd;
	}
	EXPECT_EQ(m_h->m_bpf_prog_cnt, 0);
	EXPECT_EQ(m_h->m_bpf_prog_array_map_idx, -1);
	EXPECT_EQ(m_h.dev(0)->m_buffer, MAP_FAILED);
}

} // namespace
