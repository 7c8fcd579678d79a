/*
 * Checks how long refill_read_buffers waits, using the sleeps that fake_clock records. The wait
 * kept in the handle starts at 500, doubles with each quiet refill and stops at 30000; a ring with
 * more than 20000 unread bytes skips the sleep and sets it back to 500. Both paths return
 * MORV_TIMEOUT, so the recorded sleeps and the stored wait tell them apart.
 */
#include <vector>

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "morv_sim_rings.h"
#include "rings/morv_next.h"
#include "rings/morv_rings.h"

using morv_sim::event;
using morv_sim::kmod_ring;
using morv_sim::live_handle;

namespace
{

TEST(refill_backoff, doubles_from_500_to_30000_while_the_rings_stay_quiet)
{
	fake_clock clock;
	kmod_ring rings[2];
	live_handle h(2);
	rings[0].fill_device(h.dev(0));
	rings[1].fill_device(h.dev(1));
	for(int i = 0; i < 9; i++)
	{
		EXPECT_EQ(refill_read_buffers(h.get()), MORV_TIMEOUT);
	}
	// Doubling 16000 would give 32000, which is cut to 30000.
	EXPECT_EQ(fake_clock::sleeps(),
	          (std::vector<uint64_t>{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
}

TEST(refill_backoff, a_ring_above_20000_bytes_resets_the_wait_without_sleeping)
{
	fake_clock clock;
	kmod_ring rings[2];
	live_handle h(2);
	rings[0].fill_device(h.dev(0));
	rings[1].fill_device(h.dev(1));
	for(int i = 0; i < 4; i++)
	{
		refill_read_buffers(h.get());
	}
	// Sleeps of 500, 1000, 2000 and 4000 leave 8000 as the next wait.
	ASSERT_EQ(h->m_buffer_empty_wait_time_us, 8000u);
	// 20,001 bytes on the second ring: 200 records of 100 plus one of 1 byte more.
	for(int i = 0; i < 199; i++)
	{
		ASSERT_TRUE(rings[1].push(event(i + 1, 1)));
	}
	// 199 * 100 + 101 = 20001, the smallest total above the limit.
	ASSERT_TRUE(rings[1].push(event(500, 1, 101)));
	ASSERT_EQ(morv_max_buf_used(h.get()), 20001u);
	fake_clock::sleeps().clear();
	EXPECT_EQ(refill_read_buffers(h.get()), MORV_TIMEOUT);
	EXPECT_TRUE(fake_clock::sleeps().empty());
	EXPECT_EQ(h->m_buffer_empty_wait_time_us, 500u);
	EXPECT_EQ(h.dev(1)->m_unread_len, 20001u);
}

TEST(refill_backoff, exactly_20000_bytes_still_waits)
{
	fake_clock clock;
	kmod_ring ring;
	live_handle h(1);
	ring.fill_device(h.dev(0));
	for(int i = 0; i < 200; i++)
	{
		ASSERT_TRUE(ring.push(event(i + 1, 1)));
	}
	EXPECT_EQ(refill_read_buffers(h.get()), MORV_TIMEOUT);
	// The limit itself does not count as above it, yet the same call still takes the 20000 bytes.
	EXPECT_EQ(fake_clock::sleeps(), (std::vector<uint64_t>{500}));
	EXPECT_EQ(h.dev(0)->m_unread_len, 20000u);
}

TEST(refill_backoff, a_handle_without_devices_only_waits)
{
	fake_clock clock;
	live_handle h(0);
	zek_evt_hdr *ev;
	uint16_t cpu;
	EXPECT_EQ(morv_next(h.get(), &ev, &cpu), MORV_TIMEOUT);
	EXPECT_EQ(morv_next(h.get(), &ev, &cpu), MORV_TIMEOUT);
	EXPECT_EQ(fake_clock::sleeps(), (std::vector<uint64_t>{500, 1000}));
}

} // namespace
