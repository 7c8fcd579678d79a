// The live merge against a straightforward model of it: every call first
// gives back the span of each ring it has emptied, then takes the event with
// the lowest (time stamp, device index) among the heads of all rings, and
// refills every ring only when all are empty. Random rounds over many ring
// counts, with tied stamps, rings that stay empty, and events pushed while
// the merge is draining (seen only after the next refill).
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "fake_clock.h"
#include "morv_sim_rings.h"
#include "rings/morv_next.h"

namespace
{

struct model_event
{
	uint64_t ts;
	uint64_t tid; // unique: tells events with equal stamps apart
};

// One simulated ring of either kind, with what the model expects of it.
struct ring_under_test
{
	std::unique_ptr<morv_sim::kmod_ring> m_kmod;
	std::unique_ptr<morv_sim::perf_ring> m_perf;
	std::deque<model_event> m_pending; // pushed since the last refill
	std::deque<model_event> m_span;    // taken by the last refill, not yet handed out
	uint64_t m_span_end = 0;           // head at the last refill
	uint64_t m_tail = 0;               // tail the consumer should have published

	void push(const model_event &e)
	{
		std::vector<uint8_t> record = morv_sim::event(e.ts, e.tid);
		if(m_kmod)
		{
			ASSERT_TRUE(m_kmod->push(record));
		}
		else
		{
			m_perf->push_sample(record);
		}
		m_pending.push_back(e);
	}
	uint64_t head() const { return m_kmod ? m_kmod->head() : m_perf->m_head; }
	uint64_t tail() const { return m_kmod ? m_kmod->tail() : m_perf->tail(); }
};

// Index of the ring whose span head has the lowest (stamp, index), or -1.
int reference_pick(const std::vector<ring_under_test> &rings)
{
	int best = -1;
	for(size_t i = 0; i < rings.size(); i++)
	{
		if(!rings[i].m_span.empty() &&
		   (best < 0 || rings[i].m_span.front().ts < rings[best].m_span.front().ts))
		{
			best = static_cast<int>(i);
		}
	}
	return best;
}

struct order_case
{
	uint32_t ndevs;
	bool perf;
	uint32_t seed;
};

void PrintTo(const order_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "ndevs", c.ndevs, "perf", c.perf, "seed", c.seed);
}

class merge_order : public ::testing::TestWithParam<order_case>
{
protected:
	fake_clock m_clock;
};

TEST_P(merge_order, matches_a_straightforward_scan)
{
	const order_case &c = GetParam();
	std::mt19937 random(c.seed);
	morv_sim::live_handle h(c.ndevs, c.perf);
	std::vector<ring_under_test> rings(c.ndevs);
	for(uint32_t d = 0; d < c.ndevs; d++)
	{
		if(c.perf)
		{
			rings[d].m_perf = std::make_unique<morv_sim::perf_ring>(64);
			rings[d].m_perf->fill_device(h.dev(d));
		}
		else
		{
			rings[d].m_kmod = std::make_unique<morv_sim::kmod_ring>();
			rings[d].m_kmod->fill_device(h.dev(d));
		}
	}
	uint64_t next_tid = 1;
	uint64_t base_ts = 1000;
	// A few stamps per round so that ties across rings are common; stamps may
	// also fall within one ring, as only the heads are compared.
	auto push_some = [&](uint32_t max_events)
	{
		uint32_t n = std::uniform_int_distribution<uint32_t>(0, max_events)(random);
		for(uint32_t k = 0; k < n; k++)
		{
			uint32_t d =
			    std::uniform_int_distribution<uint32_t>(0, c.ndevs - 1)(random);
			uint64_t ts =
			    base_ts + std::uniform_int_distribution<uint64_t>(0, 7)(random);
			rings[d].push({ts, next_tid++});
		}
	};
	// Half an event per call on average, so the rings empty now and then and
	// are refilled; with few events per ring some rings stay empty a while.
	const uint32_t per_round = 4 * c.ndevs + 8;
	uint64_t handed_out = 0;
	for(int call = 0; call < 6000; call++)
	{
		if(std::uniform_int_distribution<uint32_t>(0, per_round - 1)(random) == 0)
		{
			push_some(per_round);
			base_ts += 3;
		}
		// Before the call: every ring the model has emptied is given back.
		for(ring_under_test &r : rings)
		{
			if(r.m_span.empty())
			{
				r.m_tail = r.m_span_end;
			}
		}
		const int want = reference_pick(rings);
		std::vector<uint64_t> heads;
		for(const ring_under_test &r : rings)
		{
			heads.push_back(r.head());
		}
		zek_evt_hdr *ev = nullptr;
		uint16_t cpu = 0;
		int32_t rc = morv_next(h.get(), &ev, &cpu);
		SCOPED_TRACE(testing::Message() << "call " << call);
		if(want < 0)
		{
			ASSERT_EQ(rc, MORV_TIMEOUT) << h->m_lasterr;
			EXPECT_EQ(cpu, MORV_NO_CPU);
			// The refill takes everything pushed so far.
			for(size_t d = 0; d < rings.size(); d++)
			{
				ASSERT_EQ(rings[d].tail(), rings[d].m_tail) << "ring " << d;
				rings[d].m_span = std::move(rings[d].m_pending);
				rings[d].m_pending.clear();
				rings[d].m_span_end = heads[d];
			}
			continue;
		}
		ASSERT_EQ(rc, MORV_SUCCESS) << h->m_lasterr;
		const model_event expected = rings[want].m_span.front();
		rings[want].m_span.pop_front();
		ASSERT_EQ(cpu, want);
		ASSERT_EQ(morv_event_get_ts(ev), expected.ts);
		ASSERT_EQ(morv_event_get_tid(ev), expected.tid);
		handed_out++;
		for(size_t d = 0; d < rings.size(); d++)
		{
			ASSERT_EQ(rings[d].tail(), rings[d].m_tail) << "ring " << d;
		}
	}
	EXPECT_GT(handed_out, 1000u) << "the rounds exercised the merge";
}

std::vector<order_case> order_cases()
{
	std::vector<order_case> out;
	uint32_t seed = 1;
	for(uint32_t ndevs : {1u, 2u, 3u, 5u, 8u, 13u, 31u, 64u})
	{
		for(int i = 0; i < 2; i++)
		{
			out.push_back({ndevs, false, seed++});
		}
	}
	for(uint32_t ndevs : {1u, 4u, 9u})
	{
		out.push_back({ndevs, true, seed++});
	}
	return out;
}

INSTANTIATE_TEST_SUITE_P(rings, merge_order, ::testing::ValuesIn(order_cases()),
                         [](const ::testing::TestParamInfo<order_case> &i)
                         {
	                         return std::string(i.param.perf ? "perf_" : "kmod_") +
	                                std::to_string(i.param.ndevs) + "_seed" +
	                                std::to_string(i.param.seed);
                         });

} // namespace
