// Costs on the paths the agent takes all the time: a filtered-out log line,
// a written one, a queue hand-over, and a setting lookup at start-up.
#include "config/type_config.h"
#include "config/yaml_configuration.h"
#include "logging/common_logger.h"
#include "logging/log_sink.h"
#include "thread_safe_container/blocking_queue.h"

#include <Poco/Channel.h>
#include <Poco/Logger.h>

#include <benchmark/benchmark.h>

namespace
{
// Drops each message, so written_line measures the logging path up to the channel without any
// output cost.
class null_channel : public Poco::Channel
{
public:
	void log(const Poco::Message &) override {}
};

const log_sink s_sink(__FILE__, "");

// The benchmark library may call a benchmark function several times while it settles the iteration
// count, so this has to bear repetition: the named Poco logger and the static channel persist,
// while g_log gets a new common_logger each time.
void install_logger()
{
	static Poco::AutoPtr<null_channel> channel(new null_channel());
	Poco::Logger &logger = Poco::Logger::get("bench_console");
	logger.setChannel(channel);
	// Poco's own level lets trace and above through, which leaves the choice to the information
	// thresholds given to common_logger.
	logger.setLevel(Poco::Message::PRIO_TRACE);
	g_log = std::make_unique<common_logger>(
	    nullptr, &logger, Poco::Message::PRIO_INFORMATION, Poco::Message::PRIO_INFORMATION,
	    std::vector<std::string>{}, std::vector<std::string>{"settings_logging_bench: info"});
}

void filtered_line(benchmark::State &state)
{
	install_logger();
	for(auto _ : state)
	{
		if(s_sink.is_enabled(Poco::Message::PRIO_DEBUG))
		{
			s_sink.log(Poco::Message::PRIO_DEBUG, __LINE__, "value %d", 1);
		}
	}
}
BENCHMARK(filtered_line);

void written_line(benchmark::State &state)
{
	install_logger();
	for(auto _ : state)
	{
		if(s_sink.is_enabled(Poco::Message::PRIO_INFORMATION))
		{
			s_sink.log(Poco::Message::PRIO_INFORMATION, __LINE__, "value %d of %s", 1,
			           "x");
		}
	}
}
BENCHMARK(written_line);

void queue_hand_over(benchmark::State &state)
{
	thread_safe_container::blocking_queue<int> queue(1000);
	int item = 0;
	for(auto _ : state)
	{
		// One thread puts and then takes, so the queue of 1000 never fills and get finds its item
		// without waiting; contention is not measured.
		benchmark::DoNotOptimize(queue.put(1));
		queue.get(&item, 0);
	}
	benchmark::DoNotOptimize(item);
}
BENCHMARK(queue_hand_over);

void scalar_lookup(benchmark::State &state)
{
	// The YAML is parsed once, ahead of the loop, so only the walk from a through b to c is timed.
	yaml_configuration config(std::string("a:\n  b:\n    c: 17\nd: 1\ne: 2\n"));
	int value = 0;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(config.get_scalar_depth("a", "b", "c", value));
	}
}
BENCHMARK(scalar_lookup);
} // namespace

BENCHMARK_MAIN();
