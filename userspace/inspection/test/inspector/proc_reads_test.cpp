// Reads of a fake /proc below the host root: at open and at run time, when
// a thread lookup asks the capture library for one process again.
#include "fake_proc.h"
#include "inspector/trovi.h"
#include "morv_platform_scope.h"
#include "morv_temp_tree.h"
#include "threads/trovi_threadinfo.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
constexpr int64_t c_process = 100;
}

// Each run-time read of the process hands its socket descriptor to the
// inspector while the thread table is about to replace the record the
// descriptor went to; the next read of the same process must not write
// into that record.
TEST(inspector_proc_reads, a_process_read_again_at_run_time_after_its_record_was_replaced)
{
	morv_temp_tree tree;
	write_fake_socket_host(tree);
	morv_platform_scope platform;
	platform.set_host_root(tree.root());
	trovi inspector;
	inspector.open_nodriver();
	std::shared_ptr<trovi_threadinfo> opened =
	    inspector.get_thread_ref(c_process, false, true, false);
	ASSERT_NE(opened, nullptr);
	ASSERT_NE(opened->get_fd(3), nullptr) << "the socket read at open";
	EXPECT_EQ(opened->get_fd(3)->m_type, MORV_FD_UNIX);
	opened.reset();
	for(int round = 0; round < 3; ++round)
	{
		inspector.remove_thread(c_process, true);
		ASSERT_EQ(inspector.get_thread_ref(c_process, false, true, false), nullptr)
		    << round;
		std::shared_ptr<trovi_threadinfo> read =
		    inspector.get_thread_ref(c_process, true, true, false);
		ASSERT_NE(read, nullptr) << round;
		EXPECT_EQ(read->m_comm, "worker") << round;
		EXPECT_EQ(read->m_pid, c_process) << round;
	}
	inspector.close();
}
