// Cost of the live merge: ns per 100-byte event handed out by morv_next
// over 1, 8 and 64 simulated kernel-module rings filled round-robin, so
// consecutive events come from different rings and every ring's head is
// in play. Filling is not timed; the 1-ring figure is the anchor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "capture/morv_platform.h"
#include "morv_sim_rings.h"
#include "rings/morv_next.h"

namespace
{

constexpr uint64_t EVENTS_PER_ROUND = 65536;

void merge(benchmark::State &bench)
{
	morv_platform quiet{};
	quiet.sleep_us = [](uint64_t) {};
	morv_set_platform(&quiet);
	const uint32_t ndevs = static_cast<uint32_t>(bench.range(0));
	std::vector<std::unique_ptr<morv_sim::kmod_ring>> rings;
	morv_sim::live_handle h(ndevs);
	for(uint32_t d = 0; d < ndevs; d++)
	{
		rings.push_back(std::make_unique<morv_sim::kmod_ring>());
		rings.back()->fill_device(h.dev(d));
	}
	std::vector<uint8_t> record = morv_sim::event(0, 1, 100);
	uint64_t ts = 0;
	uint64_t handed_out = 0;
	double seconds = 0;
	for(auto _ : bench)
	{
		for(uint64_t i = 0; i < EVENTS_PER_ROUND; i++)
		{
			zek_evt_hdr hdr;
			memcpy(&hdr, record.data(), sizeof(hdr));
			hdr.ts = ++ts;
			memcpy(record.data(), &hdr, sizeof(hdr));
			rings[i % ndevs]->push(record);
		}
		auto start = std::chrono::steady_clock::now();
		uint64_t got = 0;
		while(got < EVENTS_PER_ROUND)
		{
			zek_evt_hdr *ev;
			uint16_t cpu;
			int32_t rc = morv_next(h.get(), &ev, &cpu);
			if(rc == MORV_SUCCESS)
			{
				got++;
			}
			else if(rc != MORV_TIMEOUT)
			{
				bench.SkipWithError(h->m_lasterr);
				break;
			}
		}
		// Hand the last spans back so the next round starts from empty rings.
		zek_evt_hdr *ev;
		uint16_t cpu;
		morv_next(h.get(), &ev, &cpu);
		auto elapsed =
		    std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
		bench.SetIterationTime(elapsed.count());
		handed_out += got;
		seconds += elapsed.count();
	}
	bench.counters["ns_per_event"] =
	    handed_out == 0 ? 0 : seconds * 1e9 / static_cast<double>(handed_out);
	morv_set_platform(nullptr);
}

BENCHMARK(merge)->Arg(1)->Arg(8)->Arg(64)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
