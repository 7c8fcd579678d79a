// The baseliner's per-event cost over a mixed stream, running (program
// pointers cached on the threads) and disabled, beside one hash-map find per
// event; and one fingerprint of 1024 programs with full tables, beside
// inserting its values into an ordered string set and serialising it.
#include "analyzer/trovi_analyzer.h"
#include "events/morv_event.h"
#include "inspector/trovi.h"
#include "profiling.pb.h"
#include "security/baseliner.h"
#include "threads/trovi_thread_manager.h"
#include "threads/trovi_threadinfo.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
constexpr int64_t PROCESSES = 1024;
constexpr int64_t FIRST_PID = 1000;

// Capture counters without a capture.
class bench_inspector : public trovi
{
public:
	void get_capture_stats(morv_stats *stats) const override { *stats = morv_stats{}; }
};

std::vector<uint8_t> record(uint16_t type, uint64_t ts, uint64_t tid, uint32_t n, ...)
{
	std::vector<uint8_t> out(4096);
	char error[256] = "";
	size_t size = 0;
	va_list args;
	va_start(args, n);
	morv_event_encode_params_v(out.data(), out.size(), &size, error, type, n, args);
	va_end(args);
	out.resize(size);
	morv_event_set_ts(reinterpret_cast<zek_evt_hdr *>(out.data()), ts);
	morv_event_set_tid(reinterpret_cast<zek_evt_hdr *>(out.data()), tid);
	return out;
}

struct setup
{
	setup()
	{
		for(int64_t pid = FIRST_PID; pid < FIRST_PID + PROCESSES; ++pid)
		{
			auto *tinfo = new trovi_threadinfo(&inspector);
			tinfo->m_tid = tinfo->m_pid = pid;
			tinfo->m_ptid = 1;
			tinfo->m_comm = "p" + std::to_string(pid);
			tinfo->m_exe = "/usr/bin/" + tinfo->m_comm;
			tinfo->compute_program_hash();
			inspector.add_thread(tinfo);
		}
		analyzer.reset(new trovi_analyzer(&inspector));
		baseliner = analyzer->get_baseliner();
	}
	bench_inspector inspector;
	std::unique_ptr<trovi_analyzer> analyzer;
	trovi_baseliner *baseliner;
};

// read enter and exit, a generic call, a mkdir exit with its path.
std::vector<std::vector<uint8_t>> mixed_stream()
{
	std::vector<std::vector<uint8_t>> out;
	uint64_t ts = 1700000000000000000ull;
	for(int64_t i = 0; i < 4096; ++i)
	{
		const uint64_t tid = FIRST_PID + (i * 7) % PROCESSES;
		out.push_back(record(6, ++ts, tid, 2, int64_t(3), 100u));
		out.push_back(record(7, ++ts, tid, 2, int64_t(100), static_cast<const void *>(""),
		                     size_t(0)));
		out.push_back(record(0, ++ts, tid, 2, 39u, 39u));
		out.push_back(record(277, ++ts, tid, 2, int64_t(0), "/var/lib/app/d"));
	}
	return out;
}

void run_stream(benchmark::State &state, bool enabled)
{
	setup s;
	s.baseliner->init();
	if(enabled)
	{
		s.baseliner->enable_baseline_calculation();
	}
	std::vector<std::vector<uint8_t>> stream = mixed_stream();
	trovi_evt &evt = s.inspector.m_event;
	uint64_t n = 0;
	for(auto _ : state)
	{
		auto &rec = stream[n++ % stream.size()];
		evt.bind(reinterpret_cast<zek_evt_hdr *>(rec.data()), 0, n);
		evt.m_tinfo = nullptr;
		s.baseliner->process_event(&evt);
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_process_event_running(benchmark::State &state)
{
	run_stream(state, true);
}
BENCHMARK(BM_process_event_running);

void BM_process_event_disabled(benchmark::State &state)
{
	run_stream(state, false);
}
BENCHMARK(BM_process_event_disabled);

// Anchor: one find per event in a map of the programs' size.
void BM_anchor_unordered_map_find(benchmark::State &state)
{
	std::unordered_map<uint64_t, std::unique_ptr<int>> map;
	for(uint64_t k = 0; k < PROCESSES; ++k)
	{
		map.emplace(k * 0x9e3779b97f4a7c15ull, std::make_unique<int>(1));
	}
	uint64_t n = 0;
	for(auto _ : state)
	{
		auto it = map.find((n++ % PROCESSES) * 0x9e3779b97f4a7c15ull);
		benchmark::DoNotOptimize(it);
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_anchor_unordered_map_find);

// Every 256-value table of every program full.
void fill_tables(trovi_baseliner &baseliner, trovi &inspector)
{
	baseliner.init_programs(&inspector, 0, true);
	for(auto &entry : inspector.m_thread_manager->m_threadtable)
	{
		blprogram *p = baseliner.find_program(entry.second->m_program_hash);
		for(uint32_t i = 0; i < BL_SET_LIMIT; ++i)
		{
			const std::string n = std::to_string(i);
			p->files(0).add("/var/lib/app/file" + n,
			                FILE_CAT_SUCCEEDED | FILE_CAT_READ);
			p->dirs(0).add("/var/lib/dir" + n + "/",
			               FILE_CAT_SUCCEEDED | FILE_CAT_READ);
			p->executed_programs(0).add("child" + n);
			p->m_server_ports.add(&blporttable::m_l_tcp,
			                      static_cast<uint16_t>(1000 + i), 0);
			p->m_ip_endpoints.add(&bl_ip_endpoint_table::m_c_tcp, 0x0a000000u + i, 0);
			p->m_syscalls.add(i + 1);
		}
	}
}

void BM_fingerprint_1024_full_programs(benchmark::State &state)
{
	setup s;
	fill_tables(*s.baseliner, s.inspector);
	s.baseliner->enable_baseline_calculation();
	for(auto _ : state)
	{
		s.baseliner->emit_as_protobuf(0);
		benchmark::DoNotOptimize(s.baseliner->get_fingerprint(0));
	}
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_fingerprint_1024_full_programs)->Unit(benchmark::kMillisecond);

// Anchor: the report's values into one ordered string set.
void BM_anchor_set_inserts_of_its_values(benchmark::State &state)
{
	setup s;
	fill_tables(*s.baseliner, s.inspector);
	s.baseliner->enable_baseline_calculation();
	s.baseliner->emit_as_protobuf(0);
	const secure::profiling::fingerprint &fp = *s.baseliner->get_fingerprint(0);
	std::vector<std::string> values;
	for(const auto &prog : fp.progs())
	{
		for(const auto &cat : prog.cats())
		{
			for(const auto &container : cat.startup_subcats())
			{
				for(const auto &sub : container.subcats())
				{
					values.insert(values.end(), sub.d().begin(), sub.d().end());
				}
			}
		}
	}
	for(auto _ : state)
	{
		std::set<std::string> set;
		for(const std::string &v : values)
		{
			set.insert(v);
		}
		benchmark::DoNotOptimize(set);
	}
	state.counters["values"] = static_cast<double>(values.size());
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_anchor_set_inserts_of_its_values)->Unit(benchmark::kMillisecond);

// Anchor: serialising the built report.
void BM_anchor_serialize_to_string(benchmark::State &state)
{
	setup s;
	fill_tables(*s.baseliner, s.inspector);
	s.baseliner->enable_baseline_calculation();
	s.baseliner->emit_as_protobuf(0);
	const secure::profiling::fingerprint &fp = *s.baseliner->get_fingerprint(0);
	std::string out;
	for(auto _ : state)
	{
		out.clear();
		fp.SerializeToString(&out);
		benchmark::DoNotOptimize(out);
	}
	state.counters["bytes"] = static_cast<double>(out.size());
	state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_anchor_serialize_to_string)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
