/*
 * Checks a bounded blocking queue with three priorities: the order of reading, the capacity,
 * time-outs, ownership of items and use by several threads. Capacity counts for each priority
 * separately, and put() refuses an item rather than waiting for room. Most reads pass a time-out
 * of 0, so an empty queue answers at once.
 */
#include "thread_safe_container/blocking_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using thread_safe_container::blocking_queue;
using queue = blocking_queue<int>;

TEST(blocking_queue, reads_by_priority_then_fifo)
{
	queue q(10);
	ASSERT_TRUE(q.put(21, queue::LOW_PRIORITY));
	ASSERT_TRUE(q.put(11, queue::DEFAULT_PRIORITY));
	ASSERT_TRUE(q.put(1, queue::HIGH_PRIORITY));
	ASSERT_TRUE(q.put(12, queue::DEFAULT_PRIORITY));
	ASSERT_TRUE(q.put(2, queue::HIGH_PRIORITY));
	EXPECT_EQ(q.size(queue::HIGH_PRIORITY), 2u);
	EXPECT_EQ(q.size(queue::DEFAULT_PRIORITY), 2u);
	EXPECT_EQ(q.size(queue::LOW_PRIORITY), 1u);
	std::vector<int> order;
	int item = 0;
	// A zero time-out makes get() return false once the queue is empty, which ends the loop.
	while(q.get(&item, 0))
	{
		order.push_back(item);
	}
	EXPECT_EQ(order, (std::vector<int>{1, 2, 11, 12, 21}));
}

// The capacity of 2 holds for each priority by itself: a third low item is refused while high and
// default ones still fit. The four reads return 4, 5, 6 and 1; the last frees a low slot, so 8 is
// accepted.
TEST(blocking_queue, full_priority_refuses_only_its_own_items)
{
	queue q(2);
	EXPECT_TRUE(q.put(1, queue::LOW_PRIORITY));
	EXPECT_TRUE(q.put(2, queue::LOW_PRIORITY));
	EXPECT_FALSE(q.put(3, queue::LOW_PRIORITY));
	EXPECT_TRUE(q.put(4, queue::HIGH_PRIORITY));
	EXPECT_TRUE(q.put(5, queue::DEFAULT_PRIORITY));
	EXPECT_TRUE(q.put(6, queue::DEFAULT_PRIORITY));
	EXPECT_FALSE(q.put(7, queue::DEFAULT_PRIORITY));
	EXPECT_EQ(q.size(queue::LOW_PRIORITY), 2u);
	int item = 0;
	ASSERT_TRUE(q.get(&item, 0));
	EXPECT_EQ(item, 4);
	ASSERT_TRUE(q.get(&item, 0));
	ASSERT_TRUE(q.get(&item, 0));
	ASSERT_TRUE(q.get(&item, 0));
	EXPECT_EQ(item, 1);
	EXPECT_TRUE(q.put(8, queue::LOW_PRIORITY));
}

TEST(blocking_queue, timeout_leaves_item_untouched)
{
	queue q(1);
	int item = 77;
	EXPECT_FALSE(q.get(&item, 5));
	EXPECT_EQ(item, 77);
	q.put(3);
	// A null target still removes the item, which is why the next read finds nothing.
	EXPECT_TRUE(q.get(nullptr, 0));
	EXPECT_FALSE(q.get(&item, 0));
}

TEST(blocking_queue, moves_ownership_and_drops_refused_items)
{
	blocking_queue<std::shared_ptr<int>> q(1);
	auto kept = std::make_shared<int>(1);
	auto refused = std::make_shared<int>(2);
	std::weak_ptr<int> refused_watch = refused;
	EXPECT_TRUE(q.put(std::move(kept)));
	EXPECT_FALSE(q.put(std::move(refused)));
	// A refused item is destroyed, not handed back: put() has taken over the pointer, and no owner
	// is left after it returns.
	EXPECT_TRUE(refused_watch.expired());
	std::shared_ptr<int> out;
	ASSERT_TRUE(q.get(&out, 0));
	EXPECT_EQ(*out, 1);
	// A count of 1 shows that the queue keeps no copy of an item it has given out.
	EXPECT_EQ(out.use_count(), 1);
}

TEST(blocking_queue, producers_and_consumers_lose_nothing)
{
	const int producers = 4;
	const int per_producer = 500;
	// Room for all 2000 items, so no put is refused even though producers 0 and 3 share a
	// priority. The consumers stop only when 2000 items are taken.
	blocking_queue<int> q(producers * per_producer);
	std::atomic<long> sum(0);
	std::atomic<int> taken(0);
	std::vector<std::thread> threads;
	for(int c = 0; c < 2; ++c)
	{
		threads.emplace_back(
		    [&]()
		    {
			    int item = 0;
			    while(taken.load() < producers * per_producer)
			    {
				    // The short time-out lets a consumer recheck the count after the other one has
				    // taken the last item, instead of blocking for good.
				    if(q.get(&item, 10))
				    {
					    sum += item;
					    ++taken;
				    }
			    }
		    });
	}
	for(int p = 0; p < producers; ++p)
	{
		threads.emplace_back(
		    [&q, p]()
		    {
			    for(int i = 1; i <= per_producer; ++i)
			    {
				    ASSERT_TRUE(q.put(i, static_cast<queue::item_priority>(p % 3)));
			    }
		    });
	}
	for(std::thread &t : threads)
	{
		t.join();
	}
	EXPECT_EQ(taken.load(), producers * per_producer);
	// Each producer adds 1 to 500, which is 125250, so four give 501000. A lost or doubled item
	// would normally shift this sum or the count.
	EXPECT_EQ(sum.load(), static_cast<long>(producers) * per_producer * (per_producer + 1) / 2);
}
