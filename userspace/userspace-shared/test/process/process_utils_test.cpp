/*
 * Checks helpers that join paths, write heartbeat lines, measure the process, warn about
 * thresholds and enter namespaces. Several keep state for the life of the process: the usage
 * figures build on the previous call, the host root is read once, and the home namespace
 * descriptor stays open after its first use. Tests that depend on such state therefore call in a
 * fixed order or run in a child process. Logged text is caught by a callback or a capturing
 * channel and compared after that hook has been removed.
 */
#include "logger/trovi_logger.h"
#include "logging/common_logger.h"
#include "process/nsenter.h"
#include "process/path_utils.h"
#include "process/proc_usage.h"
#include "process/subprocess_heartbeat.h"
#include "process/threshold_filter.h"
#include "string_utils/string_utils.h"
#include "trovi_exception.h"

#include "bounded_child.h"
#include "capture_channel.h"
#include "test_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace
{
// Filled by capture(), which is registered as a plain function and so has no object to store into.
// A test clears it before use.
std::vector<std::pair<std::string, int>> s_logged;

void capture(std::string &&text, trovi_logger::severity sev)
{
	s_logged.emplace_back(std::move(text), sev);
}

// The result includes the "." and ".." entries and the descriptor opendir itself uses. These are
// the same at each call, so compare two results and do not read one as an exact number.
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

// The volatile variable keeps the compiler from dropping the loop, which would leave no CPU time
// to measure.
void burn_cpu()
{
	volatile unsigned long sink = 0;
	for(unsigned long i = 0; i < 5000000; ++i)
	{
		sink = sink + i;
	}
}

// Enters and leaves again at once, since the object is destroyed at the end of the try block. An
// empty string means that both worked; otherwise it is the exception's text.
std::string nsenter_failure(int pid, const std::string &type)
{
	try
	{
		nsenter enter(pid, type);
	}
	catch(const trovi_exception &ex)
	{
		return ex.what();
	}
	return "";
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
	// An empty base gives an empty result even with a path, an absolute path replaces the base,
	// and exactly one slash joins the rest. A trailing slash of the path is kept.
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
	// The time is given in nanoseconds: 77900000000 is 77.9 s and is cut to 77.
	EXPECT_EQ(format_subprocess_heartbeat(42, 512, 77900000000ULL), "HB,42,512,77\n");
	const long before = static_cast<long>(time(nullptr));
	testing::internal::CaptureStderr();
	send_subprocess_heartbeat();
	const std::string line = testing::internal::GetCapturedStderr();
	const long after = static_cast<long>(time(nullptr));
	// The compared length is "HB,", the digits of the pid and one comma: for pid 42 that is 3 + 2
	// + 1 = 6.
	EXPECT_EQ(line.compare(0, 3 + std::to_string(getpid()).size() + 1,
	                       "HB," + std::to_string(getpid()) + ","),
	          0)
	    << line;
	// One whole line: pid, maximum resident set in KB, wall-clock seconds.
	int pid = 0;
	long rss = 0;
	long seconds = 0;
	char end = 0;
	// The final %c picks up the character after the seconds, so four conversions prove that
	// something follows the number; the next check requires a newline.
	ASSERT_EQ(sscanf(line.c_str(), "HB,%d,%ld,%ld%c", &pid, &rss, &seconds, &end), 4) << line;
	EXPECT_EQ(end, '\n');
	EXPECT_EQ(line.find('\n'), line.size() - 1);
	EXPECT_GT(rss, 0);
	EXPECT_GE(seconds, before);
	EXPECT_LE(seconds, after);
}

TEST(proc_usage, first_call_has_no_cpu_figure)
{
	long memory = 0;
	int cpu = 0;
	std::string error;
	ASSERT_TRUE(get_proc_mem_and_cpu(memory, cpu, &error));
	// A CPU share needs an earlier reading to compare with. This holds only for the first call in
	// the process, so no test that runs before this one may call the function.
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

TEST(proc_usage, figure_is_kept_until_the_wall_clock_moves)
{
	long memory = 0;
	int cpu = 0;
	// Later than any real call so far, so every interval below is positive.
	const uint64_t t0 =
	    static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
	                              std::chrono::system_clock::now().time_since_epoch())
	                              .count()) +
	    1000000000ULL;
	// Passes the time explicitly and sets the starting point for the intervals below.
	ASSERT_TRUE(get_proc_mem_and_cpu(t0, memory, cpu, nullptr));
	burn_cpu();
	// One microsecond of wall clock against milliseconds of CPU: a huge share.
	ASSERT_TRUE(get_proc_mem_and_cpu(t0 + 1000, memory, cpu, nullptr));
	const int busy = cpu;
	EXPECT_GT(busy, 10000);
	burn_cpu();
	// Same wall-clock time: the previous figure, although more CPU was used.
	ASSERT_TRUE(get_proc_mem_and_cpu(t0 + 1000, memory, cpu, nullptr));
	// An interval of zero has no share to compute, so the previous figure is returned instead of
	// dividing by it.
	EXPECT_EQ(cpu, busy);
	// A thousand seconds with next to no CPU: close to nothing.
	ASSERT_TRUE(get_proc_mem_and_cpu(t0 + 1000 + 1000000000000ULL, memory, cpu, nullptr));
	EXPECT_GE(cpu, 0);
	EXPECT_LT(cpu, 10);
	EXPECT_GT(memory, 0);
}

TEST(threshold_filter, warning_texts)
{
	s_logged.clear();
	g_logger.add_callback_log(capture);
	g_logger.disable_timestamps();
	threshold_filter<long>{"x", 100, 3, 5}.log(120);
	threshold_filter<double>{"load", 1.5, 1, 2}.log(2.25);
	// Removed before the assertions, because a failing ASSERT_EQ leaves the test at once and the
	// callback would stay registered.
	g_logger.remove_callback_log();
	ASSERT_EQ(s_logged.size(), 2u);
	EXPECT_EQ(s_logged[0].first, "x above threshold curr=120/100 3:5");
	EXPECT_EQ(s_logged[0].second, trovi_logger::SEV_WARNING);
	// Floating-point values are printed with two decimals, so 1.5 appears as 1.50, while the long
	// values above have none.
	EXPECT_EQ(s_logged[1].first, "load above threshold curr=2.25/1.50 1:2");
}

TEST(nsenter, missing_pid_throws_with_errno)
{
	try
	{
		// Linux never gives out a pid this high, so the entry below /proc cannot exist and errno
		// is 2, ENOENT.
		nsenter enter(999999999, "net");
		FAIL() << "no exception";
	}
	catch(const trovi_exception &ex)
	{
		EXPECT_STREQ(ex.what(), "Cannot open namespace fd for pid=999999999: errno=2");
	}
}

TEST(nsenter, failures_are_logged_before_they_are_thrown)
{
	Poco::AutoPtr<capture_channel> channel;
	Poco::Logger &logger = capture_logger("nsenter_console", channel);
	g_log = std::make_unique<common_logger>(
	    nullptr, &logger, Poco::Message::PRIO_TRACE, Poco::Message::PRIO_TRACE,
	    std::vector<std::string>{}, std::vector<std::string>{});
	const std::string message = nsenter_failure(999999998, "net");
	// The global logger refers to this test's local channel, so it is taken down before any
	// assertion can end the test.
	g_log.reset();
	EXPECT_EQ(message, "Cannot open namespace fd for pid=999999998: errno=2");
	const auto lines = channel->lines();
	ASSERT_EQ(lines.size(), 1u);
	EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_ERROR);
	EXPECT_EQ(lines[0].text.compare(0, 8, "nsenter:"), 0) << lines[0].text;
	// The message starts after the first colon that is followed by a blank, so the test need not
	// know what stands between "nsenter:" and that point.
	EXPECT_EQ(lines[0].text.substr(lines[0].text.find(": ") + 2), "Throwing: " + message);
}

// The host root is read once per process: each check runs in a process of its own.
TEST(nsenter_death, namespace_entries_are_read_below_the_host_root)
{
	// This style runs the test program anew for the child, so a host root already read by this
	// process is not inherited.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    const std::string root = tvx_test::make_temp_dir("nsenter_root");
		    setenv("VELMOR_HOST_ROOT", root.c_str(), 1);
		    std::string problem;
		    // No entry of the own process below the root: the home descriptor fails.
		    const std::string home = nsenter_failure(getpid(), "uts");
		    if(home != "Cannot open home namespace fd: errno=2")
		    {
			    problem += "home: " + home + "\n";
		    }
		    // The failed home descriptor was not stored: it is opened again once it exists.
		    for(int pid : {static_cast<int>(getpid()), 4242})
		    {
			    // The second round finds root/proc already there; that mkdir fails and its result
			    // is ignored.
			    const std::string dir = root + "/proc/" + std::to_string(pid);
			    mkdir((root + "/proc").c_str(), 0755);
			    mkdir(dir.c_str(), 0755);
			    mkdir((dir + "/ns").c_str(), 0755);
			    // The link leads to the process's own namespace, so pid 4242 need not exist.
			    // Success can then only come from reading below the prefixed root.
			    if(symlink("/proc/self/ns/uts", (dir + "/ns/uts").c_str()) != 0)
			    {
				    problem += "cannot build the tree\n";
			    }
		    }
		    // Entering the own namespace through the prefixed entry of pid 4242 may
		    // need a privilege; either way both entries were opened.
		    const std::string entered = nsenter_failure(4242, "uts");
		    if(!entered.empty() && entered.compare(0, 22, "Cannot setns to pid=42") != 0)
		    {
			    problem += "entry: " + entered + "\n";
		    }
		    const std::string absent = nsenter_failure(4243, "uts");
		    if(absent != "Cannot open namespace fd for pid=4243: errno=2")
		    {
			    problem += "absent: " + absent + "\n";
		    }
		    for(int pid : {static_cast<int>(getpid()), 4242})
		    {
			    // Taken apart from the inside out, since rmdir removes empty directories only.
			    const std::string dir = root + "/proc/" + std::to_string(pid);
			    unlink((dir + "/ns/uts").c_str());
			    rmdir((dir + "/ns").c_str());
			    rmdir(dir.c_str());
		    }
		    rmdir((root + "/proc").c_str());
		    rmdir(root.c_str());
		    fputs(problem.c_str(), stderr);
		    fflush(stderr);
		    _exit(problem.empty() ? 0 : 1);
	    },
	    ::testing::ExitedWithCode(0), "");
}

namespace
{
/** Closes every descriptor of the process that refers to a namespace of this type. */
void close_namespace_fds(const std::string &type)
{
	DIR *dir = opendir("/proc/self/fd");
	// Descriptors are collected first and closed after the walk, because closing them changes the
	// directory that is being read.
	std::vector<int> found;
	while(const dirent *entry = readdir(dir))
	{
		char target[256] = {};
		const std::string link = std::string("/proc/self/fd/") + entry->d_name;
		// readlink adds no terminator; the zeroed buffer and the size less one guarantee it. The
		// link reads like "ipc:[number]", so for "ipc" the first five characters are compared.
		if(readlink(link.c_str(), target, sizeof(target) - 1) > 0 &&
		   std::string(target).compare(0, type.size() + 2, type + ":[") == 0)
		{
			found.push_back(atoi(entry->d_name));
		}
	}
	closedir(dir);
	for(int fd : found)
	{
		close(fd);
	}
}
} // namespace

TEST(nsenter_death, failing_return_home_aborts)
{
	// Whether namespaces can be entered here, asked in a child: the test
	// program itself never enters one.
	if(tvx_test::run_bounded([] { return nsenter_failure(getpid(), "ipc").empty() ? 0 : 1; },
	                         std::chrono::seconds(60)) != 0)
	{
		GTEST_SKIP() << "cannot enter namespaces here";
	}
	// The child enters, loses its home descriptor and then runs the destructor. That must abort,
	// since the thread would otherwise go on in the wrong namespace; the exit with 0 is reached
	// only if it does not.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_EXIT(
	    {
		    g_logger.disable_timestamps();
		    g_logger.add_stderr_log();
		    auto *enter = new nsenter(getpid(), "ipc");
		    // Without its home descriptor the thread cannot be brought back.
		    close_namespace_fds("ipc");
		    delete enter;
		    _exit(0);
	    },
	    ::testing::KilledBySignal(SIGABRT), "Cannot setns home");
}

TEST(nsenter, home_namespace_opened_once)
{
	// In a child: the test program itself never enters a namespace.
	constexpr int first_opened_other_than_one = 1;
	constexpr int second_opened_more = 2;
	constexpr int cannot_enter = 3;
	// The child can report only through its exit code, so each outcome has its own non-zero value.
	const int result = tvx_test::run_bounded(
	    []
	    {
		    const size_t before = open_fd_count();
		    try
		    {
			    {
				    nsenter first(getpid(), "uts");
			    }
			    // Taken after the first object is gone: its target descriptor is closed again, and
			    // the one extra descriptor is the home that is kept. The second entry must leave
			    // the count as it is.
			    const size_t after_first = open_fd_count();
			    {
				    nsenter second(getpid(), "uts");
			    }
			    return after_first != before + 1        ? first_opened_other_than_one
			           : open_fd_count() != after_first ? second_opened_more
			                                            : 0;
		    }
		    catch(const trovi_exception &)
		    {
			    return cannot_enter;
		    }
	    },
	    std::chrono::seconds(60));
	if(result == cannot_enter)
	{
		GTEST_SKIP() << "cannot enter namespaces here";
	}
	EXPECT_NE(first_opened_other_than_one, result) << "the first entry opens the home once";
	EXPECT_NE(second_opened_more, result) << "the second entry keeps the home descriptor";
	EXPECT_EQ(0, result);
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
		// The result is the argument itself, trimmed in place, and not a copy.
		EXPECT_EQ(&string_utils::trim(s), &s);
		EXPECT_EQ(s, c.out);
	}
}
