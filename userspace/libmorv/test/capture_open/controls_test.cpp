// Driver control requests: what reaches the kernel module, the failure
// texts, the refusal on handles without a driver, the thread list and the
// statistics summed over the devices.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "capture/morv_capture.h"
#include "capture/morv_driver_requests.h"
#include "capture/morv_handle_state.h"
#include "fake_capture_driver.h"
#include "proc/morv_proclist.h"

namespace
{

// Sends driver controls through a live handle on a simulated driver with two CPUs and checks the
// request that arrives, the return code and the error text. SetUp opens the handle and then
// empties the request log, so a test counts only what it sent itself. Failures are made by putting
// an errno under a request number in m_request_errno. k_controls holds the calls that share one
// pattern, and a second table puts such calls to a handle without a driver, where no request may
// be sent.
class controls : public ::testing::Test
{
protected:
	void SetUp() override
	{
		// Two CPUs give two devices; the request counts and the statistics sums below depend on
		// it.
		m_driver.m_configured_cpus = m_driver.m_online_cpus = 2;
		morv_open_args args{};
		args.mode = MORV_MODE_LIVE;
		char error[MORV_ERROR_BUF_LEN];
		int32_t rc;
		m_handle = morv_open(error, &rc, args);
		ASSERT_NE(m_handle, nullptr) << error;
		m_driver.m_requests.clear();
	}
	void TearDown() override { morv_close(m_handle); }

	fake_capture_driver m_driver;
	morv_t *m_handle = nullptr;
};

struct control_case
{
	const char *name;
	std::function<int32_t(morv_t *)> call;
	unsigned long request; // n of 0x7300 + n
	// The whole ioctl argument. The port range packs both ports into it, the end above the start:
	// 9000 * 65536 + 8000 = 589832000.
	unsigned long arg;
	// The dropping-mode texts show the full request, 0x7300 + 3 = 29443 and 0x7300 + 2 = 29442,
	// and end in the system's text for EINVAL, the errno the test injects.
	const char *failure; // text when the driver refuses
};

const control_case k_controls[] = {
    {"snaplen", [](morv_t *h) { return morv_set_snaplen(h, 256); }, 4, 256,
     "morv_set_snaplen failed"},
    {"clear mask", [](morv_t *h) { return morv_clear_eventmask(h); }, 5, 0,
     "morv_handle_eventmask(5) failed for event type 0"},
    {"set mask", [](morv_t *h) { return morv_set_eventmask(h, 30); }, 6, 30,
     "morv_handle_eventmask(6) failed for event type 30"},
    {"unset mask", [](morv_t *h) { return morv_unset_eventmask(h, 31); }, 7, 31,
     "morv_handle_eventmask(7) failed for event type 31"},
    {"dynamic snaplen off", [](morv_t *h) { return morv_disable_dynamic_snaplen(h); }, 8, 0,
     "morv_disable_dynamic_snaplen failed"},
    {"dynamic snaplen on", [](morv_t *h) { return morv_enable_dynamic_snaplen(h); }, 9, 0,
     "morv_enable_dynamic_snaplen failed"},
    {"tracers", [](morv_t *h) { return morv_enable_tracers_capture(h); }, 17, 0,
     "morv_enable_tracers_capture failed"},
    {"simple mode", [](morv_t *h) { return morv_enable_simpledriver_mode(h); }, 18, 0,
     "morv_enable_simpledriver_mode failed"},
    {"page faults", [](morv_t *h) { return morv_enable_page_faults(h); }, 19, 0,
     "morv_enable_page_faults failed"},
    {"port range", [](morv_t *h) { return morv_set_fullcapture_port_range(h, 8000, 9000); }, 22,
     (9000ul << 16) + 8000, "morv_set_fullcapture_port_range failed"},
    {"statsd", [](morv_t *h) { return morv_set_statsd_port(h, 8125); }, 23, 8125,
     "morv_set_statsd_port: ioctl failed"},
    {"dropping on", [](morv_t *h) { return morv_start_dropping_mode(h, 4); }, 3, 4,
     "morv_set_dropping_mode, request 29443 for sampling ratio 4: Invalid argument"},
    {"dropping off", [](morv_t *h) { return morv_stop_dropping_mode(h); }, 2, 0,
     "morv_set_dropping_mode, request 29442 for sampling ratio 0: Invalid argument"},
};

} // namespace

TEST_F(controls, requests_reach_the_first_device)
{
	for(const control_case &c : k_controls)
	{
		m_driver.m_requests.clear();
		// Drops the failure that the previous entry left behind, so each entry first runs against
		// a driver that accepts its request.
		m_driver.m_request_errno.clear();
		EXPECT_EQ(c.call(m_handle), MORV_SUCCESS)
		    << c.name << ": " << morv_getlasterr(m_handle);
		auto sent = m_driver.requests_numbered(c.request);
		// ASSERT and not EXPECT, since sent[0] is read next and must exist. One request is
		// expected although there are two devices: these settings go through device 0 alone.
		ASSERT_EQ(sent.size(), 1u) << c.name;
		EXPECT_EQ(sent[0].cpu, 0u) << c.name;
		EXPECT_EQ(sent[0].arg, c.arg) << c.name;

		m_driver.m_request_errno[morv_driver_request(c.request)] = EINVAL;
		EXPECT_EQ(c.call(m_handle), MORV_FAILURE) << c.name;
		EXPECT_STREQ(morv_getlasterr(m_handle), c.failure) << c.name;
	}
}

TEST_F(controls, start_and_stop_go_to_every_device)
{
	EXPECT_EQ(morv_stop_capture(m_handle), MORV_SUCCESS);
	EXPECT_EQ(morv_start_capture(m_handle), MORV_SUCCESS);
	EXPECT_EQ(m_driver.requests_numbered(0).size(), 2u);
	EXPECT_EQ(m_driver.requests_numbered(1).size(), 2u);
	m_driver.m_request_errno[ZEK_IOCTL_DISABLE_CAPTURE] = EIO;
	EXPECT_EQ(morv_stop_capture(m_handle), MORV_FAILURE);
	// The errno is set for the request and not for one device, so the first device asked, device
	// 0, is the one named.
	EXPECT_STREQ(morv_getlasterr(m_handle), "morv_stop_capture failed for device 0");
}

TEST_F(controls, internal_eventmask_request_is_refused)
{
	// Request 8 exists, as dynamic snaplen off in k_controls, but it is no mask request like 5, 6
	// and 7; it has to be refused before it reaches the driver and changes another setting.
	EXPECT_EQ(morv_handle_eventmask(m_handle, 8, 2), MORV_FAILURE);
	EXPECT_STREQ(morv_getlasterr(m_handle), "morv_handle_eventmask(8) internal error");
	EXPECT_TRUE(m_driver.m_requests.empty());
	EXPECT_EQ(morv_handle_eventmask(nullptr, 5, 0), MORV_FAILURE);
}

TEST_F(controls, tracepoint_hits)
{
	long counts[2] = {0, 0};
	EXPECT_EQ(morv_get_n_tracepoint_hit(m_handle, counts), MORV_SUCCESS);
	// ENOTTY is how a driver says it does not know a request, and it gets a text of its own; EPERM
	// below is printed in the system's words.
	m_driver.m_request_errno[ZEK_IOCTL_GET_N_TRACEPOINT_HIT] = ENOTTY;
	EXPECT_EQ(morv_get_n_tracepoint_hit(m_handle, counts), MORV_FAILURE);
	EXPECT_STREQ(morv_getlasterr(m_handle),
	             "morv_get_n_tracepoint_hit failed, ioctl not supported");
	m_driver.m_request_errno[ZEK_IOCTL_GET_N_TRACEPOINT_HIT] = EPERM;
	EXPECT_EQ(morv_get_n_tracepoint_hit(m_handle, counts), MORV_FAILURE);
	EXPECT_STREQ(morv_getlasterr(m_handle),
	             "morv_get_n_tracepoint_hit failed (Operation not permitted)");
}

TEST_F(controls, thread_list_grows_in_one_retry)
{
	m_driver.m_threads_needed = 300;
	morv_proclist_info *list = morv_get_threadlist(m_handle);
	ASSERT_NE(list, nullptr) << morv_getlasterr(m_handle);
	// The first buffer has room for 7 entries; the driver needs 300, and the retry asks for 300 +
	// 256 = 556. The spare room lets some new threads appear between the calls without forcing a
	// third.
	EXPECT_EQ(m_driver.m_proclist_capacities, (std::vector<uint64_t>{7, 556}));
	EXPECT_EQ(list->n_entries, 300u);
	EXPECT_EQ(list->entries[299].pid, 300u);
	m_driver.m_request_errno[ZEK_IOCTL_GET_PROCLIST] = EIO;
	EXPECT_EQ(morv_get_threadlist(m_handle), nullptr);
	EXPECT_STREQ(morv_getlasterr(m_handle), "Error calling ZEK_IOCTL_GET_PROCLIST");
}

TEST_F(controls, stats_sum_the_devices)
{
	*m_driver.ring_info(0) = {0, 0, 100, 3, 2, 7, 0};
	*m_driver.ring_info(1) = {0, 0, 50, 1, 0, 1, 0};
	m_handle->m_num_suppressed_evts = 9;
	morv_stats stats;
	// Sets every bit of the struct, so a counter that morv_get_stats() left unset would fail the
	// checks for 0 below.
	memset(&stats, 0xFF, sizeof(stats));
	ASSERT_EQ(morv_get_stats(m_handle, &stats), MORV_SUCCESS);
	// Summed over both rings: 100 + 50 = 150 events, 3 + 1 = 4 for n_drops_buffer, 2 + 0 = 2 for
	// n_drops_pf, 7 + 1 = 8 preemptions. n_drops adds the two kinds of drop, 4 + 2 = 6, while
	// n_suppressed comes from the handle's own counter.
	EXPECT_EQ(stats.n_evts, 150u);
	EXPECT_EQ(stats.n_drops_buffer, 4u);
	EXPECT_EQ(stats.n_drops_pf, 2u);
	EXPECT_EQ(stats.n_drops, 6u);
	EXPECT_EQ(stats.n_preemptions, 8u);
	EXPECT_EQ(stats.n_drops_probe_state, 0u);
	EXPECT_EQ(stats.n_drops_probe_other, 0u);
	EXPECT_EQ(stats.n_suppressed, 9u);
	EXPECT_EQ(stats.n_tids_suppressed, 0u);
}

TEST(controls_without_driver, every_control_names_the_mode)
{
	fake_capture_driver driver;
	morv_open_args args{};
	args.mode = MORV_MODE_NODRIVER;
	char error[MORV_ERROR_BUF_LEN];
	int32_t rc;
	morv_t *handle = morv_open(error, &rc, args);
	ASSERT_NE(handle, nullptr) << error;
	EXPECT_EQ(handle->m_scan.m_fd_lookup_limit, 20u);
	struct
	{
		std::function<int32_t(morv_t *)> call;
		const char *error;
	} const cases[] = {
	    {[](morv_t *h) { return morv_start_capture(h); }, "cannot start offline live captures"},
	    {[](morv_t *h) { return morv_stop_capture(h); }, "cannot stop offline live captures"},
	    {[](morv_t *h) { return morv_start_dropping_mode(h, 2); },
	     "morv_set_dropping_mode: dropping not supported in replay mode"},
	    {[](morv_t *h) { return morv_stop_dropping_mode(h); },
	     "morv_set_dropping_mode: dropping not supported in replay mode"},
	    {[](morv_t *h) { return morv_set_snaplen(h, 1); },
	     "setting snaplen not supported on this morv mode"},
	    {[](morv_t *h) { return morv_set_eventmask(h, 2); },
	     "manipulating eventmasks not supported on this morv mode"},
	    {[](morv_t *h) { return morv_disable_dynamic_snaplen(h); },
	     "setting snaplen not supported on this morv mode"},
	    {[](morv_t *h) { return morv_enable_dynamic_snaplen(h); },
	     "setting snaplen not supported on this morv mode"},
	    {[](morv_t *h) { return morv_enable_tracers_capture(h); },
	     "morv_enable_tracers_capture not supported on this morv mode"},
	    {[](morv_t *h) { return morv_enable_simpledriver_mode(h); },
	     "setting simpledriver mode not supported on this morv mode"},
	    {[](morv_t *h) { return morv_enable_page_faults(h); },
	     "morv_enable_page_faults not supported on this morv mode"},
	    {[](morv_t *h)
	     {
		     long counts[1];
		     return morv_get_n_tracepoint_hit(h, counts);
	     },
	     "getting n_tracepoint_hit not supported on this morv mode"},
	    {[](morv_t *h) { return morv_set_fullcapture_port_range(h, 1, 2); },
	     "morv_set_fullcapture_port_range not supported on this morv mode"},
	    {[](morv_t *h) { return morv_set_statsd_port(h, 1); },
	     "morv_set_statsd_port not supported on this morv mode"},
	    {[](morv_t *h)
	     { return morv_get_threadlist(h) == nullptr ? MORV_FAILURE : MORV_SUCCESS; },
	     "morv_get_threadlist not supported on this morv mode"},
	    {[](morv_t *h) { return static_cast<int32_t>(morv_get_readfile_offset(h)); },
	     "morv_get_readfile_offset only works on captures"},
	    {[](morv_t *h) { return morv_restart_capture(h); },
	     "capture restart supported only in capture mode"},
	};
	for(const auto &c : cases)
	{
		// Compared with success and not with MORV_FAILURE, because the calls fail in different
		// ways: the file offset, for one, is -1. The call must come before morv_getlasterr(),
		// which tells of the latest failure.
		EXPECT_NE(c.call(handle), MORV_SUCCESS) << c.error;
		EXPECT_STREQ(morv_getlasterr(handle), c.error);
	}
	EXPECT_TRUE(driver.m_requests.empty());
	morv_close(handle);
}

TEST_F(controls, thread_list_capacity_is_bounded)
{
	// 127999 is the largest capacity accepted and 128000 the first one refused, so the limit is
	// checked from both sides without asking the driver for a list.
	EXPECT_TRUE(morv_alloc_proclist_info(m_handle, 127999));
	EXPECT_EQ(m_handle->m_scan.m_threadlist->max_entries, 127999u);
	EXPECT_FALSE(morv_alloc_proclist_info(m_handle, 128000));
	EXPECT_STREQ(morv_getlasterr(m_handle), "driver process list too big");
}
