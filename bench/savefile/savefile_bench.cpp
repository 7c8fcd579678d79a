// Capture-file throughput: writing and reading events, plain and gzip, in
// MB/s of uncompressed file and events per second, beside cat and zcat of
// the same files (what the disk and zlib allow). The events look like a real
// capture's, so gzip works as hard as it would; each figure carries the
// file's uncompressed and stored size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "capture/morv_codes.h"
#include "events/zek_event_info.h"
#include "proc/morv_scan_state.h"
#include "savefile/morv_savefile_reader.h"
#include "savefile/morv_savefile_state.h"
#include "savefile/morv_savefile_writer.h"
#include "savefile_handle.h"

namespace
{
constexpr int k_events = 200000;
constexpr uint64_t k_threads = 300;

// Bytes of a real file, for payloads that compress like captured data: the
// benchmark's own program.
std::vector<uint8_t> payload_source()
{
	std::vector<uint8_t> bytes;
	FILE *f = fopen("/proc/self/exe", "rb");
	if(f == nullptr)
	{
		return bytes;
	}
	uint8_t buf[65536];
	size_t n;
	while((n = fread(buf, 1, sizeof(buf), f)) > 0)
	{
		bytes.insert(bytes.end(), buf, buf + n);
	}
	fclose(f);
	return bytes;
}

// k_events records as a capture holds them: rising time stamps at irregular
// gaps, a few hundred threads of which some are much busier than others, a
// mix of event types, and payloads of 8 to 300 bytes cut from a real file.
std::vector<std::vector<uint8_t>> make_events()
{
	const std::vector<uint8_t> source = payload_source();
	std::vector<std::vector<uint8_t>> out;
	if(source.size() < 4096)
	{
		return out;
	}
	std::mt19937_64 random(42);
	std::geometric_distribution<uint64_t> gap(1.0 / 2000);
	std::geometric_distribution<uint64_t> thread(1.0 / 40);
	std::uniform_int_distribution<size_t> payload_len(8, 300);
	out.reserve(k_events);
	uint64_t ts = 1700000000000000000ULL;
	for(int i = 0; i < k_events; i++)
	{
		const size_t payload = payload_len(random);
		std::vector<uint8_t> e(26 + 4 + payload);
		ts += 1 + gap(random);
		const uint64_t tid = 1000 + thread(random) % k_threads;
		const uint32_t len = static_cast<uint32_t>(e.size());
		const uint16_t type = static_cast<uint16_t>(2 + 2 * (random() % 16));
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
		const size_t at = random() % (source.size() - payload);
		memcpy(e.data() + 30, source.data() + at, payload);
		out.push_back(std::move(e));
	}
	return out;
}

using bench_handle = tvx_bench::savefile_handle;

std::string path_for(int compress)
{
	return std::string("/tmp/savefile_bench_") + std::to_string(getpid()) +
	       (compress == MORV_COMPRESSION_GZIP ? ".cap.gz" : ".cap");
}

// Writes the file once; returns its uncompressed size.
int64_t write_file(benchmark::State &bench, int compress, const std::string &path)
{
	static const auto events = make_events();
	if(events.empty())
	{
		bench.SkipWithError("the program's own file cannot be read for payloads");
		return 0;
	}
	bench_handle h;
	morv_dumper *d = morv_dump_open(&h.state, path.c_str(), compress, true);
	if(d == nullptr)
	{
		bench.SkipWithError(h.lasterr);
		return 0;
	}
	for(int i = 0; i < k_events; i++)
	{
		const auto &e = events[i];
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

// Throughput in uncompressed bytes and events, with the file's size as
// written and as stored, so the gzip figures show what zlib had to do.
void report(benchmark::State &bench, int64_t file_bytes, const std::string &path)
{
	bench.SetBytesProcessed(static_cast<int64_t>(bench.iterations()) * file_bytes);
	bench.SetItemsProcessed(static_cast<int64_t>(bench.iterations()) * k_events);
	struct stat st;
	const double stored = stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0;
	bench.counters["file_MB"] = static_cast<double>(file_bytes) / 1e6;
	bench.counters["stored_MB"] = stored / 1e6;
	bench.counters["ratio"] = stored > 0 ? static_cast<double>(file_bytes) / stored : 0;
}

void write_events(benchmark::State &bench, int compress)
{
	const std::string path = path_for(compress);
	int64_t size = 0;
	for(auto _ : bench)
	{
		size = write_file(bench, compress, path);
	}
	report(bench, size, path);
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
	report(bench, size, path);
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
	report(bench, size, path);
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
