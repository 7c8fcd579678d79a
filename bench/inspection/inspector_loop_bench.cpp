// The inspector's per-event costs beside their anchors in the same run:
// next() over a capture file of 1,000,000 events beside the capture
// library's morv_next alone on the same file; rendering an fd parameter and
// a 1 KiB buffer beside a 1 KiB memcpy; a host-name match of a cached name
// with the debug line off (severity 6) and on (the default 8) beside a TBB
// concurrent map lookup.
#include "capture/morv_capture.h"
#include "capture/morv_codes.h"
#include "event/trovi_evt.h"
#include "events/morv_event.h"
#include "inspector/trovi.h"
#include "logger/trovi_logger.h"
#include "net/trovi_dns_manager.h"
#include "rings/morv_next.h"
#include "savefile/morv_dumper.h"
#include "savefile/morv_savefile_writer.h"
#include "threads/trovi_threadinfo.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <tbb/concurrent_unordered_map.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr uint64_t FILE_EVENTS = 1000000;
constexpr uint16_t READ_ENTER = 6;
constexpr uint16_t READ_EXIT = 7;

std::vector<uint8_t> encode(uint16_t type, uint64_t ts, uint64_t tid, uint32_t n, ...)
{
	std::vector<uint8_t> record(4096);
	char error[MORV_ERROR_BUF_LEN] = "";
	size_t size = 0;
	va_list args;
	va_start(args, n);
	morv_event_encode_params_v(record.data(), record.size(), &size, error, type, n, args);
	va_end(args);
	record.resize(size);
	morv_event_set_ts(reinterpret_cast<zek_evt_hdr *>(record.data()), ts);
	morv_event_set_tid(reinterpret_cast<zek_evt_hdr *>(record.data()), tid);
	return record;
}

// Pairs of read enter and exit events of one thread, written once per run.
const std::string &capture_file()
{
	static std::string s_path;
	if(!s_path.empty())
	{
		return s_path;
	}
	char templ[] = "/tmp/inspector_loop_bench.XXXXXX";
	const int fd = mkstemp(templ);
	close(fd);
	s_path = templ;
	char error[MORV_ERROR_BUF_LEN] = "";
	int32_t rc = 0;
	morv_open_args args{};
	args.mode = MORV_MODE_NODRIVER;
	morv_t *writer = morv_open(error, &rc, args);
	morv_dumper *dumper = morv_dump_open(&writer->m_file, s_path.c_str(), 0, true);
	const char data[64] = "GET / HTTP/1.1\r\n";
	for(uint64_t i = 0; i < FILE_EVENTS; i += 2)
	{
		std::vector<uint8_t> enter = encode(READ_ENTER, 1000 + i, 1, 2, int64_t{3}, 64u);
		std::vector<uint8_t> exit = encode(READ_EXIT, 1001 + i, 1, 2, int64_t{64},
		                                   static_cast<const void *>(data), size_t{64});
		morv_dump(&writer->m_file, dumper, reinterpret_cast<zek_evt_hdr *>(enter.data()), 0,
		          0);
		morv_dump(&writer->m_file, dumper, reinterpret_cast<zek_evt_hdr *>(exit.data()), 0,
		          0);
	}
	morv_dump_close(dumper);
	morv_close(writer);
	atexit([] { unlink(s_path.c_str()); });
	return s_path;
}

void bm_inspector_next_file(benchmark::State &state)
{
	const std::string &path = capture_file();
	uint64_t events = 0;
	for(auto _ : state)
	{
		trovi inspector;
		inspector.open(path);
		trovi_evt *evt = nullptr;
		int32_t rc;
		while((rc = inspector.next(&evt)) != MORV_EOF)
		{
			events += rc == MORV_SUCCESS ? 1 : 0;
		}
	}
	state.counters["ns_per_event"] = benchmark::Counter(
	    static_cast<double>(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	state.SetItemsProcessed(static_cast<int64_t>(events));
}

void bm_morv_next_file(benchmark::State &state)
{
	const std::string &path = capture_file();
	uint64_t events = 0;
	for(auto _ : state)
	{
		char error[MORV_ERROR_BUF_LEN] = "";
		int32_t rc = 0;
		morv_t *reader = morv_open_offline(path.c_str(), error, &rc);
		zek_evt_hdr *record = nullptr;
		uint16_t cpu = 0;
		while(morv_next(reader, &record, &cpu) == MORV_SUCCESS)
		{
			benchmark::DoNotOptimize(record);
			++events;
		}
		morv_close(reader);
	}
	state.counters["ns_per_event"] = benchmark::Counter(
	    static_cast<double>(events), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	state.SetItemsProcessed(static_cast<int64_t>(events));
}

// One bound event of a thread that holds descriptor 3.
struct render_fixture
{
	render_fixture(const std::vector<uint8_t> &record)
	    : m_record(record), m_thread(&m_inspector), m_evt(&m_inspector)
	{
		trovi_fdinfo_t file;
		file.m_type = MORV_FD_FILE;
		file.add_filename("/var/log/messages");
		m_thread.m_tid = m_thread.m_pid = 1;
		m_thread.add_fd(3, file);
		m_evt.bind(reinterpret_cast<zek_evt_hdr *>(m_record.data()), 0, 1);
		m_evt.m_tinfo = &m_thread;
	}
	trovi m_inspector;
	std::vector<uint8_t> m_record;
	trovi_threadinfo m_thread;
	trovi_evt m_evt;
};

void bm_render_fd(benchmark::State &state)
{
	render_fixture f(encode(READ_ENTER, 1, 1, 2, int64_t{3}, 64u));
	const char *resolved = nullptr;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(f.m_evt.get_param_as_str(0, &resolved));
	}
	state.SetItemsProcessed(state.iterations());
}

void bm_render_buffer_1k(benchmark::State &state)
{
	std::vector<char> data(1024, 'a');
	render_fixture f(encode(READ_EXIT, 1, 1, 2, int64_t{1024},
	                        static_cast<const void *>(data.data()), data.size()));
	const char *resolved = nullptr;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(f.m_evt.get_param_as_str(1, &resolved));
	}
	state.SetItemsProcessed(state.iterations());
}

void bm_memcpy_1k(benchmark::State &state)
{
	std::vector<char> src(1024, 'a');
	std::vector<char> dst(1025);
	for(auto _ : state)
	{
		memcpy(dst.data(), src.data(), src.size());
		benchmark::DoNotOptimize(dst.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}

// A manager with a resolver that answers at once; no refresh pass runs
// during the measurement (the wait blocks until the exit signal).
void bm_dns_match(benchmark::State &state)
{
	trovi_dns_manager::hooks hooks;
	hooks.resolve =
	    [](const std::string &, std::vector<trovi_dns_manager::resolved_address> &out)
	{
		trovi_dns_manager::resolved_address a = {};
		a.family = AF_INET;
		inet_pton(AF_INET, "10.0.0.1", a.bytes);
		out.push_back(a);
		return 0;
	};
	hooks.wait = [](std::shared_future<void> &exit, uint64_t)
	{
		exit.wait();
		return true;
	};
	trovi_dns_manager dns(hooks);
	const trovi_logger::severity saved = g_logger.get_severity();
	g_logger.add_callback_log([](std::string &&, trovi_logger::severity) {});
	g_logger.set_severity(static_cast<trovi_logger::severity>(state.range(0)));
	uint32_t addr = 0;
	inet_pton(AF_INET, "10.0.0.1", &addr);
	dns.match("db.example", AF_INET, &addr, 1);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(dns.match("db.example", AF_INET, &addr, 2));
	}
	g_logger.set_severity(saved);
	g_logger.remove_callback_log();
	state.SetItemsProcessed(state.iterations());
}

void bm_tbb_find(benchmark::State &state)
{
	tbb::concurrent_unordered_map<std::string, int> map;
	map["db.example"] = 1;
	const std::string key = "db.example";
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(map.find(key));
	}
	state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(bm_inspector_next_file)
    ->Name("inspector/next_file_1m_events")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bm_morv_next_file)
    ->Name("inspector/anchor_morv_next_file_1m_events")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bm_render_fd)->Name("render/fd");
BENCHMARK(bm_render_buffer_1k)->Name("render/bytebuf_1k");
BENCHMARK(bm_memcpy_1k)->Name("render/anchor_memcpy_1k");
BENCHMARK(bm_dns_match)->Name("dns/match_cached_sev6")->Arg(6);
BENCHMARK(bm_dns_match)->Name("dns/match_cached_sev8")->Arg(8);
BENCHMARK(bm_tbb_find)->Name("dns/anchor_tbb_concurrent_map_find");
