#include "case_names.h"
#include "thread_safe_container/blocking_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using int_queue = thread_safe_container::blocking_queue<int>;
using priority = int_queue::item_priority;

struct order_case
{
	const char *name;
	std::vector<std::pair<int, priority>> puts;
	std::vector<int> expected;
};

void PrintTo(const order_case &c, std::ostream *os)
{
	*os << c.name;
}

class blocking_queue_order : public ::testing::TestWithParam<order_case>
{
};

TEST_P(blocking_queue_order, takes_the_most_urgent_priority_first_and_fifo_within_one)
{
	const order_case &c = GetParam();
	int_queue queue(10);
	for(const auto &put : c.puts)
	{
		ASSERT_TRUE(queue.put(put.first, put.second));
	}
	std::vector<int> taken;
	int item = -1;
	while(queue.get(&item, 0))
	{
		taken.push_back(item);
	}
	EXPECT_EQ(c.expected, taken);
}

INSTANTIATE_TEST_SUITE_P(cases, blocking_queue_order,
                         ::testing::Values(order_case{"reverse_priorities",
                                                      {{2, int_queue::LOW_PRIORITY},
                                                       {1, int_queue::DEFAULT_PRIORITY},
                                                       {0, int_queue::HIGH_PRIORITY}},
                                                      {0, 1, 2}},
                                           order_case{"fifo_in_one_priority",
                                                      {{5, int_queue::DEFAULT_PRIORITY},
                                                       {3, int_queue::DEFAULT_PRIORITY},
                                                       {9, int_queue::DEFAULT_PRIORITY}},
                                                      {5, 3, 9}},
                                           order_case{"interleaved",
                                                      {{20, int_queue::LOW_PRIORITY},
                                                       {10, int_queue::DEFAULT_PRIORITY},
                                                       {21, int_queue::LOW_PRIORITY},
                                                       {0, int_queue::HIGH_PRIORITY},
                                                       {11, int_queue::DEFAULT_PRIORITY},
                                                       {1, int_queue::HIGH_PRIORITY}},
                                                      {0, 1, 10, 11, 20, 21}},
                                           order_case{"empty", {}, {}}),
                         tvx_test::case_name());

TEST(blocking_queue, a_full_priority_refuses_while_the_others_accept)
{
	int_queue queue(2);
	EXPECT_TRUE(queue.put(1, int_queue::LOW_PRIORITY));
	EXPECT_TRUE(queue.put(2, int_queue::LOW_PRIORITY));
	EXPECT_FALSE(queue.put(3, int_queue::LOW_PRIORITY));
	EXPECT_TRUE(queue.put(4, int_queue::HIGH_PRIORITY));
	EXPECT_TRUE(queue.put(5, int_queue::DEFAULT_PRIORITY));

	EXPECT_EQ(1u, queue.size(int_queue::HIGH_PRIORITY));
	EXPECT_EQ(1u, queue.size(int_queue::DEFAULT_PRIORITY));
	EXPECT_EQ(2u, queue.size(int_queue::LOW_PRIORITY));

	// Taking one item makes room in its own priority only.
	int item = 0;
	ASSERT_TRUE(queue.get(&item, 0));
	EXPECT_EQ(4, item);
	EXPECT_FALSE(queue.put(6, int_queue::LOW_PRIORITY));
	ASSERT_TRUE(queue.get(&item, 0));
	ASSERT_TRUE(queue.get(&item, 0));
	EXPECT_EQ(1, item);
	EXPECT_TRUE(queue.put(7, int_queue::LOW_PRIORITY));
	EXPECT_EQ(2u, queue.size(int_queue::LOW_PRIORITY));
}

TEST(blocking_queue, a_priority_outside_the_three_is_refused)
{
	int_queue queue(2);
	for(int raw : {-1, 3, 1000})
	{
		auto priority = static_cast<int_queue::item_priority>(raw);
		EXPECT_FALSE(queue.put(raw, priority)) << raw;
		EXPECT_EQ(0u, queue.size(priority)) << raw;
	}
	int item = 0;
	EXPECT_FALSE(queue.get(&item, 0));
}

TEST(blocking_queue, capacity_zero_refuses_everything_and_never_yields)
{
	int_queue queue(0);
	for(priority p :
	    {int_queue::HIGH_PRIORITY, int_queue::DEFAULT_PRIORITY, int_queue::LOW_PRIORITY})
	{
		EXPECT_FALSE(queue.put(1, p));
		EXPECT_EQ(0u, queue.size(p));
	}
	int item = 42;
	EXPECT_FALSE(queue.get(&item, 1));
	EXPECT_EQ(42, item);
}

TEST(blocking_queue, get_on_an_empty_queue_times_out_and_leaves_the_output)
{
	int_queue queue(4);
	int item = 42;
	const auto start = std::chrono::steady_clock::now();
	EXPECT_FALSE(queue.get(&item, 20));
	const auto waited = std::chrono::steady_clock::now() - start;
	EXPECT_EQ(42, item);
	// It waited rather than returning at once.
	EXPECT_GE(waited, std::chrono::milliseconds(15));
}

TEST(blocking_queue, a_put_wakes_a_waiting_get)
{
	int_queue queue(4);
	std::atomic<bool> waiting{false};
	bool got = false;
	int item = 0;
	std::thread consumer(
	    [&]
	    {
		    waiting = true;
		    // Without the wake-up this would return false after a minute.
		    got = queue.get(&item, 60000);
	    });
	while(!waiting)
	{
		std::this_thread::yield();
	}
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
	ASSERT_TRUE(queue.put(7, int_queue::LOW_PRIORITY));
	consumer.join();
	EXPECT_TRUE(got);
	EXPECT_EQ(7, item);
}

TEST(blocking_queue, get_without_an_output_discards_the_front_item)
{
	int_queue queue(4);
	ASSERT_TRUE(queue.put(1, int_queue::DEFAULT_PRIORITY));
	ASSERT_TRUE(queue.put(2, int_queue::DEFAULT_PRIORITY));
	EXPECT_TRUE(queue.get(nullptr, 0));
	EXPECT_EQ(1u, queue.size(int_queue::DEFAULT_PRIORITY));
	int item = 0;
	ASSERT_TRUE(queue.get(&item, 0));
	EXPECT_EQ(2, item);
}

TEST(blocking_queue, moves_items_in_and_out)
{
	thread_safe_container::blocking_queue<std::unique_ptr<int>> queue(2);
	ASSERT_TRUE(queue.put(std::make_unique<int>(5), decltype(queue)::HIGH_PRIORITY));
	std::unique_ptr<int> item;
	ASSERT_TRUE(queue.get(&item, 0));
	ASSERT_NE(nullptr, item);
	EXPECT_EQ(5, *item);
}

TEST(blocking_queue, a_refused_item_is_dropped_and_destroying_the_queue_releases_the_rest)
{
	using shared_queue = thread_safe_container::blocking_queue<std::shared_ptr<int>>;
	auto kept = std::make_shared<int>(1);
	auto refused = std::make_shared<int>(2);
	std::weak_ptr<int> kept_ref = kept;
	std::weak_ptr<int> refused_ref = refused;
	{
		shared_queue queue(1);
		ASSERT_TRUE(queue.put(std::move(kept), shared_queue::LOW_PRIORITY));
		EXPECT_FALSE(queue.put(std::move(refused), shared_queue::LOW_PRIORITY));
		EXPECT_TRUE(refused_ref.expired());
		EXPECT_FALSE(kept_ref.expired());
	}
	EXPECT_TRUE(kept_ref.expired());
}

// Four producers, one consumer: every stored item arrives exactly once and
// each producer's items of one priority arrive in the order they were put.
TEST(blocking_queue, stress_four_producers_one_consumer)
{
	struct item
	{
		int producer;
		int priority;
		int sequence;
	};
	using item_queue = thread_safe_container::blocking_queue<item>;
	const int producers = 4;
	const int per_producer = 20000;
	item_queue queue(64);
	std::atomic<int> running{producers};
	std::vector<int> stored(producers, 0);

	std::vector<std::thread> threads;
	for(int p = 0; p < producers; ++p)
	{
		threads.emplace_back(
		    [&, p]
		    {
			    int sequence[3] = {0, 0, 0};
			    for(int i = 0; i < per_producer; ++i)
			    {
				    const int prio = (i + p) % 3;
				    if(queue.put(item{p, prio, sequence[prio]},
				                 static_cast<item_queue::item_priority>(prio)))
				    {
					    ++sequence[prio];
					    ++stored[p];
				    }
			    }
			    --running;
		    });
	}

	std::vector<std::vector<int>> next(producers, std::vector<int>(3, 0));
	int received = 0;
	bool in_order = true;
	item got{};
	for(;;)
	{
		// Sampled before the get: once no producer runs, an empty queue stays empty.
		const bool producing = running > 0;
		if(!queue.get(&got, producing ? 10 : 0))
		{
			if(!producing)
			{
				break;
			}
			continue;
		}
		in_order = in_order && got.sequence == next[got.producer][got.priority];
		next[got.producer][got.priority] = got.sequence + 1;
		++received;
	}
	for(auto &t : threads)
	{
		t.join();
	}
	int total_stored = 0;
	for(int s : stored)
	{
		total_stored += s;
	}
	EXPECT_TRUE(in_order);
	EXPECT_EQ(total_stored, received);
	EXPECT_GT(total_stored, 0);
	for(int prio = 0; prio < 3; ++prio)
	{
		EXPECT_EQ(0u, queue.size(static_cast<item_queue::item_priority>(prio)));
	}
}
} // namespace
