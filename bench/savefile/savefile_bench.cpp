// Capture-file throughput: writing and reading events, plain and gzip, in
// MB/s of uncompressed file and events per second, beside cat and zcat of
// the same files (what the disk and zlib allow).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "capture/morv_codes.h"
#include "events/zek_event_info.h"
#include "proc/morv_scan_state.h"
#include "savefile/morv_savefile_reader.h"
#include "savefile/morv_savefile_state.h"
#include "savefile/morv_savefile_writer.h"

namespace
{
constexpr int k_events = 200000;

// Records of a typical mix: open with a path, read with a small buffer,
// write with a larger one. Sizes 60 to 300 bytes.
std::vector<std::vector<uint8_t>> make_events()
{
	std::vector<std::vector<uint8_t>> out;
	const size_t payloads[] = {24, 80, 160, 260};
	for(size_t i = 0; i < 64; i++)
	{
		const size_t payload = payloads[i % 4] + i;
		std::vector<uint8_t> e(26 + 4 + payload);
		const uint64_t ts = 1700000000000000000ULL + i;
		const uint64_t tid = 1000 + i % 7;
		const uint32_t len = static_cast<uint32_t>(e.size());
		const uint16_t type = static_cast<uint16_t>(2 + 2 * (i % 4));
		const uint32_t nparams = 2;
		const uint16_t l0 = 8;
		const uint16_t l1 = static_cast<uint16_t>(payload - 8);
		memcpy(e.data(), &ts, 8);
		memcpy(e.data() + 8, &tid, 8);
		memcpy(e.data() + 16, &len, 4);
		memcpy(e.data() + 20, &type, 2);
		memcpy(e.data() + 22, &nparams, 4);
		memcpy(e.data() + 26, &l0, 2);
		memcpy(e.data() + 28, &l1, 2);
		for(size_t b = 30; b < e.size(); b++)
		{
			e[b] = static_cast<uint8_t>(
			    "/usr/lib/x86_64-linux-gnu/libc.so.6 GET /index.html"[b % 50]);
		}
		out.push_back(std::move(e));
	}
	return out;
}

struct bench_handle
{
	char lasterr[MORV_LASTERR_LEN] = {};
	morv_scan_state scan;
	morv_savefile_state state;

	bench_handle()
	{
		morv_scan_state_init(&scan, lasterr);
		morv_savefile_state_init(&state, &scan);
		state.m_refresh_proc_table_when_saving = false;
	}
	~bench_handle()
	{
		morv_savefile_state_free(&state);
		morv_scan_state_free(&scan);
	}
};

std::string path_for(int compress)
{
	return std::string("/tmp/savefile_bench_") + std::to_string(getpid()) +
	       (compress == MORV_COMPRESSION_GZIP ? ".cap.gz" : ".cap");
}

// Writes the file once; returns its uncompressed size.
int64_t write_file(benchmark::State &bench, int compress, const std::string &path)
{
	static const auto events = make_events();
	bench_handle h;
	morv_dumper *d = morv_dump_open(&h.state, path.c_str(), compress, true);
	if(d == nullptr)
	{
		bench.SkipWithError(h.lasterr);
		return 0;
	}
	for(int i = 0; i < k_events; i++)
	{
		const auto &e = events[i % events.size()];
		if(morv_dump(&h.state, d, reinterpret_cast<const zek_evt_hdr *>(e.data()), i % 8,
		             0) != MORV_SUCCESS)
		{
			bench.SkipWithError(h.lasterr);
			break;
		}
	}
	int64_t size = morv_dump_ftell(d);
	morv_dump_close(d);
	return size;
}

void report(benchmark::State &bench, int64_t file_bytes)
{
	bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations()) * file_bytes);
	bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations()) * k_events);
}

void write_events(benchmark::State &bench, int compress)
{
	const std::string path = path_for(compress);
	int64_t size = 0;
	for(auto _ : bench)
	{
		size = write_file(bench, compress, path);
	}
	report(bench, size);
	unlink(path.c_str());
}

void read_events(benchmark::State &bench, int compress)
{
	const std::string path = path_for(compress);
	const int64_t size = write_file(bench, compress, path);
	for(auto _ : bench)
	{
		bench_handle h;
		h.scan.m_capture = true;
		if(morv_savefile_attach_reader(&h.state, morv_reader_open_file(path.c_str()), 0) !=
		   MORV_SUCCESS)
		{
			bench.SkipWithError(h.lasterr);
			break;
		}
		zek_evt_hdr *event = nullptr;
		uint16_t cpuid = 0;
		int n = 0;
		while(morv_next_offline(&h.state, &event, &cpuid) == MORV_SUCCESS)
		{
			benchmark::DoNotOptimize(event);
			n++;
		}
		if(n != k_events)
		{
			bench.SkipWithError("events lost");
			break;
		}
	}
	report(bench, size);
	unlink(path.c_str());
}

// The same file through a shell tool, the bound of disk and zlib.
void tool_read(benchmark::State &bench, int compress, const char *tool)
{
	const std::string path = path_for(compress);
	const int64_t size = write_file(bench, compress, path);
	const std::string command = std::string(tool) + " " + path + " > /dev/null";
	for(auto _ : bench)
	{
		if(system(command.c_str()) != 0)
		{
			bench.SkipWithError("tool failed");
			break;
		}
	}
	report(bench, size);
	unlink(path.c_str());
}

void write_plain(benchmark::State &bench)
{
	write_events(bench, MORV_COMPRESSION_NONE);
}
void write_gzip(benchmark::State &bench)
{
	write_events(bench, MORV_COMPRESSION_GZIP);
}
void read_plain(benchmark::State &bench)
{
	read_events(bench, MORV_COMPRESSION_NONE);
}
void read_gzip(benchmark::State &bench)
{
	read_events(bench, MORV_COMPRESSION_GZIP);
}
void cat_plain(benchmark::State &bench)
{
	tool_read(bench, MORV_COMPRESSION_NONE, "cat");
}
void zcat_gzip(benchmark::State &bench)
{
	tool_read(bench, MORV_COMPRESSION_GZIP, "zcat");
}

BENCHMARK(write_plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(write_gzip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(read_plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(read_gzip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(cat_plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(zcat_gzip)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
