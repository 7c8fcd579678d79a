// Cost of the runtime services on hot paths, each beside its anchor:
// - one event through the listener registry with 1 and 8 listeners, beside
//   the same virtual calls on a plain vector without the registry's lock;
// - one POSIX queue send plus receive of 1 KiB and 8 KiB, beside a pipe
//   write plus read of the same bytes.
#include "event_source/event_listener.h"
#include "event_source/event_source.h"
#include "posix_queue/posix_queue.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
class counting_listener : public event_listener
{
public:
	void process_event(trovi_evt *event) override
	{
		benchmark::DoNotOptimize(event);
		++m_count;
	}
	uint64_t m_count = 0;
};

class idle_source : public event_source
{
public:
	void start() override {}
};

trovi_evt *some_event()
{
	static int s_storage;
	return reinterpret_cast<trovi_evt *>(&s_storage);
}

void registry_fan_out(benchmark::State &state)
{
	idle_source source;
	for(int64_t i = 0; i < state.range(0); ++i)
	{
		source.register_event_listener(std::make_shared<counting_listener>());
	}
	trovi_evt *event = some_event();
	for(auto _ : state)
	{
		source.process_event(event);
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(registry_fan_out)->Arg(1)->Arg(8);

void plain_virtual_calls(benchmark::State &state)
{
	std::vector<std::shared_ptr<event_listener>> listeners;
	for(int64_t i = 0; i < state.range(0); ++i)
	{
		listeners.push_back(std::make_shared<counting_listener>());
	}
	trovi_evt *event = some_event();
	for(auto _ : state)
	{
		for(const auto &listener : listeners)
		{
			listener->process_event(event);
		}
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}
BENCHMARK(plain_virtual_calls)->Arg(1)->Arg(8);

void posix_queue_round_trip(benchmark::State &state)
{
	const std::string name = "/tvx_bench_" + std::to_string(getpid());
	posix_queue::remove(name);
	const size_t size = static_cast<size_t>(state.range(0));
	{
		posix_queue receiver(name, posix_queue::RECEIVE, 1, 8192);
		posix_queue sender(name, posix_queue::SEND, 1, 8192);
		const std::string message(size, 'q');
		for(auto _ : state)
		{
			if(!sender.send(message))
			{
				state.SkipWithError("send failed");
				break;
			}
			benchmark::DoNotOptimize(receiver.receive(0));
		}
	}
	posix_queue::remove(name);
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(posix_queue_round_trip)->Arg(1024)->Arg(8192);

void pipe_round_trip(benchmark::State &state)
{
	int fds[2];
	if(pipe(fds) != 0)
	{
		state.SkipWithError("no pipe");
		return;
	}
	const size_t size = static_cast<size_t>(state.range(0));
	const std::string message(size, 'p');
	std::vector<char> buffer(size);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(write(fds[1], message.data(), size));
		size_t got = 0;
		while(got < size)
		{
			const ssize_t n = read(fds[0], buffer.data() + got, size - got);
			if(n <= 0)
			{
				break;
			}
			got += static_cast<size_t>(n);
		}
		// The receiving side of the queue hands out a fresh vector each time.
		benchmark::DoNotOptimize(std::vector<char>(buffer.begin(), buffer.end()));
	}
	close(fds[0]);
	close(fds[1]);
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(pipe_round_trip)->Arg(1024)->Arg(8192);
} // namespace

BENCHMARK_MAIN();
