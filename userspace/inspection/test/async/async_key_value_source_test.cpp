#include "async/async_key_value_source.h"

#include "trovi_log_recorder.h"
#include "trovi_platform_scope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace
{
// A monotonic clock that moves only when the test says so.
class frozen_clock
{
public:
	frozen_clock()
	{
		now() = 1000000000000ll;
		m_scope.change(
		    [](libtrovi::trovi_platform &table)
		    { table.monotonic_ns = [] { return static_cast<uint64_t>(now().load()); }; });
	}
	void advance(std::chrono::nanoseconds by) { now() += by.count(); }

private:
	static std::atomic<int64_t> &now()
	{
		static std::atomic<int64_t> s_now{0};
		return s_now;
	}
	trovi_platform_scope m_scope;
};

// Looks every due key up as "value of <key>", unless told to hold the keys
// (the test then delivers results itself) or to throw for one key.
class test_source : public libtrovi::async_key_value_source<std::string, std::string>
{
public:
	explicit test_source(uint64_t max_wait_ms = 0, uint64_t ttl_ms = 60000)
	    : async_key_value_source(max_wait_ms, ttl_ms)
	{
	}
	~test_source() override { stop(); }

	bool m_hold = false;
	std::string m_throw_for;

	// Results of store_value, in order, and the keys dequeued, in order.
	std::vector<std::string> dequeued()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_dequeued;
	}
	void wait_until(const std::function<bool()> &done)
	{
		std::unique_lock<std::mutex> lock(m_mutex);
		m_cv.wait(lock, [&] { return done(); });
	}
	void wait_for_dequeued(size_t count)
	{
		wait_until([&] { return m_dequeued.size() >= count; });
	}
	void wait_for_stored(size_t count)
	{
		wait_until([&] { return m_stored >= count; });
	}
	void wait_for_passes(size_t count)
	{
		wait_until([&] { return m_passes >= count; });
	}
	void wait_for_empty_passes(size_t count)
	{
		wait_until([&] { return m_empty_passes >= count; });
	}
	size_t passes()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		return m_passes;
	}
	bool deliver(const std::string &key, const std::string &value)
	{
		return store_value(key, value);
	}

protected:
	void run_impl() override
	{
		std::string key;
		bool any = false;
		while(dequeue_next_key(key))
		{
			any = true;
			{
				std::lock_guard<std::mutex> lock(m_mutex);
				m_dequeued.push_back(key);
				m_cv.notify_all();
			}
			if(key == m_throw_for)
			{
				throw std::runtime_error("lookup of " + key + " broke");
			}
			if(!m_hold)
			{
				store_value(key, "value of " + key);
				std::lock_guard<std::mutex> lock(m_mutex);
				++m_stored;
				m_cv.notify_all();
			}
		}
		std::lock_guard<std::mutex> lock(m_mutex);
		++m_passes;
		m_empty_passes += any ? 0 : 1;
		m_cv.notify_all();
	}

private:
	std::mutex m_mutex;
	std::condition_variable m_cv;
	std::vector<std::string> m_dequeued;
	size_t m_stored = 0;
	size_t m_passes = 0;
	size_t m_empty_passes = 0;
};

struct callback_count
{
	std::atomic<int> calls{0};
	std::string last_value;
	libtrovi::async_key_value_source<std::string, std::string>::callback_handler handler()
	{
		return [this](const std::string &, const std::string &value)
		{
			last_value = value;
			++calls;
		};
	}
};
} // namespace

TEST(async_key_value_source, first_lookup_returns_false_and_the_worker_serves_it)
{
	test_source source;
	std::string value = "untouched";
	EXPECT_FALSE(source.lookup("abc", value));
	EXPECT_EQ(value, "untouched");
	source.wait_for_stored(1);
	EXPECT_EQ(source.dequeued(), std::vector<std::string>{"abc"});

	// Polled: the stored value comes once, the next call starts a new lookup.
	EXPECT_TRUE(source.lookup("abc", value));
	EXPECT_EQ(value, "value of abc");
	value = "untouched";
	EXPECT_FALSE(source.lookup("abc", value));
	EXPECT_EQ(value, "untouched");
	source.wait_for_dequeued(2);
}

TEST(async_key_value_source, a_key_due_exactly_now_waits_for_the_clock_to_move)
{
	frozen_clock clock;
	test_source source;
	std::string value;
	EXPECT_FALSE(source.lookup("abc", value));
	// The worker wakes for the due key but may not take it yet.
	source.wait_for_empty_passes(1);
	EXPECT_TRUE(source.dequeued().empty());
	clock.advance(1ns);
	source.wait_for_dequeued(1);
	EXPECT_EQ(source.dequeued(), std::vector<std::string>{"abc"});
}

TEST(async_key_value_source, of_two_callbacks_only_the_last_runs_once)
{
	frozen_clock clock;
	test_source source;
	callback_count first, second;
	std::string value = "untouched";
	EXPECT_FALSE(source.lookup("abc", value, first.handler()));
	EXPECT_FALSE(source.lookup("abc", value, second.handler()));
	clock.advance(1ns);
	source.wait_for_stored(1);
	EXPECT_EQ(first.calls, 0);
	EXPECT_EQ(second.calls, 1);
	EXPECT_EQ(second.last_value, "value of abc");
	EXPECT_EQ(value, "untouched");
	// Queued once however often it was asked for.
	EXPECT_EQ(source.dequeued(), std::vector<std::string>{"abc"});
	// Delivered through the callback: nothing is left to collect.
	EXPECT_FALSE(source.lookup("abc", value));
	EXPECT_EQ(value, "untouched");
}

TEST(async_key_value_source, an_empty_callback_after_one_keeps_the_value_for_collection)
{
	frozen_clock clock;
	test_source source;
	callback_count first;
	std::string value;
	EXPECT_FALSE(source.lookup("abc", value, first.handler()));
	EXPECT_FALSE(source.lookup("abc", value));
	clock.advance(1ns);
	source.wait_for_stored(1);
	EXPECT_EQ(first.calls, 0);
	EXPECT_TRUE(source.lookup("abc", value));
	EXPECT_EQ(value, "value of abc");
}

TEST(async_key_value_source, keys_are_served_by_due_time_then_by_key)
{
	struct request
	{
		std::string key;
		std::chrono::milliseconds delay;
	};
	struct order_case
	{
		std::vector<request> requests;
		std::vector<std::string> served;
	};
	const std::vector<order_case> cases = {
	    {{{"b", 2ms}, {"a", 2ms}}, {"a", "b"}},
	    {{{"a", 2ms}, {"b", 2ms}}, {"a", "b"}},
	    {{{"c", 2ms}, {"b", 2ms}, {"z", 1ms}, {"a", 3ms}}, {"z", "b", "c", "a"}},
	};
	for(const order_case &c : cases)
	{
		frozen_clock clock;
		test_source source;
		std::string value;
		for(const request &r : c.requests)
		{
			EXPECT_FALSE(source.lookup_delayed(r.key, value, r.delay));
		}
		clock.advance(10ms);
		source.wait_for_dequeued(c.requests.size());
		EXPECT_EQ(source.dequeued(), c.served);
	}
}

TEST(async_key_value_source, a_result_after_pruning_warns_and_calls_nothing)
{
	frozen_clock clock;
	test_source source(0, 5);
	source.m_hold = true;
	callback_count callback;
	std::string value;
	EXPECT_FALSE(source.lookup_delayed("old", value, -1ms, callback.handler()));
	// Once the pass has ended, the next key wakes the worker afresh and it
	// prunes before it serves; within the pass it would not.
	source.wait_for_passes(1);

	// Older than the time-to-live once another key wakes the worker.
	clock.advance(6ms);
	EXPECT_FALSE(source.lookup_delayed("new", value, -1ms));
	source.wait_for_dequeued(2);
	{
		trovi_log_recorder log;
		EXPECT_FALSE(source.deliver("old", "late value"));
		EXPECT_EQ(
		    log.count("async_key_value_source: Container not found when committing to "
		              "container cache. Either the container no longer exists or the "
		              "container lookup took longer than the timeout."),
		    1u);
	}
	EXPECT_EQ(callback.calls, 0);
	// The young request survived the pass.
	EXPECT_TRUE(source.deliver("new", "fresh"));
	EXPECT_TRUE(source.lookup("new", value));
	EXPECT_EQ(value, "fresh");
}

TEST(async_key_value_source, a_value_within_the_time_to_live_is_kept)
{
	frozen_clock clock;
	test_source source(0, 5);
	source.m_hold = true;
	std::string value;
	EXPECT_FALSE(source.lookup_delayed("kept", value, -1ms));
	source.wait_for_passes(1);
	// An age equal to the time-to-live is not yet too old.
	clock.advance(5ms);
	EXPECT_FALSE(source.lookup_delayed("other", value, -1ms));
	source.wait_for_dequeued(2);
	EXPECT_TRUE(source.deliver("kept", "v"));
}

TEST(async_key_value_source, stop_before_start_and_twice_does_nothing)
{
	{
		test_source never_started;
		never_started.stop();
		never_started.stop();
		EXPECT_EQ(never_started.passes(), 0u);
	}
	test_source source;
	std::string value;
	EXPECT_FALSE(source.lookup("abc", value));
	source.wait_for_stored(1);
	source.stop();
	source.stop();
	const size_t passes = source.passes();
	// A stopped source serves nothing: its new worker ends at once.
	EXPECT_FALSE(source.lookup("def", value));
	source.stop();
	EXPECT_EQ(source.passes(), passes);
	EXPECT_EQ(source.dequeued(), std::vector<std::string>{"abc"});
}

TEST(async_key_value_source, destruction_wakes_and_joins_a_sleeping_worker)
{
	// Asleep until a far due time, and asleep on an empty queue.
	{
		test_source source;
		std::string value;
		EXPECT_FALSE(source.lookup_delayed("later", value, std::chrono::hours(1)));
	}
	test_source source;
	std::string value;
	EXPECT_FALSE(source.lookup("abc", value));
	source.wait_for_stored(1);
}

TEST(async_key_value_source, a_throwing_lookup_does_not_end_the_worker)
{
	test_source source;
	source.m_throw_for = "bad";
	std::string value;
	trovi_log_recorder log;
	EXPECT_FALSE(source.lookup("bad", value));
	source.wait_for_dequeued(1);
	EXPECT_FALSE(source.lookup("good", value));
	source.wait_for_stored(1);
	// Logged by the worker before it went on to the next key.
	EXPECT_EQ(log.count("lookup of bad broke"), 1u);
	EXPECT_TRUE(source.lookup("good", value));
	EXPECT_EQ(value, "value of good");
}

TEST(async_key_value_source, a_caller_with_a_maximum_wait_gets_the_value_at_once)
{
	test_source source(60000);
	std::string value;
	EXPECT_TRUE(source.lookup("abc", value));
	EXPECT_EQ(value, "value of abc");
}
