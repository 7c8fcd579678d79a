#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "capture/morv_capture.h"
#include "capture/morv_handle_state.h"
#include "fake_clock.h"
#include "morv_sim_rings.h"
#include "rings/morv_next.h"
#include "savefile/morv_savefile_state.h"
#include "test_files.h"

namespace
{

struct merged
{
	uint64_t ts;
	uint16_t cpu;
	std::vector<uint8_t> bytes;
};

// Events merged from two rings and dumped come back from the capture file,
// through the same morv_next, in the same order with their CPUs.
TEST(capture_file_round_trip, merged_events_read_back_in_order)
{
	tvx_test::temp_dir dir("morv_rings");
	std::string path = dir.path() + "/merged.tvx";
	std::vector<merged> written;
	{
		fake_clock clock;
		morv_sim::kmod_ring rings[2];
		morv_sim::live_handle h(2);
		morv_savefile_state_init(&h->m_file, &h->m_scan);
		rings[0].fill_device(h.dev(0));
		rings[1].fill_device(h.dev(1));
		for(uint64_t ts : {10, 30, 50})
		{
			ASSERT_TRUE(rings[0].push(morv_sim::event(ts, 1, 60)));
		}
		for(uint64_t ts : {20, 40})
		{
			ASSERT_TRUE(rings[1].push(morv_sim::event(ts, 2, 80)));
		}
		morv_dumper *dumper = morv_dump_open(h.get(), path.c_str(), 0, true);
		ASSERT_NE(dumper, nullptr) << h->m_lasterr;
		for(int calls = 0; calls < 10 && written.size() < 5; calls++)
		{
			zek_evt_hdr *ev;
			uint16_t cpu;
			if(morv_next(h.get(), &ev, &cpu) != MORV_SUCCESS)
			{
				continue;
			}
			const uint8_t *b = reinterpret_cast<const uint8_t *>(ev);
			written.push_back(
			    {morv_event_get_ts(ev), cpu, {b, b + morv_event_getlen(ev)}});
			ASSERT_EQ(morv_dump(h.get(), dumper, ev, cpu, 0), MORV_SUCCESS)
			    << h->m_lasterr;
		}
		morv_dump_close(dumper);
		morv_savefile_state_free(&h->m_file);
	}
	ASSERT_EQ(written.size(), 5u);
	for(size_t i = 0; i < written.size(); i++)
	{
		EXPECT_EQ(written[i].ts, 10 * (i + 1));
		EXPECT_EQ(written[i].cpu, i % 2);
	}

	char error[MORV_ERROR_BUF_LEN] = {};
	int32_t rc = MORV_FAILURE;
	morv_t *file = morv_open_offline(path.c_str(), error, &rc);
	ASSERT_NE(file, nullptr) << error;
	for(const merged &w : written)
	{
		zek_evt_hdr *ev;
		uint16_t cpu = 999;
		ASSERT_EQ(morv_next(file, &ev, &cpu), MORV_SUCCESS) << morv_getlasterr(file);
		EXPECT_EQ(morv_event_get_ts(ev), w.ts);
		EXPECT_EQ(cpu, w.cpu);
		const uint8_t *b = reinterpret_cast<const uint8_t *>(ev);
		EXPECT_EQ(std::vector<uint8_t>(b, b + morv_event_getlen(ev)), w.bytes);
	}
	zek_evt_hdr *ev;
	uint16_t cpu;
	EXPECT_EQ(morv_next(file, &ev, &cpu), MORV_EOF);
	EXPECT_EQ(morv_event_get_num(file), 5u);
	morv_close(file);
}

} // namespace
