#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "bpf/morv_bpf.h"
#include "bpf/morv_bpf_layout.h"
#include "bpf_fixture.h"
#include "case_names.h"
#include "events/zek_event_info.h"

namespace
{

struct bpf_controls : probe_test::bpf_loader
{
	void SetUp() override
	{
		ASSERT_EQ(load(probe_test::standard_probe()), MORV_SUCCESS) << m_h->m_lasterr;
	}
	std::vector<uint8_t> settings() { return m_kernel.value(MORV_BPF_SETTINGS_MAP, 0); }
	int settings_writes() { return m_kernel.map_at(MORV_BPF_SETTINGS_MAP).updates; }
	bool of_interest(uint32_t syscall)
	{
		std::vector<uint8_t> v = m_kernel.value(MORV_BPF_SYSCALL_TABLE, syscall);
		zek_syscall_evt_pair pair;
		memcpy(&pair, v.data(), sizeof(pair));
		return memcmp(&pair, &g_syscall_table[syscall], sizeof(pair)) == 0 &&
		       (pair.flags | pair.enter_event_type | pair.exit_event_type) != 0;
	}
};

struct settings_case
{
	const char *name;
	std::function<int32_t(morv_t *)> call;
	uint32_t offset;
	std::vector<uint8_t> bytes;
};

void PrintTo(const settings_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "offset", c.offset, "bytes", c.bytes);
}

class bpf_settings : public bpf_controls, public ::testing::WithParamInterface<settings_case>
{
};

TEST_P(bpf_settings, change_their_field_of_the_record)
{
	const settings_case &c = GetParam();
	std::vector<uint8_t> before = settings();
	ASSERT_EQ(c.call(m_h.get()), MORV_SUCCESS) << m_h->m_lasterr;
	std::vector<uint8_t> after = settings();
	std::vector<uint8_t> want = before;
	std::copy(c.bytes.begin(), c.bytes.end(), want.begin() + c.offset);
	EXPECT_EQ(after, want);
}

INSTANTIATE_TEST_SUITE_P(
    calls, bpf_settings,
    ::testing::Values(settings_case{"start_capture", morv_bpf_start_capture, 24, {1}},
                      settings_case{"snaplen_65000",
                                    [](morv_t *h) { return morv_bpf_set_snaplen(h, 65000); },
                                    16,
                                    {0xe8, 0xfd, 0, 0}},
                      settings_case{"dropping_8",
                                    [](morv_t *h) { return morv_bpf_start_dropping_mode(h, 8); },
                                    20,
                                    {8, 0, 0, 0, 0, 0, 0, 1}},
                      settings_case{"dynamic_snaplen", morv_bpf_enable_dynamic_snaplen, 25, {1}},
                      settings_case{"dropping_then_stopped",
                                    [](morv_t *h)
                                    {
	                                    morv_bpf_start_dropping_mode(h, 16);
	                                    return morv_bpf_stop_dropping_mode(h);
                                    },
                                    20,
                                    {1, 0, 0, 0, 0, 0, 0, 0}},
                      settings_case{"dynamic_snaplen_on_then_off",
                                    [](morv_t *h)
                                    {
	                                    morv_bpf_enable_dynamic_snaplen(h);
	                                    return morv_bpf_disable_dynamic_snaplen(h);
                                    },
                                    25,
                                    {0}},
                      settings_case{"page_faults", morv_bpf_enable_page_faults, 26, {1}},
                      settings_case{"tracers", morv_bpf_enable_tracers_capture, 29, {1}},
                      settings_case{"port_range",
                                    [](morv_t *h)
                                    { return morv_bpf_set_fullcapture_port_range(h, 80, 0x1234); },
                                    30,
                                    {80, 0, 0x34, 0x12}},
                      settings_case{"statsd_port",
                                    [](morv_t *h) { return morv_bpf_set_statsd_port(h, 9125); },
                                    34,
                                    {0xa5, 0x23}}),
    tvx_test::case_name());

TEST_F(bpf_controls, start_capture_creates_a_socket_for_the_probe_to_see)
{
	ASSERT_EQ(morv_bpf_start_capture(m_h.get()), MORV_SUCCESS);
	EXPECT_EQ(m_kernel.m_udp_probes, 1);
	ASSERT_EQ(morv_bpf_stop_capture(m_h.get()), MORV_SUCCESS);
	EXPECT_EQ(settings()[24], 0);
}

TEST_F(bpf_controls, a_snaplen_above_65000_is_refused_without_a_write)
{
	int writes = settings_writes();
	EXPECT_EQ(morv_bpf_set_snaplen(m_h.get(), 65001), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, "snaplen can't exceed 65000\n");
	EXPECT_EQ(settings_writes(), writes);
	EXPECT_EQ(settings()[16], 80);
}

TEST_F(bpf_controls, sampling_ratios_must_be_powers_of_two_up_to_128)
{
	for(uint32_t ratio = 0; ratio <= 256; ratio++)
	{
		bool valid = ratio == 1 || ratio == 2 || ratio == 4 || ratio == 8 || ratio == 16 ||
		             ratio == 32 || ratio == 64 || ratio == 128;
		int writes = settings_writes();
		int32_t rc = morv_bpf_start_dropping_mode(m_h.get(), ratio);
		EXPECT_EQ(rc, valid ? MORV_SUCCESS : MORV_FAILURE) << ratio;
		EXPECT_EQ(settings_writes(), writes + (valid ? 1 : 0)) << ratio;
	}
	EXPECT_EQ(morv_bpf_start_dropping_mode(m_h.get(), 3), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, "invalid sampling ratio size");
	ASSERT_EQ(morv_bpf_stop_dropping_mode(m_h.get()), MORV_SUCCESS);
	EXPECT_EQ(settings()[20], 1);
	EXPECT_EQ(settings()[27], 0);
}

// System-call numbers whose table entry names the event, in order.
std::vector<uint32_t> syscalls_with(uint32_t event)
{
	std::vector<uint32_t> out;
	for(uint32_t n = 0; n < ZEK_SYSCALL_TABLE_SIZE; n++)
	{
		if(g_syscall_table[n].enter_event_type == event ||
		   g_syscall_table[n].exit_event_type == event)
		{
			out.push_back(n);
		}
	}
	return out;
}

TEST_F(bpf_controls, unsetting_pipe_leaves_pipe2_of_interest)
{
	std::vector<uint32_t> pipes = syscalls_with(60);
	ASSERT_GE(pipes.size(), 2u);
	ASSERT_EQ(morv_bpf_handle_event_mask(m_h.get(), 7, 60), MORV_SUCCESS);
	EXPECT_FALSE(of_interest(pipes[0]));
	for(size_t i = 1; i < pipes.size(); i++)
	{
		EXPECT_TRUE(of_interest(pipes[i])) << pipes[i];
	}
	ASSERT_EQ(morv_bpf_handle_event_mask(m_h.get(), 6, 61), MORV_SUCCESS);
	EXPECT_TRUE(of_interest(pipes[0]));
	// Clear takes every system call of the event.
	ASSERT_EQ(morv_bpf_handle_event_mask(m_h.get(), 5, 60), MORV_SUCCESS);
	for(uint32_t n : pipes)
	{
		EXPECT_FALSE(of_interest(n)) << n;
	}
}

TEST_F(bpf_controls, an_event_of_no_system_call_changes_nothing_but_rewrites_the_table)
{
	int before = m_kernel.map_at(MORV_BPF_SYSCALL_TABLE).updates;
	bool interest[ZEK_SYSCALL_TABLE_SIZE];
	memcpy(interest, m_h->m_syscalls_of_interest, sizeof(interest));
	// 197 is the library's own meta event: no system call enters or leaves with it.
	for(uint32_t request : {5u, 6u, 7u})
	{
		ASSERT_EQ(morv_bpf_handle_event_mask(m_h.get(), request, 197), MORV_SUCCESS);
	}
	EXPECT_EQ(0, memcmp(interest, m_h->m_syscalls_of_interest, sizeof(interest)));
	EXPECT_EQ(m_kernel.map_at(MORV_BPF_SYSCALL_TABLE).updates,
	          before + 3 * static_cast<int>(ZEK_SYSCALL_TABLE_SIZE));
}

TEST_F(bpf_controls, event_zero_and_bad_requests)
{
	ASSERT_EQ(morv_bpf_handle_event_mask(m_h.get(), 7, 0), MORV_SUCCESS);
	EXPECT_FALSE(m_h->m_syscalls_of_interest[0]);
	EXPECT_TRUE(m_h->m_syscalls_of_interest[1]);
	ASSERT_EQ(morv_bpf_handle_event_mask(m_h.get(), 5, 0), MORV_SUCCESS);
	for(uint32_t n = 0; n < ZEK_SYSCALL_TABLE_SIZE; n++)
	{
		EXPECT_FALSE(m_h->m_syscalls_of_interest[n]);
	}
	EXPECT_EQ(morv_bpf_handle_event_mask(m_h.get(), 4, 2), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, "morv_bpf_handle_event_mask(4) internal error");
}

TEST_F(bpf_controls, simple_mode_keeps_only_the_simple_driver_calls)
{
	ASSERT_EQ(morv_bpf_set_simple_mode(m_h.get()), MORV_SUCCESS);
	for(uint32_t n = 0; n < ZEK_SYSCALL_TABLE_SIZE; n++)
	{
		bool keep = (g_syscall_table[n].flags & ZEK_UF_SIMPLEDRIVER_KEEP) != 0;
		EXPECT_EQ(m_h->m_syscalls_of_interest[n], keep) << n;
	}
}

TEST_F(bpf_controls, statistics_add_the_counters_of_every_cpu)
{
	for(uint32_t c = 0; c < 4; c++)
	{
		std::vector<uint8_t> key(4);
		memcpy(key.data(), &c, 4);
		std::vector<uint8_t> state(96, 0);
		uint64_t counters[5] = {100 + c, 1, 2, 3, 4};
		memcpy(&state[MORV_BPF_LOCAL_N_EVTS], counters, sizeof(counters));
		m_kernel.map_at(MORV_BPF_LOCAL_STATE_MAP).entries[key] = state;
	}
	morv_stats stats{};
	ASSERT_EQ(morv_bpf_get_stats(m_h.get(), &stats), MORV_SUCCESS);
	EXPECT_EQ(stats.n_evts, 406u);
	EXPECT_EQ(stats.n_drops_buffer, 4u);
	EXPECT_EQ(stats.n_drops_probe_state, 8u);
	EXPECT_EQ(stats.n_drops_pf, 12u);
	EXPECT_EQ(stats.n_drops_probe_other, 16u);
	EXPECT_EQ(stats.n_drops, 40u);
	long hits[4] = {};
	ASSERT_EQ(morv_bpf_get_n_tracepoint_hit(m_h.get(), hits), MORV_SUCCESS);
	EXPECT_EQ(hits[3], 103);
	m_kernel.map_at(MORV_BPF_LOCAL_STATE_MAP).entries.clear();
	EXPECT_EQ(morv_bpf_get_stats(m_h.get(), &stats), MORV_FAILURE);
	EXPECT_STREQ(m_h->m_lasterr, "Error looking up local state 0\n");
}

} // namespace
