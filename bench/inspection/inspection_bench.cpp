// Per-event costs of the trovi library's hot paths, each beside its anchor
// in the same run: descriptor lookups beside a plain hash map, binding an
// event and reading its first parameter beside the capture library's
// decoder alone, and a filter whose and-chain fails at once beside one
// that runs every check.
#include "capture/morv_codes.h"
#include "events/morv_event.h"
#include "fd/trovi_fdtable.h"
#include "filter/gen_event_filter.h"
#include "inspector/trovi.h"

#include <benchmark/benchmark.h>

#include <unordered_map>
#include <vector>

namespace
{
constexpr uint16_t READ_EXIT = 7;

trovi_fdinfo_t file_record()
{
	trovi_fdinfo_t fd;
	fd.m_type = MORV_FD_FILE;
	fd.add_filename("/var/log/messages");
	return fd;
}

// A table of 64 descriptors, as a busy process might hold.
void fill(trovi_fdtable &table)
{
	for(int64_t fd = 0; fd < 64; ++fd)
	{
		table.add(fd, file_record());
	}
}

void bm_fdtable_cache_hit(benchmark::State &state)
{
	trovi inspector;
	trovi_fdtable table(&inspector);
	fill(table);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(table.find(17));
	}
}

void bm_fdtable_map_hit(benchmark::State &state)
{
	trovi inspector;
	trovi_fdtable table(&inspector);
	fill(table);
	int64_t fd = 17;
	for(auto _ : state)
	{
		// Alternating numbers defeat the one-entry cache.
		fd = fd == 17 ? 42 : 17;
		benchmark::DoNotOptimize(table.find(fd));
	}
}

void bm_fdtable_miss(benchmark::State &state)
{
	trovi inspector;
	trovi_fdtable table(&inspector);
	fill(table);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(table.find(1000));
	}
}

void bm_unordered_map_find(benchmark::State &state)
{
	std::unordered_map<int64_t, trovi_fdinfo_t> map;
	for(int64_t fd = 0; fd < 64; ++fd)
	{
		map.emplace(fd, file_record());
	}
	int64_t fd = 17;
	for(auto _ : state)
	{
		fd = fd == 17 ? 42 : 17;
		benchmark::DoNotOptimize(map.find(fd));
	}
}

std::vector<uint8_t> read_exit_1k()
{
	const std::vector<uint8_t> data(1024, 'x');
	std::vector<uint8_t> record(4096);
	char error[MORV_ERROR_BUF_LEN];
	size_t encoded = 0;
	morv_event_encode_params(record.data(), record.size(), &encoded, error, READ_EXIT, 2,
	                         uint64_t{1024}, static_cast<const void *>(data.data()),
	                         data.size());
	record.resize(encoded);
	return record;
}

void bm_evt_bind_get_param(benchmark::State &state)
{
	std::vector<uint8_t> record = read_exit_1k();
	zek_evt_hdr *hdr = reinterpret_cast<zek_evt_hdr *>(record.data());
	trovi inspector;
	trovi_evt &evt = inspector.m_event;
	uint64_t num = 0;
	for(auto _ : state)
	{
		evt.bind(hdr, 0, ++num);
		benchmark::DoNotOptimize(evt.get_param(1));
	}
	state.SetItemsProcessed(state.iterations());
}

void bm_decode_params(benchmark::State &state)
{
	std::vector<uint8_t> record = read_exit_1k();
	const zek_evt_hdr *hdr = reinterpret_cast<const zek_evt_hdr *>(record.data());
	morv_param params[ZEK_MAX_EVENT_PARAMS];
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(morv_event_decode_params(hdr, params));
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations());
}

class fixed_check : public gen_event_filter_check
{
public:
	fixed_check(boolop op, bool verdict) : m_verdict(verdict) { m_boolop = op; }
	int32_t parse_field_name(const char *, bool, bool) override { return 0; }
	void add_filter_value(const char *, uint32_t, uint32_t) override {}
	bool compare(gen_event *) override
	{
		benchmark::ClobberMemory();
		return m_verdict;
	}

private:
	bool m_verdict;
};

template <bool first_passes> void bm_filter_and_chain(benchmark::State &state)
{
	gen_event_filter filter;
	filter.add_check(new fixed_check(BO_NONE, first_passes));
	for(int j = 0; j < 3; ++j)
	{
		filter.add_check(new fixed_check(BO_AND, true));
	}
	std::vector<uint8_t> record = read_exit_1k();
	trovi_evt evt;
	evt.bind(reinterpret_cast<zek_evt_hdr *>(record.data()), 0, 0);
	for(auto _ : state)
	{
		benchmark::DoNotOptimize(filter.run(&evt));
	}
}
} // namespace

BENCHMARK(bm_fdtable_cache_hit)->Name("fdtable/find_cache_hit");
BENCHMARK(bm_fdtable_map_hit)->Name("fdtable/find_map_hit_alternating");
BENCHMARK(bm_fdtable_miss)->Name("fdtable/find_miss");
BENCHMARK(bm_unordered_map_find)->Name("fdtable/anchor_unordered_map_find");
BENCHMARK(bm_evt_bind_get_param)->Name("evt/bind_get_param_read_exit_1k");
BENCHMARK(bm_decode_params)->Name("evt/anchor_decode_params_read_exit_1k");
BENCHMARK_TEMPLATE(bm_filter_and_chain, false)->Name("filter/and_chain_first_fails");
BENCHMARK_TEMPLATE(bm_filter_and_chain, true)->Name("filter/and_chain_all_pass");
BENCHMARK_MAIN();
