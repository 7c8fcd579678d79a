// The flush's connection and container emission beside plain standard
// library work of the same size: hashing as many 30-byte keys, and a
// partial sort of as many ids.
#include "analyzer/trovi_analyzer.h"
#include "connection_table/analyzer_connection_table.h"
#include "connections/process_tuple.h"
#include "connections/trovi_connection_manager.h"
#include "containers/container_emission.h"
#include "containers/container_emitter.h"
#include "containers/trovi_container_info.h"
#include "inspector/trovi.h"
#include "records/analyzer_thread.h"
#include "tavrix.pb.h"
#include "trovi_analyzer_test_access.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// 10,000 connections over 500 process pairs make 20 connections per pair, which is what the
// emission has to aggregate.
constexpr int c_connections = 10000;
constexpr int c_pairs = 500;
constexpr int c_candidates = 1000;

struct connection_setup
{
	// The analyzer keeps company with the inspector it is given, so inspector is declared first:
	// it is built before the analyzer and destroyed after it.
	connection_setup() : inspector(new trovi()), analyzer(inspector.get())
	{
		// Makes two threads per pair: pids 1000 to 1499 are the client ends and 1500 to 1999 the
		// server ends. fill() relies on this numbering.
		for(int p = 0; p < 2 * c_pairs; ++p)
		{
			auto *thread = new thread_analyzer_info(inspector.get(), &analyzer, 1);
			thread->m_tid = thread->m_pid = 1000 + p;
			thread->m_program_pid = 1000 + p;
			thread->init();
			inspector->add_thread(thread);
		}
	}

	// Enters each connection twice under the same tuple, once for the client process and once for
	// the server process. For i = 1234 the pair is 234, the source port 10002, the client pid 1234
	// and the server pid 1734.
	void fill()
	{
		auto &table = *analyzer.connections().get_connection_manager();
		const std::string comm = "app";
		for(int i = 0; i < c_connections; ++i)
		{
			const int pair = i % c_pairs;
			morv_ipv4_tuple t{};
			// pair stays below 500 and so fits into the low 16 bits, which are zero in both bases;
			// the OR acts as an addition and source and destination ranges never overlap.
			t.sip = htonl(0x0a000000 | pair);
			t.dip = htonl(0x0a010000 | pair);
			// i / c_pairs runs from 0 to 19, so the port tells apart the 20 connections of one
			// pair and each tuple is unique.
			t.sport = static_cast<uint16_t>(10000 + i / c_pairs);
			t.dport = 80;
			t.l4proto = 2;
			// The amount grows with i, from 100 to 10,099, so no two connections carry the same
			// traffic.
			table.add_connection(t, &comm, 1000 + pair, 1000 + pair, 3, true, 1, 0, 0)
			    ->m_metrics.m_client.add_out(1, 100 + i);
			table.add_connection(t, &comm, 1000 + c_pairs + pair, 1000 + c_pairs + pair,
			                     4, false, 1, 0, 0);
		}
	}

	std::unique_ptr<trovi> inspector;
	trovi_analyzer analyzer;
};

void emit_aggregated_connections(benchmark::State &state)
{
	connection_setup setup;
	for(auto _ : state)
	{
		// Filling the table and starting a new sample are kept out of the time; what is measured
		// is the emission alone.
		state.PauseTiming();
		setup.fill();
		trovi_analyzer_test_access(setup.analyzer).new_sample();
		state.ResumeTiming();
		trovi_analyzer_test_access(setup.analyzer).emit_aggregated_connections();
	}
	// The flags multiply by the iterations, divide by the time and invert the result. With 100
	// iterations of 2 ms, 1,000,000 connections in 0.2 s come out as 200 ns each.
	state.counters["ns_per_connection"] = benchmark::Counter(
	    static_cast<double>(c_connections),
	    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(emit_aggregated_connections)->Unit(benchmark::kMicrosecond);

void anchor_unordered_map_30_byte_keys(benchmark::State &state)
{
	std::vector<_process_tuple> keys(c_connections);
	for(int i = 0; i < c_connections; ++i)
	{
		// Clears the whole key, padding included, so that keys differ only in the two fields set
		// next. The port alone makes each key distinct, as 10,000 fits into 16 bits.
		memset(&keys[i], 0, sizeof(keys[i]));
		keys[i].m_spid = i % c_pairs;
		keys[i].m_sport = static_cast<uint16_t>(i);
	}
	for(auto _ : state)
	{
		// A new map per iteration, so its growth, rehashing and destruction are part of the
		// figure.
		std::unordered_map<_process_tuple, uint64_t, process_tuple_hash, process_tuple_cmp>
		    map;
		for(const auto &key : keys)
		{
			++map[key];
		}
		uint64_t sum = 0;
		for(const auto &key : keys)
		{
			// Every key was inserted just above, so find() cannot return end() and the dereference
			// holds.
			sum += map.find(key)->second;
		}
		benchmark::DoNotOptimize(sum);
	}
	state.counters["ns_per_connection"] = benchmark::Counter(
	    static_cast<double>(c_connections),
	    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(anchor_unordered_map_30_byte_keys)->Unit(benchmark::kMicrosecond);

struct container_setup
{
	container_setup()
	    : inspector(new trovi()), analyzer(inspector.get()), thread(nullptr, nullptr, 1)
	{
		// The fixed seed gives the same figures in each run, and the emission and its sort anchor
		// both see the same data.
		std::mt19937 random(7);
		for(int i = 0; i < c_candidates; ++i)
		{
			auto info = std::make_shared<trovi_container_info>();
			info->m_id = "container" + std::to_string(i);
			info->m_name = info->m_id;
			inspector->m_container_manager.add_container(info);
			// All containers list the same thread, a member that outlives the table holding its
			// address.
			progtable[info->m_id] = {&thread};
			ids.push_back(info->m_id);
		}
		for(auto &id : ids)
		{
			auto &s = trovi_analyzer_test_access(analyzer).containers()[id];
			s.m_metrics.m_res_memory_used_kb = random() % 100000;
			s.m_metrics.m_tot_cpu_pct = random() % 400;
			s.m_req_metrics.m_io_file.m_bytes_in = random() % 100000;
			s.m_req_metrics.m_io_net.m_bytes_in = random() % 100000;
		}
	}

	std::unique_ptr<trovi> inspector;
	trovi_analyzer analyzer;
	thread_analyzer_info thread;
	progtable_by_container_t progtable;
	std::vector<std::string> ids;
};

void emit_containers(benchmark::State &state)
{
	container_setup setup;
	for(auto _ : state)
	{
		state.PauseTiming();
		trovi_analyzer_test_access(setup.analyzer).new_sample();
		for(auto &entry : trovi_analyzer_test_access(setup.analyzer).containers())
		{
			// Sets the age back before each pass, so that passes do not differ by how long the
			// containers have been known.
			entry.second.m_age = 0;
		}
		std::vector<std::string> emitted;
		state.ResumeTiming();
		container_emitter<container_emission, analyzer_emitter::flush_flags> e(
		    setup.analyzer.containers_emission(), setup.progtable,
		    analyzer_emitter::FLUSH_NORMAL, emitted);
		e.emit_containers();
		benchmark::DoNotOptimize(emitted.size());
	}
}
BENCHMARK(emit_containers)->Unit(benchmark::kMicrosecond);

void anchor_partial_sort_1000_ids(benchmark::State &state)
{
	container_setup setup;
	auto &states = trovi_analyzer_test_access(setup.analyzer).containers();
	for(auto _ : state)
	{
		// partial_sort reorders in place, so each iteration sorts a fresh copy; the copy is timed
		// too.
		std::vector<std::string> ids = setup.ids;
		std::partial_sort(ids.begin(), ids.begin() + 200, ids.end(),
		                  [&states](const std::string &a, const std::string &b) {
			                  // Largest memory first. The ids all have an entry from the setup, so
			                  // operator[] finds them and adds nothing during the sort.
			                  return states[a].m_metrics.m_res_memory_used_kb >
			                         states[b].m_metrics.m_res_memory_used_kb;
		                  });
		benchmark::DoNotOptimize(ids.data());
	}
}
BENCHMARK(anchor_partial_sort_1000_ids)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
