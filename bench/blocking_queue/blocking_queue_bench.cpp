// Cost of handing an item over through the three-priority queue: one put and
// one get on an idle queue, and the throughput of four producers feeding one
// consumer (producers retry a refused put, so every item arrives).
#include "thread_safe_container/blocking_queue.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>
#include <vector>

namespace
{
using item_queue = thread_safe_container::blocking_queue<std::shared_ptr<int>>;

void put_get_uncontended(benchmark::State &state)
{
	item_queue queue(1000);
	auto item = std::make_shared<int>(1);
	std::shared_ptr<int> out;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(queue.put(item, item_queue::DEFAULT_PRIORITY));
		queue.get(&out, 0);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(put_get_uncontended);

void four_producers_one_consumer(benchmark::State &state)
{
	const int producers = 4;
	const int per_producer = 50000;
	item_queue queue(static_cast<unsigned int>(state.range(0)));
	auto item = std::make_shared<int>(1);
	for(auto _ : state)
	{
		std::vector<std::thread> threads;
		for(int p = 0; p < producers; ++p)
		{
			threads.emplace_back(
			    [&queue, &item, p]
			    {
				    const auto priority =
				        static_cast<item_queue::item_priority>(p % 3);
				    for(int i = 0; i < per_producer; ++i)
				    {
					    while(!queue.put(item, priority))
					    {
						    std::this_thread::yield();
					    }
				    }
			    });
		}
		std::shared_ptr<int> out;
		for(int received = 0; received < producers * per_producer;)
		{
			if(queue.get(&out, 100))
			{
				++received;
			}
		}
		for(auto &t : threads)
		{
			t.join();
		}
	}
	state.SetItemsProcessed(state.iterations() * producers * per_producer);
}
BENCHMARK(four_producers_one_consumer)
    ->Arg(64)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
} // namespace

BENCHMARK_MAIN();
