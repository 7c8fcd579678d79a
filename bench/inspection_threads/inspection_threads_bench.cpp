// Costs of the thread model's hot paths, each beside its anchor in the same
// run: thread lookups from the one-entry cache and from the map beside a
// plain hash map of shared records, descriptor lookups of a thread from the
// cache (from the process and from one of its threads) and for a missing
// number beside a plain map, and the import of this machine's /proc process
// records beside copying the records.
#include "capture/morv_capture.h"
#include "events/zek_flag_names.h"
#include "fd/trovi_fdinfo.h"
#include "inspector/trovi.h"
#include "proc/morv_threadinfo.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace
{
// The agent runs many threads, and the standard library counts shared
// references with atomic operations only once a process has had a second
// thread: start one before measuring so the counts cost what they cost there.
const bool s_multithreaded = []
{
	std::thread([] {}).join();
	return true;
}();

constexpr int64_t THREADS = 1000;
constexpr int64_t FIRST_TID = 100;

// A table of THREADS single-thread processes.
void fill(trovi &inspector)
{
	for(int64_t tid = FIRST_TID; tid < FIRST_TID + THREADS; ++tid)
	{
		auto *tinfo = new trovi_threadinfo(&inspector);
		tinfo->m_tid = tinfo->m_pid = tid;
		tinfo->m_comm = "worker";
		inspector.add_thread(tinfo);
	}
}

void bm_find_thread_cache_hit(benchmark::State &state)
{
	trovi inspector;
	fill(inspector);
	trovi_thread_manager &table = *inspector.m_thread_manager;
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(table.find_thread(FIRST_TID + 17, false));
	}
}

void bm_find_thread_map_hit(benchmark::State &state)
{
	trovi inspector;
	fill(inspector);
	trovi_thread_manager &table = *inspector.m_thread_manager;
	int64_t tid = FIRST_TID + 17;
	for(auto _ : state)
	{
		// Alternating threads defeat the one-entry cache.
		tid = tid == FIRST_TID + 17 ? FIRST_TID + 420 : FIRST_TID + 17;
		benchmark::DoNotOptimize(table.find_thread(tid, false));
	}
}

void bm_anchor_shared_map_find(benchmark::State &state)
{
	std::unordered_map<int64_t, std::shared_ptr<trovi_threadinfo>> map;
	for(int64_t tid = FIRST_TID; tid < FIRST_TID + THREADS; ++tid)
	{
		map[tid] = std::make_shared<trovi_threadinfo>();
	}
	int64_t tid = FIRST_TID + 17;
	for(auto _ : state)
	{
		tid = tid == FIRST_TID + 17 ? FIRST_TID + 420 : FIRST_TID + 17;
		// A copy, as find_thread hands out one.
		std::shared_ptr<trovi_threadinfo> found = map.find(tid)->second;
		benchmark::DoNotOptimize(found);
	}
}

// A process with 64 descriptors.
trovi_threadinfo *process_with_files(trovi &inspector)
{
	auto *tinfo = new trovi_threadinfo(&inspector);
	tinfo->m_tid = tinfo->m_pid = FIRST_TID;
	inspector.add_thread(tinfo);
	for(int64_t fd = 0; fd < 64; ++fd)
	{
		trovi_fdinfo_t file;
		file.m_type = MORV_FD_FILE;
		file.add_filename("/var/log/app.log");
		tinfo->add_fd(fd, file);
	}
	return tinfo;
}

void bm_get_fd_cache_hit(benchmark::State &state)
{
	trovi inspector;
	trovi_threadinfo *tinfo = process_with_files(inspector);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(tinfo->get_fd(17));
	}
}

// The same lookup from a second thread of the process, which reaches the
// table through its main thread.
void bm_get_fd_cache_hit_from_a_thread(benchmark::State &state)
{
	trovi inspector;
	process_with_files(inspector);
	auto *thread = new trovi_threadinfo(&inspector);
	thread->m_tid = FIRST_TID + 1;
	thread->m_pid = FIRST_TID;
	thread->m_flags |= ZEK_CL_CLONE_THREAD | ZEK_CL_CLONE_FILES;
	inspector.add_thread(thread);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(thread->get_fd(17));
	}
}

void bm_get_fd_miss(benchmark::State &state)
{
	trovi inspector;
	trovi_threadinfo *tinfo = process_with_files(inspector);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(tinfo->get_fd(1000));
	}
}

void bm_anchor_fd_map_find(benchmark::State &state)
{
	std::unordered_map<int64_t, trovi_fdinfo_t> map;
	for(int64_t fd = 0; fd < 64; ++fd)
	{
		map[fd].add_filename("/var/log/app.log");
	}
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(map.find(1000));
	}
}

// This machine's processes as the capture library reads them from /proc.
class machine_records
{
public:
	machine_records()
	{
		morv_open_args args{};
		args.mode = MORV_MODE_NODRIVER;
		char error[MORV_ERROR_BUF_LEN];
		int32_t rc = 0;
		m_handle = morv_open(error, &rc, args);
		if(m_handle == nullptr)
		{
			return;
		}
		morv_threadinfo *pi;
		morv_threadinfo *tmp;
		HASH_ITER(hh, morv_get_proc_table(m_handle), pi, tmp)
		{
			m_records.push_back(pi);
		}
	}
	~machine_records()
	{
		if(m_handle != nullptr)
		{
			morv_close(m_handle);
		}
	}
	const std::vector<morv_threadinfo *> &records() const { return m_records; }

private:
	morv_t *m_handle = nullptr;
	std::vector<morv_threadinfo *> m_records;
};

const machine_records &machine()
{
	static machine_records s_records;
	return s_records;
}

void bm_import_machine_records(benchmark::State &state)
{
	trovi inspector;
	const std::vector<morv_threadinfo *> &records = machine().records();
	for(auto _ : state)
	{
		for(morv_threadinfo *pi : records)
		{
			trovi_threadinfo tinfo(&inspector);
			tinfo.init(pi);
			benchmark::DoNotOptimize(tinfo.m_program_hash);
		}
	}
	state.counters["records"] = static_cast<double>(records.size());
}

void bm_anchor_copy_machine_records(benchmark::State &state)
{
	const std::vector<morv_threadinfo *> &records = machine().records();
	std::unique_ptr<morv_threadinfo> copy(new morv_threadinfo);
	for(auto _ : state)
	{
		for(morv_threadinfo *pi : records)
		{
			memcpy(copy.get(), pi, sizeof(*pi));
			benchmark::DoNotOptimize(copy.get());
			benchmark::ClobberMemory();
		}
	}
	state.counters["records"] = static_cast<double>(records.size());
}
} // namespace

BENCHMARK(bm_find_thread_cache_hit)->Name("threads/find_thread_cache_hit");
BENCHMARK(bm_find_thread_map_hit)->Name("threads/find_thread_map_hit_alternating");
BENCHMARK(bm_anchor_shared_map_find)->Name("threads/anchor_unordered_map_shared_find");
BENCHMARK(bm_get_fd_cache_hit)->Name("threads/get_fd_cache_hit");
BENCHMARK(bm_get_fd_cache_hit_from_a_thread)->Name("threads/get_fd_cache_hit_from_a_thread");
BENCHMARK(bm_get_fd_miss)->Name("threads/get_fd_miss");
BENCHMARK(bm_anchor_fd_map_find)->Name("threads/anchor_unordered_map_fd_miss");
BENCHMARK(bm_import_machine_records)->Name("threads/init_from_proc_records");
BENCHMARK(bm_anchor_copy_machine_records)->Name("threads/anchor_copy_proc_records");
BENCHMARK_MAIN();
