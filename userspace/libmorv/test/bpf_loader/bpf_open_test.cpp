#include <string>

#include <gtest/gtest.h>

#include "bpf_fixture.h"
#include "capture/morv_capture.h"
#include "rings/morv_next.h"

namespace
{

// The whole live open through the probe, on the fake kernel: every online
// CPU gets a ring, capture is on, close releases it all.
TEST(bpf_open, a_live_open_through_the_probe_runs_and_closes)
{
	probe_test::fake_kernel kernel;
	probe_test::probe_file file;
	const long configured = 6;
	kernel.m_cpus = configured;
	for(long c = 1; c < configured; c++)
	{
		kernel.set_online(static_cast<uint32_t>(c), true);
	}
	kernel.add_tracepoint("sched/sched_process_fork", 312);
	probe_test::standard_probe().write(file.m_path);

	morv_open_args args{};
	args.mode = MORV_MODE_LIVE;
	args.bpf_probe = file.m_path.c_str();
	char error[MORV_ERROR_BUF_LEN] = {};
	int32_t rc = MORV_FAILURE;
	morv_t *h = morv_open(error, &rc, args);
	ASSERT_NE(h, nullptr) << "rc " << rc << ": " << error;
	EXPECT_TRUE(morv_get_bpf_enabled(h));
	EXPECT_EQ(morv_get_ndevs(h), static_cast<uint32_t>(configured));
	EXPECT_EQ(kernel.value(MORV_BPF_SETTINGS_MAP, 0)[24], 1) << "capture enabled by the open";
	zek_evt_hdr *ev;
	uint16_t cpu;
	EXPECT_EQ(morv_next(h, &ev, &cpu), MORV_TIMEOUT);
	std::vector<int> maps = kernel.m_map_order;
	morv_close(h);
	for(int fd : maps)
	{
		EXPECT_TRUE(kernel.m_closed.count(fd)) << fd;
	}
}

TEST(bpf_open, an_offline_cpu_leaves_one_device_less)
{
	probe_test::fake_kernel kernel;
	probe_test::probe_file file;
	kernel.m_cpus = 8;
	kernel.m_online = 7;
	for(uint32_t c = 1; c < 8; c++)
	{
		kernel.set_online(c, c != 5);
	}
	kernel.add_tracepoint("sched/sched_process_fork", 312);
	probe_test::standard_probe().write(file.m_path);
	morv_open_args args{};
	args.mode = MORV_MODE_LIVE;
	args.bpf_probe = file.m_path.c_str();
	char error[MORV_ERROR_BUF_LEN] = {};
	int32_t rc = MORV_FAILURE;
	morv_t *h = morv_open(error, &rc, args);
	ASSERT_NE(h, nullptr) << error;
	EXPECT_EQ(morv_get_ndevs(h), 7u);
	EXPECT_EQ(kernel.m_output_events.size(), 7u);
	EXPECT_EQ(kernel.map_at(MORV_BPF_PERF_MAP).max_entries, 8u);
	morv_close(h);
}

TEST(bpf_open, a_failed_load_is_the_open_error)
{
	probe_test::fake_kernel kernel;
	probe_test::probe_file file;
	probe_test::builder b = probe_test::standard_probe();
	b.m_api = false;
	b.write(file.m_path);
	morv_open_args args{};
	args.mode = MORV_MODE_LIVE;
	args.bpf_probe = file.m_path.c_str();
	char error[MORV_ERROR_BUF_LEN] = {};
	int32_t rc = MORV_SUCCESS;
	EXPECT_EQ(morv_open(error, &rc, args), nullptr);
	EXPECT_EQ(rc, MORV_FAILURE);
	EXPECT_STREQ(error, "missing api_version section");
}

} // namespace
