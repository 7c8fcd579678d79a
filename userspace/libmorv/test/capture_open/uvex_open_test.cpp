// The user-space ring open path against a stand-in ring: failures of each
// step reach the caller's error text and leave nothing claimed.
#include <fcntl.h>
#include <string>
#include <sys/mman.h>

#include <gtest/gtest.h>

#include "capture/morv_capture.h"
#include "capture/morv_driver_hooks.h"
#include "fake_capture_driver.h"
#include "morv_platform_scope.h"

namespace
{

struct ring_stand_in
{
	int alloc_ring_rc = MORV_SUCCESS;
	int32_t ring_fd = -1;
	int begin_rc = MORV_SUCCESS;
	int begins = 0;
};

ring_stand_in s_ring;

class uvex_open : public ::testing::Test
{
protected:
	void SetUp() override
	{
		m_registered = morv_uvex_driver();
		s_ring = ring_stand_in{};
		m_ops.alloc_ring = [](int32_t *fd, char **ring, uint32_t *size, char *error)
		{
			// A real descriptor unless the test names one; the close releases it.
			*fd = s_ring.ring_fd >= 0 ? s_ring.ring_fd : ::open("/dev/null", O_RDONLY);
			*ring = static_cast<char *>(MAP_FAILED);
			*size = 0;
			if(s_ring.alloc_ring_rc != MORV_SUCCESS)
			{
				snprintf(error, MORV_ERROR_BUF_LEN,
				         "uvex_alloc_ring shm_open error: denied\n");
			}
			return s_ring.alloc_ring_rc;
		};
		m_ops.alloc_ring_descriptors =
		    [](int32_t *fd, morv_ring_info **info, morv_uvex_status **status, char *)
		{
			*fd = -1;
			*info = static_cast<morv_ring_info *>(MAP_FAILED);
			*status = static_cast<morv_uvex_status *>(MAP_FAILED);
			return MORV_SUCCESS;
		};
		m_ops.begin_capture = [](morv_t *, char *error)
		{
			s_ring.begins++;
			if(s_ring.begin_rc != MORV_SUCCESS)
			{
				snprintf(error, MORV_ERROR_BUF_LEN,
				         "another uvex capture is already active");
			}
			return s_ring.begin_rc;
		};
		m_ops.end_capture = [](morv_t *) {};
		m_ops.stop_dropping_mode = [](morv_t *) { return MORV_SUCCESS; };
		morv_register_uvex_ops(&m_ops);
	}
	void TearDown() override { morv_register_uvex_ops(m_registered); }
	morv_t *open()
	{
		morv_open_args args{};
		args.mode = MORV_MODE_LIVE;
		args.uvex = true;
		return morv_open(m_error, &m_rc, args);
	}

	fake_capture_driver m_driver;
	const morv_uvex_ops *m_registered = nullptr;
	morv_uvex_ops m_ops{};
	char m_error[MORV_ERROR_BUF_LEN] = "";
	int32_t m_rc = -100;
};

} // namespace

TEST_F(uvex_open, one_device_on_one_cpu)
{
	morv_t *handle = open();
	ASSERT_NE(handle, nullptr) << m_error;
	EXPECT_EQ(morv_get_ndevs(handle), 1u);
	EXPECT_EQ(handle->m_ncpus, 1u);
	EXPECT_TRUE(handle->m_uvex);
	EXPECT_FALSE(handle->m_bpf);
	EXPECT_EQ(s_ring.begins, 1);
	long counts[1];
	EXPECT_EQ(morv_get_n_tracepoint_hit(handle, counts), MORV_NOT_SUPPORTED);
	EXPECT_EQ(morv_enable_dynamic_snaplen(handle), MORV_SUCCESS);
	morv_close(handle);
}

TEST_F(uvex_open, step_failures_reach_the_caller)
{
	s_ring.alloc_ring_rc = MORV_FAILURE;
	EXPECT_EQ(open(), nullptr);
	EXPECT_EQ(m_rc, MORV_FAILURE);
	EXPECT_STREQ(m_error, "uvex_alloc_ring shm_open error: denied\n");

	s_ring = ring_stand_in{};
	s_ring.ring_fd = 1 << 20; // no such descriptor: close-on-exec fails
	EXPECT_EQ(open(), nullptr);
	EXPECT_STREQ(
	    m_error,
	    "Can not set close-on-exec flag for fd for device uvex_buf (Bad file descriptor)");

	s_ring = ring_stand_in{};
	s_ring.begin_rc = MORV_FAILURE;
	EXPECT_EQ(open(), nullptr);
	EXPECT_STREQ(m_error, "another uvex capture is already active");
	EXPECT_EQ(s_ring.begins, 1);
}

// A step that fails with its own code hands that code to the caller.
TEST_F(uvex_open, step_codes_reach_the_caller)
{
	for(int code : {MORV_FAILURE, MORV_NOT_SUPPORTED, MORV_NOTFOUND})
	{
		SCOPED_TRACE(code);
		s_ring = ring_stand_in{};
		s_ring.alloc_ring_rc = code;
		EXPECT_EQ(open(), nullptr);
		EXPECT_EQ(m_rc, code);

		s_ring = ring_stand_in{};
		s_ring.begin_rc = code;
		EXPECT_EQ(open(), nullptr);
		EXPECT_EQ(m_rc, code);
		EXPECT_EQ(s_ring.begins, 1);
	}
}

TEST_F(uvex_open, proc_scan_code_reaches_the_caller)
{
	morv_platform_scope scope;
	scope.set_host_root("/nonexistent/host-root");
	EXPECT_EQ(open(), nullptr);
	EXPECT_EQ(m_rc, MORV_NOTFOUND);
	EXPECT_EQ(s_ring.begins, 0) << "nothing claimed";
}

TEST_F(uvex_open, unavailable_without_a_registered_ring)
{
	morv_register_uvex_ops(nullptr);
	EXPECT_EQ(open(), nullptr);
	EXPECT_STREQ(m_error, "user-space capture ring not available");
}
