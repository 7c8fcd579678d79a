/*
 * Sends messages through real kernel queues, and replaces single platform calls where a test needs
 * a certain time or errno. Most tests take a name from the fixture, open a receiving and a sending
 * end on it, and compare the bytes that come back with those sent. Failures show in two places,
 * the return value and the captured log, and both are checked. A fake table is installed after the
 * real queue has been opened, unless the open itself is what must fail. The fixture puts the
 * default platform back and unlinks the names at the end.
 */
#include "platform/agent_platform.h"
#include "posix_queue/posix_queue.h"

#include "captured_log.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
// Returns 0 when the entry is missing or unreadable, so a caller must check for a positive value
// before using it as a size.
long read_mqueue_limit(const std::string &name)
{
	long value = 0;
	std::ifstream("/proc/sys/fs/mqueue/" + name) >> value;
	return value;
}

// Built from the range and not from a C string, so zero bytes inside a message survive the
// comparison.
std::string bytes_of(const std::vector<char> &v)
{
	return std::string(v.begin(), v.end());
}

/** Small queues named after the process, unlinked when the test ends. */
class posix_queue_test : public ::testing::Test
{
protected:
	// Removes the name first, since a queue outlives its process and an earlier run with the same
	// pid could have left one with other attributes. The name is recorded so that TearDown unlinks
	// it even when an assertion ends the test early.
	std::string name(const std::string &suffix)
	{
		std::string n = "/tvx_pq_" + std::to_string(getpid()) + "_" + suffix;
		posix_queue::remove(n);
		m_names.push_back(n);
		return n;
	}

	void TearDown() override
	{
		// Goes before the removals so that they do not depend on a fake table a test installed.
		tvagent::set_agent_platform(nullptr);
		for(const std::string &n : m_names)
		{
			posix_queue::remove(n);
		}
	}

	captured_log m_log;
	std::vector<std::string> m_names;
};
} // namespace

TEST_F(posix_queue_test, largest_message_passes_whole_and_one_byte_more_is_refused)
{
	const long max_size = read_mqueue_limit("msgsize_max");
	ASSERT_GT(max_size, 0);
	const std::string q = name("size");
	posix_queue receiver(q, posix_queue::RECEIVE, 1, max_size);
	posix_queue sender(q, posix_queue::SEND, 1, max_size);

	struct case_t
	{
		size_t length;
		bool sent;
	};
	// The one-byte message comes last to show that a refused send leaves the queue usable.
	const case_t cases[] = {{static_cast<size_t>(max_size), true},
	                        {static_cast<size_t>(max_size) + 1, false},
	                        {1, true}};
	for(const case_t &c : cases)
	{
		m_log.clear();
		std::string message(c.length, '\0');
		for(size_t i = 0; i < message.size(); ++i)
		{
			// 31 is odd, so any 256 neighbouring bytes hold every byte value once, zero included.
			// A copy that stops at a zero byte or loses its tail would not compare equal.
			message[i] = static_cast<char>(i * 31 + 7);
		}
		ASSERT_EQ(sender.send(message), c.sent) << c.length;
		if(c.sent)
		{
			EXPECT_EQ(bytes_of(receiver.receive(1)), message) << c.length;
		}
		else
		{
			EXPECT_EQ(
			    m_log.priority_of("Cannot send on queue " + q +
			                      ", msg too big size=" + std::to_string(c.length)),
			    Poco::Message::PRIO_WARNING);
			EXPECT_TRUE(receiver.receive(0).empty()) << "nothing of it was queued";
		}
	}
}

TEST_F(posix_queue_test, full_queue_refuses_at_once_and_keeps_what_it_holds)
{
	const std::string q = name("full");
	posix_queue receiver(q, posix_queue::RECEIVE, 2, 64);
	posix_queue sender(q, posix_queue::SEND, 2, 64);
	EXPECT_TRUE(sender.send("first"));
	EXPECT_TRUE(sender.send("second"));
	// The queue holds two messages. The third send must return false instead of blocking until the
	// receiver makes room.
	EXPECT_FALSE(sender.send("third"));
	EXPECT_EQ(m_log.priority_of("Cannot send on queue " + q + ", is full"),
	          Poco::Message::PRIO_DEBUG);

	// Messages come out in the order they were sent, and the refused third one is not among them.
	EXPECT_EQ(bytes_of(receiver.receive(1)), "first");
	EXPECT_EQ(bytes_of(receiver.receive(1)), "second");
	EXPECT_TRUE(receiver.receive(0).empty());
}

TEST_F(posix_queue_test, empty_message_is_delivered_as_an_empty_vector)
{
	const std::string q = name("zero");
	posix_queue receiver(q, posix_queue::RECEIVE, 2, 64);
	posix_queue sender(q, posix_queue::SEND, 2, 64);
	ASSERT_TRUE(sender.send(""));
	ASSERT_TRUE(sender.send("after"));
	// An empty vector is also what a time-out returns, so this line alone proves little. The next
	// receive yields "after", which shows that the empty message was really taken from the queue.
	EXPECT_TRUE(receiver.receive(1).empty());
	EXPECT_EQ(bytes_of(receiver.receive(1)), "after");
}

TEST_F(posix_queue_test, receive_zero_on_an_empty_queue_returns_at_once_without_a_line)
{
	const std::string q = name("empty");
	posix_queue receiver(q, posix_queue::RECEIVE, 1, 64);
	// Drops what opening the queue may have logged, so the count below covers the receive alone.
	m_log.clear();
	EXPECT_TRUE(receiver.receive(0).empty());
	EXPECT_EQ(m_log.count("posix_queue:"), 0u);
}

TEST_F(posix_queue_test, deadline_is_the_current_whole_second_plus_the_time_out)
{
	// Static because the fake call is a lambda without captures and could not reach an ordinary
	// local.
	static timespec s_deadline;
	tvagent::agent_platform fake = {};
	// The clock stands at 1000.7 s. The fraction is dropped before the time-out is added, so 5
	// gives a deadline of 1005 s, which is 4.3 s away, and 0 gives 1000 s, already past, so that
	// an empty queue does not block.
	fake.realtime_ns = []() -> uint64_t { return 1000ull * 1000000000ull + 700000123ull; };
	fake.mq_timedreceive = [](mqd_t, char *, size_t, unsigned int *,
	                          const timespec *deadline) -> ssize_t
	{
		s_deadline = *deadline;
		errno = ETIMEDOUT;
		return -1;
	};
	const std::string q = name("deadline");
	// Opened before the fake table is installed, because that table has no mq_open entry.
	posix_queue receiver(q, posix_queue::RECEIVE, 1, 64);
	tvagent::set_agent_platform(&fake);
	for(uint64_t timeout : {0ull, 5ull})
	{
		EXPECT_TRUE(receiver.receive(timeout).empty());
		EXPECT_EQ(s_deadline.tv_sec, static_cast<time_t>(1000 + timeout));
		EXPECT_EQ(s_deadline.tv_nsec, 0);
	}
}

TEST_F(posix_queue_test, interrupted_receive_is_empty_and_silent)
{
	tvagent::agent_platform fake = {};
	fake.mq_timedreceive = [](mqd_t, char *, size_t, unsigned int *,
	                          const timespec *) -> ssize_t
	{
		// A signal that interrupts the wait is an ordinary event: the caller gets the same empty
		// result as from a time-out, with no log line.
		errno = EINTR;
		return -1;
	};
	const std::string q = name("eintr");
	posix_queue receiver(q, posix_queue::RECEIVE, 1, 64);
	tvagent::set_agent_platform(&fake);
	m_log.clear();
	EXPECT_TRUE(receiver.receive(3).empty());
	EXPECT_EQ(m_log.count("posix_queue:"), 0u);
}

TEST_F(posix_queue_test, wrong_direction_fails_send_and_receive)
{
	const std::string q = name("direction");
	posix_queue receiver(q, posix_queue::RECEIVE, 1, 64);
	posix_queue sender(q, posix_queue::SEND, 1, 64);

	EXPECT_FALSE(receiver.send("x"));
	EXPECT_EQ(m_log.priority_of("Cannot send on queue " + q + ", errno: "),
	          Poco::Message::PRIO_WARNING);

	m_log.clear();
	// The first failing receive logs an error and returns empty. The next one, below, throws.
	EXPECT_TRUE(sender.receive(0).empty());
	EXPECT_EQ(m_log.priority_of("Unexpected error on posix queue receive: "),
	          Poco::Message::PRIO_ERROR);
	EXPECT_THROW(
	    {
		    try
		    {
			    sender.receive(1);
		    }
		    catch(const std::runtime_error &e)
		    {
			    EXPECT_STREQ(e.what(), "Unexpected error on posix queue receive");
			    // Thrown again after its text was checked, so that EXPECT_THROW still sees the
			    // exception and its type.
			    throw;
		    }
	    },
	    std::runtime_error);
}

TEST_F(posix_queue_test, object_without_a_queue_logs_each_call_with_its_name)
{
	// A queue name must begin with a slash, so the open fails. The constructor does not throw; it
	// leaves an object whose send and receive fail and log.
	posix_queue broken("no_slash", posix_queue::SEND, 1, 64);
	EXPECT_TRUE(m_log.contains("Cannot create queue no_slash, errno: "));
	EXPECT_FALSE(broken.send("x"));
	EXPECT_EQ(m_log.priority_of("[no_slash]: cannot send (no queue)"),
	          Poco::Message::PRIO_ERROR);
	EXPECT_TRUE(broken.receive(0).empty());
	EXPECT_EQ(m_log.priority_of("[no_slash]: cannot receive (no queue)"),
	          Poco::Message::PRIO_ERROR);
}

TEST_F(posix_queue_test, remove_unlinks_the_name_and_open_ends_keep_working)
{
	const std::string q = name("remove");
	EXPECT_FALSE(posix_queue::remove(q));
	posix_queue receiver(q, posix_queue::RECEIVE, 1, 64);
	posix_queue sender(q, posix_queue::SEND, 1, 64);
	// Unlinking takes away the name only. The kernel keeps the queue until the last descriptor is
	// closed, so the two open ends can still exchange a message.
	EXPECT_TRUE(posix_queue::remove(q));
	EXPECT_FALSE(posix_queue::remove(q));
	EXPECT_TRUE(sender.send("still"));
	EXPECT_EQ(bytes_of(receiver.receive(1)), "still");
}

TEST_F(posix_queue_test, existing_queue_keeps_its_message_size_for_the_receiving_end)
{
	const std::string q = name("existing");
	posix_queue sender(q, posix_queue::SEND, 1, 4096);
	// Asked for a smaller size than the queue has: the buffer follows the queue.
	posix_queue receiver(q, posix_queue::RECEIVE, 1, 128);
	// 3000 bytes fit the queue's 4096 but not the 128 the receiver asked for. mq_receive fails
	// with EMSGSIZE when the buffer is smaller than the queue's message size, so the receiver must
	// use the size of the existing queue.
	const std::string message(3000, 'm');
	ASSERT_TRUE(sender.send(message));
	EXPECT_EQ(bytes_of(receiver.receive(1)), message);
}

TEST_F(posix_queue_test, refused_open_names_the_limit_that_refused_it)
{
	struct case_t
	{
		int error;
		long size;
		const char *limit;
	};
	// EINVAL alone is ambiguous, so the size decides: 4096 is below the hard maximum and points to
	// the sysctl, while 20000000 is above 16777216 and points to the maximum itself.
	const case_t cases[] = {
	    {EINVAL, 4096, "fs.mqueue.msgsize_max for 4096-byte messages"},
	    {EINVAL, 20000000, "hard maximum of 16777216 bytes"},
	    {EMFILE, 4096, "RLIMIT_MSGQUEUE"},
	    {ENOSPC, 4096, "fs.mqueue.queues_max"},
	};
	static int s_error;
	tvagent::agent_platform fake = {};
	fake.mq_open = [](const char *, int, mode_t, mq_attr *) -> mqd_t
	{
		errno = s_error;
		return -1;
	};
	// Stays installed for the rest of the test, so no real queue is created under the fixed name
	// and none has to be unlinked.
	tvagent::set_agent_platform(&fake);
	for(const case_t &c : cases)
	{
		s_error = c.error;
		m_log.clear();
		posix_queue refused("/tvx_pq_refused", posix_queue::RECEIVE, 4, c.size);
		const std::string head =
		    std::string("Cannot create queue /tvx_pq_refused, errno: ") + strerror(c.error);
		EXPECT_TRUE(m_log.contains(head)) << c.limit;
		EXPECT_TRUE(m_log.contains(c.limit)) << c.limit;
		EXPECT_FALSE(refused.send("x"));
	}

	// A permission error comes from no limit, so the log must give the errno without a hint about
	// one.
	s_error = EACCES;
	m_log.clear();
	posix_queue denied("/tvx_pq_refused", posix_queue::RECEIVE, 4, 4096);
	EXPECT_TRUE(m_log.contains(std::string("errno: ") + strerror(EACCES)));
	EXPECT_FALSE(m_log.contains("limit:"));
}

TEST_F(posix_queue_test, kernel_refuses_messages_above_its_hard_maximum)
{
	const std::string q = name("huge");
	// One byte above 16777216, with the errno coming from the kernel itself this time.
	posix_queue huge(q, posix_queue::RECEIVE, 1, 16 * 1024 * 1024 + 1);
	EXPECT_TRUE(m_log.contains("Cannot create queue " + q + ", errno: " + strerror(EINVAL)));
	EXPECT_TRUE(m_log.contains("hard maximum of 16777216 bytes"));
	EXPECT_TRUE(huge.receive(0).empty());
}

TEST_F(posix_queue_test, default_size_carries_a_whole_three_mebibyte_message)
{
	const std::string q = name("default");
	posix_queue receiver(q, posix_queue::RECEIVE, 1);
	if(m_log.contains("Cannot create queue " + q))
	{
		// Where the limits refuse the default size the log must say which limit.
		EXPECT_TRUE(m_log.contains("limit:"));
		GTEST_SKIP() << "fs.mqueue.msgsize_max " << read_mqueue_limit("msgsize_max")
		             << " or RLIMIT_MSGQUEUE refuses 3 MiB queues here";
	}
	posix_queue sender(q, posix_queue::SEND, 1);
	// Exactly 3 MiB, 3145728 bytes. The extra character sent further down makes it 3145729, the
	// size named in the log.
	const std::string message(posix_queue::DEFAULT_MAX_MSG_SIZE, 'z');
	ASSERT_TRUE(sender.send(message));
	EXPECT_EQ(receiver.receive(1).size(), message.size());
	EXPECT_FALSE(sender.send(message + "!"));
	EXPECT_TRUE(m_log.contains("msg too big size=3145729"));
}
