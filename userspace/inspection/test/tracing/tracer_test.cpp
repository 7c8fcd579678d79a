/*
 * Checks the span emitter and the writer below it, which sends enter and exit lines to /dev/null.
 * The fixture replaces the platform's open, write, close and clock calls with a simulated
 * descriptor table, so tests can make calls fail, move time and see what was written. Spans are
 * timed by the wall clock, while the monotonic clock decides when the writer may try to open
 * again. The writer used by spans is shared by the whole process and outlives a test, so SetUp()
 * first brings it into a known state. The last test runs on the real platform.
 */
#include "tracing/tracer_emitter.h"
#include "tracing/tracer_writer.h"
#include "trovi_log_recorder.h"
#include "trovi_platform_scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A simulated descriptor table behind the platform seam: opens hand out
// new numbers, writes are recorded and may fail, closes are remembered.
struct fake_files
{
	// Taken by the platform callbacks, which several threads may enter. Test bodies touch the
	// fields without it only while no other thread is running.
	std::mutex mutex;
	// Numbers only go up and are not reused, so a write through a stale descriptor cannot pass for
	// one to a newer file.
	int next_fd = 1000;
	int opens = 0;
	bool open_fails = false;
	std::set<int> open_fds;
	std::set<int> closed_fds;
	std::vector<std::pair<int, std::string>> writes;
	int writes_through_closed = 0;
	// Every failing_every-th write fails with failing_errno (0: none).
	int failing_every = 0;
	int failing_errno = EIO;
	// How many of the next writes are interrupted. This is looked at before failing_every.
	int eintr_left = 0;
	bool short_writes = false;
	int write_calls = 0;
	uint64_t monotonic = 1;
	uint64_t realtime = 1700000000000000000ULL;
	// Added to the monotonic clock on every reading.
	uint64_t monotonic_step = 0;
};
// The callbacks capture nothing and reach the current test's table through this pointer. It is
// null outside a test, so it must be set before they can be called.
fake_files *s_files = nullptr;

class tracer_test : public ::testing::Test
{
protected:
	void SetUp() override
	{
		s_files = &m_files;
		m_platform.change(
		    [](libtrovi::trovi_platform &p)
		    {
			    p.open = [](const char *path, int, mode_t) -> int
			    {
				    std::lock_guard<std::mutex> lock(s_files->mutex);
				    ++s_files->opens;
				    if(s_files->open_fails || std::string(path) != "/dev/null")
				    {
					    errno = ENOENT;
					    return -1;
				    }
				    const int fd = s_files->next_fd++;
				    s_files->open_fds.insert(fd);
				    return fd;
			    };
			    p.write = [](int fd, const void *data, size_t size) -> ssize_t
			    {
				    std::lock_guard<std::mutex> lock(s_files->mutex);
				    ++s_files->write_calls;
				    if(s_files->open_fds.count(fd) == 0)
				    {
					    // The write is counted but not refused, so the test goes on and checks the
					    // counter at the end.
					    ++s_files->writes_through_closed;
				    }
				    if(s_files->eintr_left > 0)
				    {
					    --s_files->eintr_left;
					    errno = EINTR;
					    return -1;
				    }
				    if(s_files->failing_every != 0 &&
				       s_files->write_calls % s_files->failing_every == 0)
				    {
					    errno = s_files->failing_errno;
					    return -1;
				    }
				    // Only writes that get past the simulated errors are recorded. A short write
				    // is stored in full although one byte less is reported.
				    s_files->writes.emplace_back(
				        fd, std::string(static_cast<const char *>(data), size));
				    return s_files->short_writes ? static_cast<ssize_t>(size) - 1
				                                 : static_cast<ssize_t>(size);
			    };
			    p.close = [](int fd)
			    {
				    std::lock_guard<std::mutex> lock(s_files->mutex);
				    s_files->open_fds.erase(fd);
				    s_files->closed_fds.insert(fd);
				    return 0;
			    };
			    p.monotonic_ns = []
			    {
				    std::lock_guard<std::mutex> lock(s_files->mutex);
				    s_files->monotonic += s_files->monotonic_step;
				    return s_files->monotonic;
			    };
			    p.realtime_ns = []
			    {
				    std::lock_guard<std::mutex> lock(s_files->mutex);
				    return s_files->realtime;
			    };
		    });
		// The process-wide writer may hold a descriptor of an earlier test and
		// may have tried to open less than a minute ago on its clock.
		tracer_writer::get().close_fd();
		// Every clock reading now lies more than the open interval after the one before, so the
		// get_fd() below is not held back. This must come before that call.
		m_files.monotonic_step = tracer_writer::OPEN_INTERVAL_NS + 1;
		// This open ties the writer's last attempt to the fixture's clock, which starts again at 1
		// in each test. The close and the resets below remove its other traces.
		tracer_writer::get().get_fd();
		tracer_writer::get().close_fd();
		m_files.opens = 0;
		m_files.write_calls = 0;
		m_files.writes_through_closed = 0;
		m_files.writes.clear();
		m_files.closed_fds.clear();
		m_files.monotonic_step = 0;
		// The test's first write may open at once.
		m_files.monotonic += tracer_writer::OPEN_INTERVAL_NS + 1;
		tracer_emitter::m_enabled = true;
	}
	void TearDown() override
	{
		tracer_emitter::m_enabled = false;
		// Closing runs the simulated close, which uses s_files, so the pointer may be cleared only
		// afterwards.
		tracer_writer::get().close_fd();
		s_files = nullptr;
	}

	std::vector<std::string> lines()
	{
		std::lock_guard<std::mutex> lock(m_files.mutex);
		std::vector<std::string> out;
		for(const auto &w : m_files.writes)
		{
			out.push_back(w.second);
		}
		return out;
	}
	// Moves the wall clock only, so spans grow longer while the writer's wait before the next open
	// is unaffected.
	void advance_realtime_us(uint64_t us)
	{
		std::lock_guard<std::mutex> lock(m_files.mutex);
		m_files.realtime += us * 1000;
	}

	fake_files m_files;
	trovi_platform_scope m_platform;
};

TEST_F(tracer_test, nested_spans_write_enter_and_exit_lines)
{
	{
		tracer_emitter flush("agent.flush", 1000000000ULL);
		// A child puts its parent's tag and a dot before its own name and takes the smaller of the
		// two timeouts: 5 s under a parent with 1 s becomes 1 s, while 10 ns stays 10 ns.
		tracer_emitter emit("emit", flush, 5000000000ULL);
		EXPECT_EQ(emit.tag(), "agent.flush.emit");
		EXPECT_EQ(emit.timeout_ns(), 1000000000ULL);
		tracer_emitter shorter("x", flush, 10);
		EXPECT_EQ(shorter.timeout_ns(), 10u);
		shorter.stop();
	}
	// The last two exit lines come from the destructors, which run in reverse order of
	// construction, so the inner span closes before the outer one.
	const std::vector<std::string> expected = {
	    ">:t:agent.flush::",   ">:t:agent.flush.emit::", ">:t:agent.flush.x::",
	    "<:t:agent.flush.x::", "<:t:agent.flush.emit::", "<:t:agent.flush::"};
	EXPECT_EQ(lines(), expected);
	EXPECT_EQ(m_files.opens, 1);
	EXPECT_EQ(m_files.writes_through_closed, 0);
}

TEST_F(tracer_test, the_exit_line_is_written_once)
{
	{
		// The constructor writes the first enter line and start() a second one.
		// write_tracer(false) writes the exit line, after which neither stop() nor the destructor
		// adds another.
		tracer_emitter span("s");
		span.start();
		span.write_tracer(false);
		span.stop();
	}
	{
		tracer_emitter span("t");
		span.stop();
		span.stop();
	}
	const std::vector<std::string> expected = {
	    ">:t:s::", ">:t:s::", "<:t:s::", ">:t:t::", "<:t:t::"};
	EXPECT_EQ(lines(), expected);
}

TEST_F(tracer_test, slow_spans_are_logged_with_their_duration)
{
	trovi_log_recorder logged;
	// The limit is 4000 ns. After 3 us the span is below it, and reading the elapsed time logs
	// nothing; after 5 us stop() reports it.
	tracer_emitter span("slow", 4000);
	advance_realtime_us(3);
	EXPECT_EQ(span.elapsed_time(), 3000u);
	EXPECT_EQ(logged.count("Tracer slow elapsed time"), 0u);
	advance_realtime_us(2);
	EXPECT_EQ(span.stop(), 5000u);
	EXPECT_EQ(logged.count("Tracer slow elapsed time 5000 ns"), 1u);
	for(const auto &line : logged.lines())
	{
		if(line.first.find("Tracer slow") != std::string::npos)
		{
			EXPECT_EQ(line.second, trovi_logger::SEV_INFO);
		}
	}
}

TEST_F(tracer_test, disabled_spans_write_nothing_but_are_still_logged)
{
	// Undoes what SetUp() switched on. Only the lines depend on this flag; the comparison of 2000
	// ns with the limit of 1000 ns still takes place.
	tracer_emitter::m_enabled = false;
	trovi_log_recorder logged;
	{
		tracer_emitter span("quiet", 1000);
		advance_realtime_us(2);
		EXPECT_EQ(span.stop(), 2000u);
		EXPECT_EQ(logged.count("Tracer quiet elapsed time 2000 ns"), 1u);
	}
	// Without an exit line the destructor compares once more.
	EXPECT_EQ(logged.count("Tracer quiet elapsed time 2000 ns"), 2u);
	EXPECT_EQ(m_files.opens, 0);
	EXPECT_EQ(m_files.write_calls, 0);
}

TEST_F(tracer_test, a_missing_target_is_tried_once_a_minute)
{
	m_files.open_fails = true;
	trovi_log_recorder logged;
	std::vector<std::thread> threads;
	// The clock stands still, so the 60 spans fall within one interval and together may cause just
	// one open and one log entry.
	for(int t = 0; t < 3; ++t)
	{
		threads.emplace_back(
		    []
		    {
			    for(int i = 0; i < 20; ++i)
			    {
				    tracer_emitter span("dropped");
			    }
		    });
	}
	for(std::thread &t : threads)
	{
		t.join();
	}
	EXPECT_EQ(m_files.opens, 1);
	EXPECT_EQ(m_files.write_calls, 0);
	EXPECT_EQ(logged.count("Unable to open /dev/null for writing tracers: "), 1u);
	// Exactly one interval after the failed attempt is still too early. The wait has to be
	// exceeded, so one nanosecond more lets the next span open.
	m_files.monotonic += tracer_writer::OPEN_INTERVAL_NS;
	tracer_emitter("still.dropped").stop();
	EXPECT_EQ(m_files.opens, 1);
	m_files.monotonic += 1;
	m_files.open_fails = false;
	tracer_emitter("written").stop();
	EXPECT_EQ(m_files.opens, 2);
	EXPECT_EQ(lines(), (std::vector<std::string>{">:t:written::", "<:t:written::"}));
}

TEST_F(tracer_test, no_thread_writes_through_a_closed_descriptor)
{
	// Every seventh write call fails with EIO, which makes the writer close its descriptor while
	// other threads may be about to write.
	m_files.failing_every = 7;
	// Lets the writer open again right after a close. With a standing clock the first failure
	// would end the writing, and closes would no longer compete with writes.
	m_files.monotonic_step = tracer_writer::OPEN_INTERVAL_NS + 1;
	trovi_log_recorder logged;
	std::vector<std::thread> threads;
	for(int t = 0; t < 4; ++t)
	{
		threads.emplace_back(
		    []
		    {
			    for(int i = 0; i < 300; ++i)
			    {
				    tracer_emitter span("busy");
			    }
		    });
	}
	for(std::thread &t : threads)
	{
		t.join();
	}
	EXPECT_EQ(m_files.writes_through_closed, 0);
	// More than one descriptor must have been closed, or the threads never met a close followed by
	// a new open.
	EXPECT_GT(m_files.closed_fds.size(), 1u);
	EXPECT_GT(logged.count("Unable to write tracer ("), 0u);
	EXPECT_GT(logged.count(") to /dev/null: Input/output error"), 0u);
	EXPECT_GT(logged.count("Closing /dev/null (fd "), 0u);
}

TEST_F(tracer_test, interrupted_and_short_writes)
{
	trovi_log_recorder logged;
	// A writer of its own, so its open attempts are independent of the process-wide one.
	tracer_writer writer;
	// One interruption is made good by a second try, so the line arrives and nothing is logged.
	m_files.eintr_left = 1;
	writer.write("once");
	EXPECT_EQ(lines(), (std::vector<std::string>{"once"}));
	EXPECT_EQ(logged.count("Unable to write"), 0u);

	// Two interruptions use up both tries: the line is dropped with a log entry and the descriptor
	// is closed.
	m_files.eintr_left = 2;
	writer.write("lost");
	EXPECT_EQ(logged.count("Unable to write tracer (lost) to /dev/null: "), 1u);
	EXPECT_EQ(m_files.open_fds.size(), 0u);

	// The failed write closed the descriptor, so the interval has to pass before the next line can
	// open a new one.
	m_files.monotonic += tracer_writer::OPEN_INTERVAL_NS + 1;
	m_files.short_writes = true;
	// Two of three bytes are reported as written. The rest is not sent again; the writer logs the
	// line and closes the descriptor.
	writer.write("cut");
	EXPECT_EQ(logged.count("Incomplete write of tracer (cut) to /dev/null"), 1u);
	EXPECT_EQ(m_files.open_fds.size(), 0u);
	EXPECT_EQ(m_files.writes_through_closed, 0);
}

// Uses no fixture, so the calls reach the real system.
TEST(tracer_writer_system, writes_to_the_real_null_device)
{
	trovi_log_recorder logged;
	{
		tracer_writer writer;
		const int fd = writer.get_fd();
		ASSERT_GE(fd, 0);
		// A second request returns the open descriptor; the single "Opening" entry below confirms
		// that nothing was opened again.
		EXPECT_EQ(writer.get_fd(), fd);
		writer.write(">:t:real::");
		EXPECT_EQ(logged.count("Opening /dev/null for writing tracers"), 1u);
		EXPECT_EQ(logged.count("Unable"), 0u);
		EXPECT_EQ(logged.count("Incomplete"), 0u);
	}
	// The writer's destructor closes the descriptor. The recorder is declared outside the block so
	// that it still catches this entry.
	EXPECT_EQ(logged.count("Closing /dev/null (fd "), 1u);
}
} // namespace
