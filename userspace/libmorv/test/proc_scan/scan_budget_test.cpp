#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/morv_codes.h"
#include "fake_proc.h"
#include "morv_platform_scope.h"
#include "proc/morv_proc_scan.h"
#include "proc/morv_proc_table.h"

namespace
{
// A clock that advances a fixed step at every reading.
uint64_t s_now_ms;
uint64_t s_step_ms;
std::vector<std::string> s_lines;

bool stepping_clock(uint64_t *now_ms)
{
	s_now_ms += s_step_ms;
	*now_ms = s_now_ms;
	return true;
}

void record_line(const char *line)
{
	s_lines.emplace_back(line);
}

class scan_budget : public ::testing::Test
{
protected:
	void SetUp() override
	{
		s_now_ms = 1000;
		s_step_ms = 5;
		s_lines.clear();
		morv_scan_state_init(&m_state, m_lasterr);
		m_platform.change([](morv_platform &p) { p.monotonic_ms = stepping_clock; });
		m_state.m_debug_log_fn = record_line;
		m_procdir = m_tree.mkdir("proc");
		m_tree.write("proc/filesystems", "nodev\tcgroup2\n");
		for(uint64_t pid : {100, 200, 300})
		{
			fake_thread t;
			t.tid = t.pid = pid;
			write_fake_process(m_tree, "proc", t);
		}
	}
	void TearDown() override { morv_scan_state_free(&m_state); }
	int scan() { return morv_proc_scan_proc_dir(&m_state, m_procdir.c_str(), m_error); }

	char m_lasterr[MORV_LASTERR_LEN];
	char m_error[MORV_LASTERR_LEN] = "";
	morv_scan_state m_state;
	morv_platform_scope m_platform;
	morv_temp_tree m_tree;
	std::string m_procdir;
};

TEST_F(scan_budget, the_walk_stops_at_the_budget_and_succeeds)
{
	m_state.m_proc_scan_timeout_ms = 1;
	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	EXPECT_EQ(1u, HASH_COUNT(m_state.m_proctable));
	ASSERT_EQ(1u, s_lines.size());
	morv_threadinfo *read = m_state.m_proctable;
	EXPECT_EQ("morv_proc_scan TIMEOUT (1 ms): 1 proc in 5 ms, avg=5/min=5/max=5, last pid " +
	              std::to_string(read->tid) + ", num_fds 0",
	          s_lines[0]);
}

TEST_F(scan_budget, progress_and_done_lines_report_counts_and_times)
{
	m_state.m_proc_scan_log_interval_ms = 10;
	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	EXPECT_EQ(3u, HASH_COUNT(m_state.m_proctable));
	// Readings: start 1005, entries at 1010, 1015, 1020, done at 1025.
	ASSERT_EQ(2u, s_lines.size());
	EXPECT_EQ(0u,
	          s_lines[0].find("morv_proc_scan: 2 proc in 10 ms, avg=5/min=5/max=5, last pid "));
	EXPECT_EQ(0u,
	          s_lines[1].find("morv_proc_scan DONE: 3 proc in 20 ms, avg=6/min=5/max=5, last "
	                          "pid "));
	EXPECT_NE(std::string::npos, s_lines[1].find(", num_fds 0"));
}

bool backwards_clock(uint64_t *now_ms)
{
	// Fails on every other reading and otherwise runs backwards.
	static int calls;
	if(++calls % 2 == 0)
	{
		return false;
	}
	s_now_ms -= 1;
	*now_ms = s_now_ms;
	return true;
}

TEST_F(scan_budget, a_failing_or_backward_clock_keeps_the_last_good_reading)
{
	m_platform.change([](morv_platform &p) { p.monotonic_ms = backwards_clock; });
	m_state.m_proc_scan_timeout_ms = 1;
	m_state.m_proc_scan_log_interval_ms = 1;
	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	EXPECT_EQ(3u, HASH_COUNT(m_state.m_proctable));
	ASSERT_EQ(1u, s_lines.size());
	EXPECT_EQ(0u, s_lines[0].find("morv_proc_scan DONE: 3 proc in 0 ms, avg=0/min=0/max=0"));
}

TEST_F(scan_budget, without_a_debug_function_nothing_is_logged)
{
	m_state.m_debug_log_fn = nullptr;
	m_state.m_proc_scan_log_interval_ms = 1;
	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	EXPECT_TRUE(s_lines.empty());
}

struct seen
{
	std::vector<int64_t> processes;
	std::vector<int64_t> fds;
};

void collect(void *context, morv_t *, int64_t tid, morv_threadinfo *tinfo, morv_fdinfo *fdi)
{
	auto *s = static_cast<seen *>(context);
	if(fdi == nullptr)
	{
		EXPECT_EQ(static_cast<uint64_t>(tid), tinfo->tid);
		s->processes.push_back(tid);
	}
	else
	{
		s->fds.push_back(fdi->fd);
	}
}

TEST_F(scan_budget, a_process_callback_receives_processes_and_descriptors)
{
	m_tree.symlink("proc/200/fd/4", m_tree.write("data/f", "x"));
	seen s;
	m_state.m_proc_callback = collect;
	m_state.m_proc_callback_context = &s;
	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	EXPECT_EQ(nullptr, m_state.m_proctable);
	EXPECT_EQ(3u, s.processes.size());
	EXPECT_EQ(std::vector<int64_t>{4}, s.fds);
}

TEST_F(scan_budget, refresh_and_free_empty_the_table)
{
	ASSERT_EQ(MORV_SUCCESS, scan()) << m_error;
	morv_threadinfo *t = morv_proc_find(&m_state, 200);
	ASSERT_NE(nullptr, t);
	morv_proc_delete(&m_state, t);
	EXPECT_EQ(nullptr, morv_proc_find(&m_state, 200));
	EXPECT_EQ(2u, HASH_COUNT(m_state.m_proctable));
	morv_proc_free_table(&m_state);
	EXPECT_EQ(nullptr, m_state.m_proctable);
}
} // namespace
