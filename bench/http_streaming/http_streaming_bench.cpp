// JSON lines of about 1 KB through the streaming handler's parser and jq
// chain (the identity program alone, and three programs of which only the
// last yields), beside JsonCpp parsing the same lines alone; and one
// collector poll over 1, 64 and 1,000 idle handlers beside one raw poll of
// the same descriptors. Logging at info, as the agent runs.
#include "http/socket_collector.h"
#include "http/socket_data_handler.h"

#include <json/json.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int LINES = 64;

struct counting_owner
{
	size_t documents = 0;
	void on_json(std::shared_ptr<Json::Value>, const std::string &) { documents++; }
};

std::string line_of_1k(int n)
{
	std::string line =
	    "{\"type\":\"MODIFIED\",\"object\":{\"kind\":\"Pod\",\"metadata\":{\"name\":\"pod-" +
	    std::to_string(n) + "\",\"labels\":{";
	for(int i = 0; line.size() < 1000; i++)
	{
		line += (i == 0 ? "" : ",") + std::string("\"label") + std::to_string(i) +
		        "\":\"value" + std::to_string(i) + "\"";
	}
	return line + "}}}}";
}

// One chunk of LINES lines (newline-delimited) and the lines themselves.
const std::vector<std::string> &lines()
{
	static const std::vector<std::string> s_lines = []
	{
		std::vector<std::string> v;
		for(int i = 0; i < LINES; i++)
		{
			v.push_back(line_of_1k(i));
		}
		return v;
	}();
	return s_lines;
}

std::string chunk()
{
	std::string body;
	for(const auto &l : lines())
	{
		body += l + "\n";
	}
	char size[32];
	snprintf(size, sizeof(size), "%zx\r\n", body.size());
	return size + body + "\r\n";
}

void handler_lines(benchmark::State &state, const std::vector<std::string> &filters)
{
	counting_owner owner;
	socket_data_handler<counting_owner> handler(owner, "bench", "http://127.0.0.1:80/", "/",
	                                            "1.1", 1000, nullptr, nullptr, true, false,
	                                            524288, false, 104857600, 1000);
	handler.set_json_callback(&counting_owner::on_json);
	for(const auto &f : filters)
	{
		handler.add_json_filter(f);
	}
	const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
	handler.process(head.data(), head.size(), true);
	const std::string body = chunk();
	for(auto _ : state)
	{
		handler.process(body.data(), body.size(), true);
	}
	if(owner.documents != static_cast<size_t>(state.iterations()) * LINES)
	{
		state.SkipWithError("not every line reached the owner");
	}
	state.SetItemsProcessed(state.iterations() * LINES);
	state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

void BM_handler_identity(benchmark::State &state)
{
	handler_lines(state, {"."});
}

void BM_handler_three_programs(benchmark::State &state)
{
	handler_lines(state, {".absent // empty", ".object.missing // empty", "."});
}

void BM_jsoncpp_parse_anchor(benchmark::State &state)
{
	int64_t bytes = 0;
	for(const auto &l : lines())
	{
		bytes += static_cast<int64_t>(l.size()) + 1;
	}
	for(auto _ : state)
	{
		for(const auto &l : lines())
		{
			Json::Value value;
			Json::Reader().parse(l, value, true);
			benchmark::DoNotOptimize(value);
		}
	}
	state.SetItemsProcessed(state.iterations() * LINES);
	state.SetBytesProcessed(state.iterations() * bytes);
}

// An idle handler over an eventfd that is never signalled.
struct idle_handler
{
	int fd;
	std::string id = "idle";
	int get_socket(long) { return fd; }
	bool is_enabled() const { return true; }
	int on_data() { return 0; }
	int get_socket_error() const { return 0; }
	const std::string &get_id() const { return id; }
};

std::vector<int> open_idle(size_t count)
{
	rlimit limit;
	getrlimit(RLIMIT_NOFILE, &limit);
	if(limit.rlim_cur < count + 64)
	{
		limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, count + 64);
		setrlimit(RLIMIT_NOFILE, &limit);
	}
	std::vector<int> fds;
	for(size_t i = 0; i < count; i++)
	{
		const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
		if(fd < 0)
		{
			break;
		}
		fds.push_back(fd);
	}
	return fds;
}

void close_all(const std::vector<int> &fds)
{
	for(const int fd : fds)
	{
		close(fd);
	}
}

void BM_collector_poll(benchmark::State &state)
{
	const auto fds = open_idle(static_cast<size_t>(state.range(0)));
	if(fds.size() != static_cast<size_t>(state.range(0)))
	{
		state.SkipWithError("descriptor limit too low");
		close_all(fds);
		return;
	}
	socket_collector<idle_handler> collector;
	for(const int fd : fds)
	{
		collector.add(std::make_shared<idle_handler>(idle_handler{fd}));
	}
	for(auto _ : state)
	{
		collector.get_data();
	}
	if(collector.get_sockets().size() != fds.size())
	{
		state.SkipWithError("handlers were dropped");
	}
	close_all(fds);
}

void BM_raw_poll_anchor(benchmark::State &state)
{
	const auto fds = open_idle(static_cast<size_t>(state.range(0)));
	std::vector<pollfd> set;
	for(const int fd : fds)
	{
		set.push_back(pollfd{fd, POLLIN | POLLPRI, 0});
	}
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(::poll(set.data(), set.size(), 0));
	}
	close_all(fds);
}
} // namespace

BENCHMARK(BM_handler_identity);
BENCHMARK(BM_handler_three_programs);
BENCHMARK(BM_jsoncpp_parse_anchor);
BENCHMARK(BM_collector_poll)->Arg(1)->Arg(64)->Arg(1000);
BENCHMARK(BM_raw_poll_anchor)->Arg(1)->Arg(64)->Arg(1000);

int main(int argc, char **argv)
{
	// The library starts at trace; the agent logs at info unless told otherwise.
	g_logger.set_severity(trovi_logger::SEV_INFO);
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
