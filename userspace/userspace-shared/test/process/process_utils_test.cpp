#include "logger/trovi_logger.h"
#include "process/nsenter.h"
#include "process/path_utils.h"
#include "process/proc_usage.h"
#include "process/subprocess_heartbeat.h"
#include "process/threshold_filter.h"
#include "string_utils/string_utils.h"
#include "trovi_exception.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::pair<std::string, int>> s_logged;

void capture(std::string &&text, trovi_logger::severity sev)
{
	s_logged.emplace_back(std::move(text), sev);
}

size_t open_fd_count()
{
	size_t count = 0;
	DIR *dir = opendir("/proc/self/fd");
	while(readdir(dir) != nullptr)
	{
		++count;
	}
	closedir(dir);
	return count;
}
} // namespace

TEST(path_utils, append_to_path)
{
	struct case_t
	{
		const char *base;
		const char *path;
		const char *joined;
	};
	const case_t cases[] = {
	    {"", "etc/y", ""},
	    {"", "", ""},
	    {"/opt/x", "", "/opt/x"},
	    {"/opt/x", "/etc/y", "/etc/y"},
	    {"/opt/x", "etc/y", "/opt/x/etc/y"},
	    {"/opt/x/", "etc/y", "/opt/x/etc/y"},
	    {"/opt/x", "etc/dir/", "/opt/x/etc/dir/"},
	};
	for(const case_t &c : cases)
	{
		EXPECT_EQ(path_utils::append_to_path(c.base, c.path), c.joined)
		    << c.base << " + " << c.path;
	}
}

TEST(subprocess_heartbeat, line_format)
{
	EXPECT_EQ(format_subprocess_heartbeat(42, 512, 77900000000ULL), "HB,42,512,77\n");
	testing::internal::CaptureStderr();
	send_subprocess_heartbeat();
	const std::string line = testing::internal::GetCapturedStderr();
	EXPECT_EQ(line.compare(0, 3 + std::to_string(getpid()).size() + 1,
	                       "HB," + std::to_string(getpid()) + ","),
	          0)
	    << line;
	EXPECT_EQ(line.back(), '\n');
}

TEST(proc_usage, first_call_has_no_cpu_figure)
{
	long memory = 0;
	int cpu = 0;
	std::string error;
	ASSERT_TRUE(get_proc_mem_and_cpu(memory, cpu, &error));
	EXPECT_EQ(cpu, -1);
	EXPECT_GT(memory, 0);
	// Burn some CPU so the next figure covers a real interval.
	volatile unsigned long sink = 0;
	for(unsigned long i = 0; i < 20000000; ++i)
	{
		sink = sink + i;
	}
	ASSERT_TRUE(get_proc_mem_and_cpu(memory, cpu, nullptr));
	EXPECT_GE(cpu, 0);
	EXPECT_LE(cpu, 10000);
}

TEST(threshold_filter, warning_texts)
{
	s_logged.clear();
	g_logger.add_callback_log(capture);
	g_logger.disable_timestamps();
	threshold_filter<long>{"x", 100, 3, 5}.log(120);
	threshold_filter<double>{"load", 1.5, 1, 2}.log(2.25);
	g_logger.remove_callback_log();
	ASSERT_EQ(s_logged.size(), 2u);
	EXPECT_EQ(s_logged[0].first, "x above threshold curr=120/100 3:5");
	EXPECT_EQ(s_logged[0].second, trovi_logger::SEV_WARNING);
	EXPECT_EQ(s_logged[1].first, "load above threshold curr=2.25/1.50 1:2");
}

TEST(nsenter, missing_pid_throws_with_errno)
{
	try
	{
		nsenter enter(999999999, "net");
		FAIL() << "no exception";
	}
	catch(const trovi_exception &ex)
	{
		EXPECT_STREQ(ex.what(), "Cannot open namespace fd for pid=999999999: errno=2");
	}
}

TEST(nsenter, home_namespace_opened_once)
{
	const size_t before = open_fd_count();
	try
	{
		{
			nsenter first(getpid(), "uts");
		}
		const size_t after_first = open_fd_count();
		{
			nsenter second(getpid(), "uts");
		}
		EXPECT_EQ(after_first, before + 1);
		EXPECT_EQ(open_fd_count(), after_first);
	}
	catch(const trovi_exception &ex)
	{
		GTEST_SKIP() << "cannot enter namespaces here: " << ex.what();
	}
}

TEST(string_utils, trim)
{
	struct case_t
	{
		const char *in;
		const char *out;
	};
	const case_t cases[] = {
	    {"  show config \n", "show config"},
	    {"\t\r\n ", ""},
	    {"", ""},
	    {"x", "x"},
	    {" in ner ", "in ner"},
	};
	for(const case_t &c : cases)
	{
		std::string s = c.in;
		EXPECT_EQ(&string_utils::trim(s), &s);
		EXPECT_EQ(s, c.out);
	}
}
