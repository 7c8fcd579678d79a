// The kernel turning down one step of the load or of a control: each fails
// with its own text, and closing the handle releases what the load created.
#include <cerrno>
#include <cstring>
#include <functional>
#include <linux/bpf.h>
#include <linux/perf_event.h>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "bpf/morv_bpf.h"
#include "bpf/morv_bpf_layout.h"
#include "bpf_fixture.h"
#include "case_names.h"

using probe_test::bpf_loader;
using probe_test::fake_kernel;

namespace
{

// Refuses cmd on the map at index (any map when index is -1) with err.
std::function<int(int, int)> refuse(int cmd, int index, int err)
{
	return [=](int c, int i) { return c == cmd && (index < 0 || i == index) ? err : 0; };
}

struct refusal_case
{
	const char *name;
	std::function<void(fake_kernel &)> arrange;
	const char *text;
};

void PrintTo(const refusal_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "text", c.text);
}

class bpf_refused_load : public bpf_loader, public ::testing::WithParamInterface<refusal_case>
{
};

TEST_P(bpf_refused_load, fails_with_its_text_and_close_releases_everything)
{
	GetParam().arrange(m_kernel);
	EXPECT_EQ(load(probe_test::standard_probe()), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, GetParam().text);
	std::set<int> created(m_kernel.m_map_order.begin(), m_kernel.m_map_order.end());
	for(auto &prog : m_kernel.m_progs)
	{
		created.insert(prog.first);
	}
	for(auto &attach : m_kernel.m_raw_tracepoints)
	{
		created.insert(attach.first);
	}
	for(auto &attach : m_kernel.m_tracepoint_events)
	{
		created.insert(attach.first);
	}
	for(auto &ring : m_kernel.m_output_events)
	{
		created.insert(ring.first);
	}
	morv_bpf_close(m_h.get());
	for(int fd : created)
	{
		EXPECT_TRUE(m_kernel.m_closed.count(fd)) << "descriptor " << fd << " left open";
	}
	EXPECT_EQ(m_h->m_bpf_prog_cnt, 0);
}

INSTANTIATE_TEST_SUITE_P(
    steps, bpf_refused_load,
    ::testing::Values(
        refusal_case{"third_map",
                     [](fake_kernel &k)
                     {
	                     k.m_refuse = [](int cmd, int) {
		                     return cmd == BPF_MAP_CREATE &&
		                                    fake_kernel::current()->m_map_order.size() == 2
		                                ? ENOMEM
		                                : 0;
	                     };
                     },
                     "can't create map: Cannot allocate memory"},
        refusal_case{"program_array",
                     [](fake_kernel &k) { k.m_refuse = refuse(BPF_MAP_UPDATE_ELEM, 10, E2BIG); },
                     "failure populating program array"},
        refusal_case{"raw_tracepoint",
                     [](fake_kernel &k)
                     { k.m_refuse = refuse(BPF_RAW_TRACEPOINT_OPEN, -1, ENOENT); },
                     "BPF_RAW_TRACEPOINT_OPEN: event sys_enter: No such file or directory"},
        refusal_case{"attach_to_tracepoint",
                     [](fake_kernel &k) { k.m_refuse_ioctl = PERF_EVENT_IOC_SET_BPF; },
                     "PERF_EVENT_IOC_SET_BPF: Invalid argument"},
        refusal_case{"tracepoint_event", [](fake_kernel &k) { k.m_refuse_tracepoints = true; },
                     "event 312 fd -1 err Permission denied"},
        refusal_case{"online_file_of_cpu_2",
                     [](fake_kernel &k) { k.m_files.erase("/sys/devices/system/cpu/cpu2/online"); },
                     "can't open /sys/devices/system/cpu/cpu2/online: No such file or directory"},
        refusal_case{"routing_table",
                     [](fake_kernel &k) { k.m_refuse = refuse(BPF_MAP_UPDATE_ELEM, 2, E2BIG); },
                     "MORV_SYSCALL_CODE_ROUTING_TABLE bpf_map_update_elem < 0"},
        refusal_case{"syscall_table",
                     [](fake_kernel &k) { k.m_refuse = refuse(BPF_MAP_UPDATE_ELEM, 3, E2BIG); },
                     "MORV_SYSCALL_TABLE bpf_map_update_elem < 0"},
        refusal_case{"event_table",
                     [](fake_kernel &k) { k.m_refuse = refuse(BPF_MAP_UPDATE_ELEM, 4, E2BIG); },
                     "MORV_EVENT_INFO_TABLE bpf_map_update_elem < 0"},
        refusal_case{"filler_table",
                     [](fake_kernel &k) { k.m_refuse = refuse(BPF_MAP_UPDATE_ELEM, 5, E2BIG); },
                     "MORV_FILLERS_TABLE bpf_map_update_elem < 0"},
        refusal_case{"output_event_of_cpu_2", [](fake_kernel &k) { k.m_refuse_output_cpu = 2; },
                     "pmu_fd < 0: Too many open files"},
        refusal_case{"perf_map",
                     [](fake_kernel &k) { k.m_refuse = refuse(BPF_MAP_UPDATE_ELEM, 0, EPERM); },
                     "MORV_PERF_MAP bpf_map_update_elem < 0: Operation not permitted"},
        refusal_case{"enable_ring",
                     [](fake_kernel &k) { k.m_refuse_ioctl = PERF_EVENT_IOC_ENABLE; },
                     "PERF_EVENT_IOC_ENABLE"},
        refusal_case{"settings",
                     [](fake_kernel &k) { k.m_refuse = refuse(BPF_MAP_UPDATE_ELEM, 8, E2BIG); },
                     "MORV_SETTINGS_MAP bpf_map_update_elem < 0"}),
    tvx_test::case_name());

struct shape_case
{
	const char *name;
	size_t index; // map number whose definition is changed
	uint32_t key_size;
	uint32_t value_size;
	const char *text;
};

void PrintTo(const shape_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "index", c.index, "key_size", c.key_size, "value_size",
	                       c.value_size, "text", c.text);
}

class bpf_map_shape : public bpf_loader, public ::testing::WithParamInterface<shape_case>
{
};

// The library reads and writes these maps with buffers of fixed size: a
// definition of another shape is refused before that map is created.
TEST_P(bpf_map_shape, of_another_size_is_refused)
{
	const shape_case &c = GetParam();
	struct named_def
	{
		const char *name;
		morv_bpf_map_def def;
	};
	named_def maps[] = {
	    {"perf_map", {4, 4, 4, 1, 0, 0, 0}},         {"spare", {2, 4, 8, 1, 0, 0, 0}},
	    {"routing", {2, 4, 4, 512, 0, 0, 0}},        {"syscalls", {2, 4, 12, 512, 0, 0, 0}},
	    {"event_info", {2, 4, 1612, 368, 0, 0, 0}},  {"fillers", {2, 4, 58, 368, 0, 0, 0}},
	    {"frame_scratch", {6, 4, 4096, 1, 0, 0, 0}}, {"tmp_scratch", {6, 4, 4096, 1, 0, 0, 0}},
	    {"settings", {2, 4, 64, 1, 0, 0, 0}},        {"local_state", {2, 4, 96, 1, 0, 0, 0}},
	    {"tail_map", {3, 4, 4, 122, 0, 0, 0}},
	};
	maps[c.index].def.key_size = c.key_size;
	maps[c.index].def.value_size = c.value_size;
	probe_test::builder b;
	for(const named_def &m : maps)
	{
		b.add_map(m.name, m.def);
	}
	EXPECT_EQ(load(b), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, c.text);
	EXPECT_EQ(m_kernel.m_maps.size(), c.index);
}

INSTANTIATE_TEST_SUITE_P(
    maps, bpf_map_shape,
    ::testing::Values(
        shape_case{"perf_map_key", 0, 8, 4,
                   "map 0 (MORV_PERF_MAP) has key size 8 and value size 4, expected 4 and 4 to 4"},
        shape_case{"routing_value", 2, 4, 8,
                   "map 2 (MORV_SYSCALL_CODE_ROUTING_TABLE) has key size 4 and value size 8, "
                   "expected 4 and 4 to 4"},
        shape_case{"syscall_value", 3, 4, 16,
                   "map 3 (MORV_SYSCALL_TABLE) has key size 4 and value size 16, expected 4 and "
                   "12 to 12"},
        shape_case{"filler_value", 5, 4, 57,
                   "map 5 (MORV_FILLERS_TABLE) has key size 4 and value size 57, expected 4 and "
                   "58 to 58"},
        shape_case{"settings_too_short", 8, 4, 35,
                   "map 8 (MORV_SETTINGS_MAP) has key size 4 and value size 35, expected 4 and 36 "
                   "to 4096"},
        shape_case{"settings_too_long", 8, 4, 4097,
                   "map 8 (MORV_SETTINGS_MAP) has key size 4 and value size 4097, expected 4 and "
                   "36 to 4096"},
        shape_case{"local_state_too_short", 9, 4, 79,
                   "map 9 (local state) has key size 4 and value size 79, expected 4 and 80 to "
                   "4096"},
        shape_case{"program_array_value", 10, 4, 8,
                   "program array map 10 has key size 4 and value size 8, expected 4 and 4"}),
    tvx_test::case_name());

TEST_F(bpf_loader, a_probe_file_that_cannot_be_opened_is_named)
{
	// m_file's path is never written here.
	EXPECT_EQ(morv_bpf_load(m_h.get(), m_file.m_path.c_str()), MORV_FAILURE);
	EXPECT_EQ(std::string(m_h->m_lasterr),
	          "can't open BPF probe '" + m_file.m_path + "': No such file or directory");
	EXPECT_TRUE(m_kernel.m_maps.empty());
}

struct control_case
{
	const char *name;
	std::function<int32_t(morv_t *)> call;
};

void PrintTo(const control_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "name", c.name);
}

class bpf_refused_control : public bpf_loader, public ::testing::WithParamInterface<control_case>
{
protected:
	void SetUp() override
	{
		ASSERT_EQ(load(probe_test::standard_probe()), MORV_SUCCESS) << m_h->m_lasterr;
	}
	int settings_writes() { return m_kernel.map_at(MORV_BPF_SETTINGS_MAP).updates; }
};

TEST_P(bpf_refused_control, a_failed_lookup_writes_nothing)
{
	int writes = settings_writes();
	m_kernel.m_refuse = refuse(BPF_MAP_LOOKUP_ELEM, MORV_BPF_SETTINGS_MAP, ENOENT);
	EXPECT_EQ(GetParam().call(m_h.get()), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, "MORV_SETTINGS_MAP bpf_map_lookup_elem < 0");
	EXPECT_EQ(settings_writes(), writes);
}

TEST_P(bpf_refused_control, a_failed_write_is_reported)
{
	m_kernel.m_refuse = refuse(BPF_MAP_UPDATE_ELEM, MORV_BPF_SETTINGS_MAP, E2BIG);
	EXPECT_EQ(GetParam().call(m_h.get()), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, "MORV_SETTINGS_MAP bpf_map_update_elem < 0");
}

INSTANTIATE_TEST_SUITE_P(
    calls, bpf_refused_control,
    ::testing::Values(
        control_case{"start_capture", morv_bpf_start_capture},
        control_case{"stop_capture", morv_bpf_stop_capture},
        control_case{"snaplen", [](morv_t *h) { return morv_bpf_set_snaplen(h, 100); }},
        control_case{"start_dropping",
                     [](morv_t *h) { return morv_bpf_start_dropping_mode(h, 2); }},
        control_case{"stop_dropping", morv_bpf_stop_dropping_mode},
        control_case{"enable_dynamic_snaplen", morv_bpf_enable_dynamic_snaplen},
        control_case{"disable_dynamic_snaplen", morv_bpf_disable_dynamic_snaplen},
        control_case{"page_faults", morv_bpf_enable_page_faults},
        control_case{"tracers", morv_bpf_enable_tracers_capture},
        control_case{"port_range",
                     [](morv_t *h) { return morv_bpf_set_fullcapture_port_range(h, 1, 2); }},
        control_case{"statsd_port", [](morv_t *h) { return morv_bpf_set_statsd_port(h, 1); }}),
    tvx_test::case_name());

TEST_F(bpf_refused_control, a_bad_sampling_ratio_is_refused_before_any_lookup)
{
	m_kernel.m_refuse = refuse(BPF_MAP_LOOKUP_ELEM, MORV_BPF_SETTINGS_MAP, ENOENT);
	EXPECT_EQ(morv_bpf_start_dropping_mode(m_h.get(), 3), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, "invalid sampling ratio size");
}

TEST_F(bpf_refused_control, start_capture_without_a_socket_fails_after_enabling)
{
	m_kernel.m_udp_fails = true;
	EXPECT_EQ(morv_bpf_start_capture(m_h.get()), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, "calibrate_socket_file_ops");
	EXPECT_EQ(m_kernel.value(MORV_BPF_SETTINGS_MAP, 0).at(24), 1);
}

TEST_F(bpf_refused_control, a_refused_syscall_table_write_stops_the_rewrite)
{
	int before = m_kernel.map_at(MORV_BPF_SYSCALL_TABLE).updates;
	m_kernel.m_refuse = refuse(BPF_MAP_UPDATE_ELEM, MORV_BPF_SYSCALL_TABLE, E2BIG);
	EXPECT_EQ(morv_bpf_handle_event_mask(m_h.get(), 7, 0), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, "MORV_SYSCALL_TABLE bpf_map_update_elem < 0");
	EXPECT_EQ(morv_bpf_set_simple_mode(m_h.get()), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, "MORV_SYSCALL_TABLE bpf_map_update_elem < 0");
	EXPECT_EQ(m_kernel.map_at(MORV_BPF_SYSCALL_TABLE).updates, before);
}

} // namespace
