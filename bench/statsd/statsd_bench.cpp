// Cost of taking statsite's output: one line into a record beside the
// conversion and the split it is made of, and 100,000 lines (100 statsite
// flushes) read from a pipe beside reading the same lines with fgets; and
// the format check of application payloads from 16 KiB to 16 MiB.
#include "inspector/statsd_metric.h"
#include "logging/common_logger.h"
#include "statsd/statsite_proxy.h"
#include "utils/trovi_strings.h"

#include <Poco/Logger.h>
#include <Poco/NullChannel.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace
{
const std::vector<std::string> &sample_lines()
{
	static const std::vector<std::string> lines = {
	    "counts.web+1$requests#env:prod,zone=b|12.000000|100\n",
	    "gauges.queue.depth|3.000000|100\n",
	    "timers.api.latency.p95|250.000000|100\n",
	    "sets.$users|42.000000|100\n",
	};
	return lines;
}

void parse_line(benchmark::State &state)
{
	const auto &lines = sample_lines();
	size_t i = 0;
	for(auto _ : state)
	{
		// A new record for each line keeps fields of the previous one out of the result; its
		// construction is part of the measured time.
		statsd_metric metric;
		benchmark::DoNotOptimize(metric.parse_line(lines[i++ % lines.size()]));
	}
	state.SetItemsProcessed(state.iterations());
}

void strtod_of_the_value(benchmark::State &state)
{
	std::vector<std::string> values;
	for(const auto &line : sample_lines())
	{
		// Keeps the text after the first '|', for example "12.000000|100\n"; strtod then stops at
		// the second '|' and yields 12.
		values.push_back(line.substr(line.find('|') + 1));
	}
	size_t i = 0;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(std::strtod(values[i++ % values.size()].c_str(), nullptr));
	}
	state.SetItemsProcessed(state.iterations());
}

void split_of_the_line(benchmark::State &state)
{
	const auto &lines = sample_lines();
	size_t i = 0;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(trovi_split(lines[i++ % lines.size()], '|'));
	}
	state.SetItemsProcessed(state.iterations());
}

// 100 statsite flushes of 1,000 distinct counters, one second apart.
const std::string &flush_text()
{
	// Built by the first caller and shared afterwards. That caller is a writer thread, which is
	// fine because initialization of a local static is thread-safe. Seconds 100 to 199 with 1,000
	// names each give 100,000 lines, about 3.4 MB.
	static const std::string text = []
	{
		std::string out;
		for(int second = 0; second < 100; ++second)
		{
			for(int i = 0; i < 1000; ++i)
			{
				out += "counts.app.metric" + std::to_string(i) + "|1.000000|" +
				       std::to_string(100 + second) + "\n";
			}
		}
		return out;
	}();
	return text;
}

// A pipe whose far end a thread fills with the flush and then closes.
struct filled_pipe
{
	filled_pipe()
	{
		int fds[2];
		if(pipe(fds) != 0)
		{
			std::abort();
		}
		stream = fdopen(fds[0], "r");
		// The text is far larger than a pipe usually buffers, so writing it from the reading
		// thread would block forever. The descriptor is captured by value because fds is gone once
		// the constructor returns.
		writer = std::thread(
		    [fd = fds[1]]
		    {
			    const std::string &text = flush_text();
			    size_t done = 0;
			    while(done < text.size())
			    {
				    // A write to a pipe can take only part of the data, so done marks where the
				    // next one resumes.
				    const ssize_t n =
				        write(fd, text.data() + done, text.size() - done);
				    if(n <= 0)
				    {
					    break;
				    }
				    done += static_cast<size_t>(n);
			    }
			    // Closing the write end gives the reader its end of file, on which the fgets loop
			    // depends.
			    close(fd);
		    });
	}
	~filled_pipe()
	{
		// The join comes first: closing the read end under a running writer would raise SIGPIPE,
		// and destroying a joinable thread terminates the program. It returns only when the writer
		// is done, so the user must have drained the stream by then.
		writer.join();
		fclose(stream);
	}
	FILE *stream;
	std::thread writer;
};

void read_metrics_from_a_pipe(benchmark::State &state)
{
	for(auto _ : state)
	{
		filled_pipe source;
		// Declared after source, so the proxy is destroyed before the stream is closed.
		statsite_proxy proxy({nullptr, source.stream});
		size_t records = 0;
		// One call need not return the whole text, so the loop runs until the record total matches
		// the line count of flush_text; the two numbers must change together.
		while(records < 100000)
		{
			for(const auto &entry : proxy.read_metrics(nullptr))
			{
				records += std::get<0>(entry.second).size();
			}
		}
		benchmark::DoNotOptimize(records);
	}
	state.SetItemsProcessed(state.iterations() * 100000);
}

void fgets_from_a_pipe(benchmark::State &state)
{
	for(auto _ : state)
	{
		filled_pipe source;
		// The longest line has 34 characters, so each fgets call returns one whole line.
		char buffer[300];
		size_t lines = 0;
		while(fgets(buffer, sizeof(buffer), source.stream) != nullptr)
		{
			++lines;
		}
		benchmark::DoNotOptimize(lines);
	}
	state.SetItemsProcessed(state.iterations() * 100000);
}
void format_check_of_a_payload(benchmark::State &state)
{
	std::string text;
	// Whole 17-byte lines are added, so the text can pass the requested size slightly: 16384 gives
	// 964 lines, or 16388 bytes. The byte rate below therefore uses the real size.
	while(text.size() < static_cast<size_t>(state.range(0)))
	{
		text += "web.requests:1|c\n";
	}
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(statsite_proxy::validate_buffer(text.data(), text.size()));
	}
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
} // namespace

BENCHMARK(parse_line);
BENCHMARK(strtod_of_the_value);
BENCHMARK(split_of_the_line);
BENCHMARK(read_metrics_from_a_pipe)->Unit(benchmark::kMillisecond);
BENCHMARK(fgets_from_a_pipe)->Unit(benchmark::kMillisecond);
// The library adds both ends and the powers of 32 between them, giving 16 KiB, 32 KiB, 1 MiB and
// 16 MiB.
BENCHMARK(format_check_of_a_payload)
    ->RangeMultiplier(32)
    ->Range(16 << 10, 16 << 20)
    ->Unit(benchmark::kMillisecond);

// Written out in place of BENCHMARK_MAIN so that g_log is set before any benchmark runs.
int main(int argc, char **argv)
{
	// Logged at info, as the agent runs: the proxy's trace and debug lines are filtered.
	Poco::Logger &logger = Poco::Logger::create("statsd_bench", new Poco::NullChannel,
	                                            Poco::Message::PRIO_INFORMATION);
	g_log = std::make_unique<common_logger>(
	    &logger, nullptr, Poco::Message::PRIO_INFORMATION, Poco::Message::PRIO_FATAL,
	    std::vector<std::string>(), std::vector<std::string>());
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
