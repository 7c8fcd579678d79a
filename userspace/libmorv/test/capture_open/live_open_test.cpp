// Opening live captures through the simulated kernel module: the device
// walk, the version gate, the failure texts and what close releases.
#include <string>

#include <gtest/gtest.h>

#include "capture/morv_capture.h"
#include "capture/morv_driver_hooks.h"
#include "capture/morv_driver_requests.h"
#include "fake_capture_driver.h"

namespace
{

morv_open_args live_args()
{
	morv_open_args args{};
	args.mode = MORV_MODE_LIVE;
	return args;
}

class live_open : public ::testing::Test
{
protected:
	morv_t *open(morv_open_args args = live_args())
	{
		m_handle = morv_open(m_error, &m_rc, args);
		return m_handle;
	}
	void TearDown() override
	{
		morv_close(m_handle);
		EXPECT_TRUE(m_driver.m_open_fds.empty()) << "every device closed";
		EXPECT_TRUE(m_driver.m_mappings.empty()) << "every mapping released";
		morv_register_bpf_ops(nullptr);
	}

	fake_capture_driver m_driver;
	morv_t *m_handle = nullptr;
	char m_error[MORV_ERROR_BUF_LEN] = "";
	int32_t m_rc = -100;
};

} // namespace

TEST(capture_open, incorrect_modes_are_refused)
{
	for(morv_mode_t mode : {0u, 5u})
	{
		morv_open_args args{};
		args.mode = mode;
		char error[MORV_ERROR_BUF_LEN] = "";
		int32_t rc = 0;
		EXPECT_EQ(morv_open(error, &rc, args), nullptr);
		EXPECT_EQ(rc, MORV_FAILURE);
		EXPECT_EQ(std::string(error), "incorrect mode " + std::to_string(mode));
	}
	EXPECT_STREQ(morv_getlasterr(nullptr), "null morv handle");
	EXPECT_FALSE(morv_get_bpf_enabled(nullptr));
}

TEST_F(live_open, offline_cpu_has_no_device_and_is_skipped)
{
	m_driver.m_configured_cpus = 4;
	m_driver.m_online_cpus = 3;
	m_driver.m_offline_cpus = {2};
	ASSERT_NE(open(), nullptr) << m_error;
	EXPECT_EQ(m_rc, MORV_SUCCESS);
	EXPECT_EQ(morv_get_ndevs(m_handle), 3u);
	EXPECT_EQ(m_driver.m_opened_paths,
	          (std::vector<std::string>{"/dev/velmorcloud0", "/dev/velmorcloud1",
	                                    "/dev/velmorcloud2", "/dev/velmorcloud3"}));
	std::set<uint32_t> started;
	for(const fake_request &r : m_driver.requests_numbered(1))
	{
		started.insert(r.cpu);
	}
	EXPECT_EQ(started, (std::set<uint32_t>{0, 1, 3})) << "capture started on every device";
	auto dropping_off = m_driver.requests_numbered(2);
	ASSERT_EQ(dropping_off.size(), 1u);
	EXPECT_EQ(dropping_off[0].cpu, 0u);
	EXPECT_EQ(morv_get_driver_api_version(m_handle), morv_version(1, 0, 0));
	const morv_machine_info *machine = morv_get_machine_info(m_handle);
	ASSERT_NE(machine, nullptr);
	EXPECT_EQ(machine->num_cpus, 3u);
	EXPECT_STREQ(machine->hostname, "fakehost");
	EXPECT_GT(static_cast<uint64_t>(machine->memory_size_bytes), 0u);
	EXPECT_FALSE(morv_get_bpf_enabled(m_handle));
	EXPECT_NE(morv_get_proc_table(m_handle), nullptr) << "the host's processes were read";
}

TEST_F(live_open, api_version_gate)
{
	struct
	{
		uint64_t api;
		uint64_t schema;
		const char *error;
	} const cases[] = {
	    {morv_version(1, 2, 0), morv_version(1, 0, 0), nullptr},
	    {morv_version(1, 0, 7), morv_version(1, 3, 1), nullptr},
	    {morv_version(2, 0, 0), morv_version(1, 0, 0),
	     "Driver supports API version 2.0.0, but running version needs 1.0.0"},
	    {morv_version(0, 9, 9), morv_version(1, 0, 0),
	     "Driver supports API version 0.9.9, but running version needs 1.0.0"},
	    {morv_version(1, 0, 0), morv_version(0, 9, 0),
	     "Driver supports schema version 0.9.0, but running version needs 1.0.0"},
	};
	m_driver.m_configured_cpus = m_driver.m_online_cpus = 1;
	for(const auto &c : cases)
	{
		m_driver.m_api_versions[0] = c.api;
		m_driver.m_schema_versions[0] = c.schema;
		morv_t *handle = open();
		if(c.error == nullptr)
		{
			EXPECT_NE(handle, nullptr) << m_error;
		}
		else
		{
			EXPECT_EQ(handle, nullptr);
			EXPECT_EQ(m_rc, MORV_FAILURE);
			EXPECT_STREQ(m_error, c.error);
			EXPECT_TRUE(m_driver.m_open_fds.empty())
			    << "a failed open releases its devices";
		}
		morv_close(m_handle);
		m_handle = nullptr;
	}
	EXPECT_TRUE(morv_is_api_compatible(morv_version(1, 1, 0), morv_version(1, 0, 5)));
	EXPECT_FALSE(morv_is_api_compatible(morv_version(1, 0, 4), morv_version(1, 0, 5)));
	EXPECT_FALSE(morv_is_api_compatible(morv_version(1, 0, 5), morv_version(1, 1, 0)));
}

TEST_F(live_open, devices_must_agree_on_versions)
{
	m_driver.m_configured_cpus = m_driver.m_online_cpus = 2;
	m_driver.m_api_versions[1] = morv_version(1, 1, 0);
	EXPECT_EQ(open(), nullptr);
	EXPECT_STREQ(m_error, "API version mismatch: device /dev/velmorcloud1 reports API version "
	                      "1.1.0, expected 1.0.0");
	m_driver.m_api_versions.clear();
	m_driver.m_schema_versions[1] = morv_version(1, 0, 1);
	EXPECT_EQ(open(), nullptr);
	EXPECT_STREQ(m_error, "Schema version mismatch: device /dev/velmorcloud1 reports schema "
	                      "version 1.0.1, expected 1.0.0");
}

TEST_F(live_open, device_open_failures)
{
	struct
	{
		int err;
		unsigned long failing_request;
		const char *error;
		size_t failing_mmap_length;
	} const cases[] = {
	    {EBUSY, 0,
	     "Too many consumers attached to device /dev/velmorcloud0. Current value for "
	     "/sys/module/velmorcloud_probe/parameters/max_consumers is '5'.",
	     0},
	    {EACCES, 0,
	     "error opening device /dev/velmorcloud0. Make sure you have root credentials and that "
	     "the "
	     "velmorcloud-probe module is loaded.",
	     0},
	    {0, ZEK_IOCTL_GET_API_VERSION,
	     "Kernel module does not support ZEK_IOCTL_GET_API_VERSION", 0},
	    {0, ZEK_IOCTL_GET_SCHEMA_VERSION,
	     "Kernel module does not support ZEK_IOCTL_GET_SCHEMA_VERSION", 0},
	    {0, ZEK_IOCTL_ENABLE_CAPTURE, "morv_start_capture failed for device 0", 0},
	    {0, 0, "error mapping the ring buffer for device /dev/velmorcloud0",
	     MORV_RING_MAPPING_SIZE},
	    {0, 0, "error mapping the ring buffer info for device /dev/velmorcloud0",
	     MORV_RING_INFO_SIZE},
	};
	m_driver.m_configured_cpus = m_driver.m_online_cpus = 2;
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.error);
		m_driver.m_open_errno = c.err;
		m_driver.m_failing_mmap_length = c.failing_mmap_length;
		m_driver.m_request_errno.clear();
		if(c.failing_request != 0)
		{
			m_driver.m_request_errno[c.failing_request] = EINVAL;
		}
		EXPECT_EQ(open(), nullptr);
		EXPECT_EQ(m_rc, MORV_FAILURE);
		EXPECT_STREQ(m_error, c.error);
		EXPECT_TRUE(m_driver.m_open_fds.empty());
		EXPECT_TRUE(m_driver.m_mappings.empty());
	}
}

TEST_F(live_open, no_device_at_all_is_an_error)
{
	m_driver.m_configured_cpus = m_driver.m_online_cpus = 2;
	m_driver.m_offline_cpus = {0, 1};
	EXPECT_EQ(open(), nullptr);
	EXPECT_STREQ(m_error, "no capture device found under /dev");
}

TEST_F(live_open, suppressed_names_are_copied_once_each)
{
	m_driver.m_configured_cpus = m_driver.m_online_cpus = 1;
	const char *names[] = {"a", "a", "b", nullptr};
	morv_open_args args = live_args();
	args.suppressed_comms = names;
	ASSERT_NE(open(args), nullptr) << m_error;
	EXPECT_EQ(m_handle->m_num_suppressed_comms, 2u);
	for(int i = 0; i < 30; i++)
	{
		ASSERT_EQ(morv_suppress_events_comm(m_handle, ("comm" + std::to_string(i)).c_str()),
		          MORV_SUCCESS);
	}
	EXPECT_EQ(m_handle->m_num_suppressed_comms, 32u);
	EXPECT_EQ(morv_suppress_events_comm(m_handle, "one_more"), MORV_FAILURE);
	EXPECT_EQ(morv_suppress_events_comm(m_handle, "comm7"), MORV_SUCCESS) << "already listed";
	EXPECT_EQ(m_handle->m_num_suppressed_comms, 32u);
	EXPECT_EQ(m_handle->m_scan.m_suppressed_comms_count, 32u)
	    << "the /proc readers see the same list";
}

TEST_F(live_open, syscalls_not_of_interest_are_unset_in_the_driver)
{
	m_driver.m_configured_cpus = m_driver.m_online_cpus = 1;
	bool interest[ZEK_SYSCALL_MAX];
	std::fill(std::begin(interest), std::end(interest), true);
	interest[g_syscall_code_routing_table[0]] = false; // read
	interest[g_syscall_code_routing_table[2]] = false; // open: never dropped
	morv_open_args args = live_args();
	args.syscalls_of_interest = interest;
	ASSERT_NE(open(args), nullptr) << m_error;
	EXPECT_FALSE(m_handle->m_syscalls_of_interest[0]);
	EXPECT_TRUE(m_handle->m_syscalls_of_interest[2]);
	std::vector<unsigned long> unset;
	for(const fake_request &r : m_driver.requests_numbered(7))
	{
		unset.push_back(r.arg);
	}
	EXPECT_EQ(unset, (std::vector<unsigned long>{6, 7}));

	morv_close(m_handle);
	m_driver.m_requests.clear();
	ASSERT_NE(open(), nullptr) << m_error;
	EXPECT_TRUE(m_driver.requests_numbered(7).empty()) << "all of interest: nothing unset";
}

TEST_F(live_open, ebpf_probe_path_selection)
{
	static std::string s_loaded;
	morv_bpf_ops ops{};
	ops.load = [](morv_t *handle, const char *path)
	{
		s_loaded = path;
		snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN, "probe refused");
		return MORV_FAILURE;
	};
	static int s_closes;
	s_closes = 0;
	ops.close = [](morv_t *) { s_closes++; };
	morv_register_bpf_ops(&ops);
	morv_open_args args = live_args();
	args.bpf_probe = "";
	EXPECT_EQ(open(args), nullptr);
	EXPECT_STREQ(m_error, "HOME environment not set");

	m_driver.m_home = "/root";
	EXPECT_EQ(open(args), nullptr);
	EXPECT_EQ(s_loaded, "/root/.velmor/velmorcloud-probe-bpf.o");
	EXPECT_STREQ(m_error, "probe refused");
	EXPECT_EQ(s_closes, 1) << "the probe releases what it loaded";

	args.bpf_probe = nullptr;
	m_driver.m_bpf_probe_env = "/opt/probe.o";
	EXPECT_EQ(open(args), nullptr);
	EXPECT_EQ(s_loaded, "/opt/probe.o") << "the environment selects the probe";
	EXPECT_TRUE(m_driver.m_opened_paths.empty()) << "no kernel device touched";
}

// The probe loader's own code reaches the caller of the open.
TEST_F(live_open, probe_load_code_reaches_the_caller)
{
	static int s_code;
	morv_bpf_ops ops{};
	ops.load = [](morv_t *handle, const char *)
	{
		snprintf(handle->m_lasterr, MORV_ERROR_BUF_LEN, "probe refused");
		return s_code;
	};
	ops.close = [](morv_t *) {};
	morv_register_bpf_ops(&ops);
	morv_open_args args = live_args();
	args.bpf_probe = "/opt/probe.o";
	for(int code : {MORV_FAILURE, MORV_NOT_SUPPORTED, MORV_VERSION_MISMATCH})
	{
		SCOPED_TRACE(code);
		s_code = code;
		EXPECT_EQ(open(args), nullptr);
		EXPECT_EQ(m_rc, code);
		EXPECT_STREQ(m_error, "probe refused");
	}
}
