// Cost of the /proc scan at open: a full scan of this machine per process
// and per descriptor, and the socket-table parser in lines per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "capture/morv_codes.h"
#include "fds/morv_fds.h"
#include "fds/morv_socket_tables.h"
#include "proc/morv_proc_scan.h"
#include "proc/morv_proc_table.h"

namespace
{
void full_proc_scan(benchmark::State &bench)
{
	char lasterr[MORV_LASTERR_LEN];
	morv_scan_state state;
	morv_scan_state_init(&state, lasterr);
	double processes = 0;
	double descriptors = 0;
	for(auto _ : bench)
	{
		if(morv_proc_scan_proc_dir(&state, "/proc", lasterr) != MORV_SUCCESS)
		{
			bench.SkipWithError(lasterr);
			break;
		}
		bench.PauseTiming();
		morv_threadinfo *t;
		morv_threadinfo *tmp;
		HASH_ITER(hh, state.m_proctable, t, tmp)
		{
			processes += t->tid == t->pid ? 1 : 0;
			descriptors += HASH_COUNT(t->fdlist);
		}
		morv_proc_free_table(&state);
		bench.ResumeTiming();
	}
	// Inverted rates: seconds per process and per descriptor.
	bench.counters["per_process"] = benchmark::Counter(
	    processes, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	bench.counters["per_descriptor"] = benchmark::Counter(
	    descriptors, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
	morv_scan_state_free(&state);
}
BENCHMARK(full_proc_scan)->Unit(benchmark::kMillisecond);

constexpr int k_socket_lines = 100000;

// A tcp table of k_socket_lines established connections.
std::string write_socket_table()
{
	char path[] = "/tmp/morv_bench_tcp_XXXXXX";
	int fd = mkstemp(path);
	FILE *f = fdopen(fd, "w");
	fprintf(f, "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   "
	           "uid  timeout inode\n");
	for(int i = 0; i < k_socket_lines; i++)
	{
		fprintf(
		    f,
		    "%4d: 0100007F:%04X 0200000A:01BB 01 00000000:00000000 00:00000000 00000000  "
		    "1000        0 %d 1 0000000000000000 20 4 30 10 -1\n",
		    i, 1024 + i % 60000, 1000000 + i);
	}
	fclose(f);
	return path;
}

void socket_table_parse(benchmark::State &bench)
{
	std::string path = write_socket_table();
	char lasterr[MORV_LASTERR_LEN];
	morv_scan_state state;
	morv_scan_state_init(&state, lasterr);
	for(auto _ : bench)
	{
		morv_fdinfo *table = nullptr;
		if(morv_fd_read_ipv4_sockets_from_proc_fs(&state, path.c_str(), MORV_L4_TCP,
		                                          &table) != MORV_SUCCESS ||
		   HASH_COUNT(table) != static_cast<unsigned>(k_socket_lines))
		{
			bench.SkipWithError("socket table not parsed in full");
			break;
		}
		bench.PauseTiming();
		morv_fd_free_table(&state, &table);
		bench.ResumeTiming();
	}
	bench.SetItemsProcessed(bench.iterations() * k_socket_lines);
	morv_scan_state_free(&state);
	unlink(path.c_str());
}
BENCHMARK(socket_table_parse)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
