/*
 * Checks how morv_next merges simulated kmod rings into one stream ordered by time stamp, and when
 * it gives ring space back. A refill takes a span of unread bytes from the rings and reports
 * MORV_TIMEOUT; later calls hand out the events of those spans, and a ring's tail moves only on
 * the call after its span is used up. Other tests feed damaged lengths and positions, which must
 * end in MORV_FAILURE, or run a second thread against the reader.
 */
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "fake_clock.h"
#include "morv_sim_rings.h"
#include "rings/morv_next.h"
#include "rings/morv_rings.h"

using morv_sim::event;
using morv_sim::kmod_ring;
using morv_sim::live_handle;

namespace
{

// Holds copies, because the event pointer from morv_next refers to a span that a later call gives
// back to the producer.
struct got
{
	uint64_t ts;
	uint16_t cpu;
};

// Calls morv_next until it times out twice in a row (one refill, then empty).
std::vector<got> drain(morv_t *h, int32_t *last_rc = nullptr)
{
	std::vector<got> out;
	int timeouts = 0;
	while(timeouts < 2)
	{
		zek_evt_hdr *ev = nullptr;
		uint16_t cpu = 0;
		int32_t rc = morv_next(h, &ev, &cpu);
		if(rc == MORV_TIMEOUT)
		{
			timeouts++;
			continue;
		}
		if(rc != MORV_SUCCESS)
		{
			// Written on failure only, so a caller that passes last_rc must set it beforehand.
			// Events read before the failure are still returned.
			if(last_rc != nullptr)
			{
				*last_rc = rc;
			}
			break;
		}
		// Only timeouts in a row count: one between two batches of events is a normal refill.
		timeouts = 0;
		out.push_back({morv_event_get_ts(ev), cpu});
	}
	return out;
}

struct kmod_fixture : ::testing::Test
{
	fake_clock m_clock;
};

TEST_F(kmod_fixture, three_rings_merge_into_one_time_ordered_stream)
{
	kmod_ring rings[3];
	live_handle h(3);
	const std::vector<std::vector<uint64_t>> stamps = {
	    {10, 40, 70}, {20, 50, 80, 90}, {30, 60}};
	for(uint32_t d = 0; d < 3; d++)
	{
		rings[d].fill_device(h.dev(d));
		for(uint64_t ts : stamps[d])
		{
			ASSERT_TRUE(rings[d].push(event(ts, 100 + d)));
		}
	}
	std::vector<got> out = drain(h.get());
	ASSERT_EQ(out.size(), 9u);
	// Stamps 80 and 90 both come from device 1, after the other two rings have run empty: the
	// merge goes on with what is left.
	const uint16_t want_cpu[] = {0, 1, 2, 0, 1, 2, 0, 1, 1};
	for(size_t i = 0; i < out.size(); i++)
	{
		EXPECT_EQ(out[i].ts, 10 * (i + 1)) << i;
		EXPECT_EQ(out[i].cpu, want_cpu[i]) << i;
	}
	// Counts events handed out, not the calls that timed out.
	EXPECT_EQ(h->m_evtcnt, 9u);
	for(auto &r : rings)
	{
		EXPECT_EQ(r.tail(), r.head());
	}
}

TEST_F(kmod_fixture, equal_time_stamps_go_to_the_lower_device_index)
{
	kmod_ring rings[3];
	live_handle h(3);
	for(uint32_t d = 0; d < 3; d++)
	{
		rings[d].fill_device(h.dev(d));
	}
	// Pushed in reverse device order: the index decides, not arrival.
	ASSERT_TRUE(rings[2].push(event(5, 2)));
	ASSERT_TRUE(rings[1].push(event(5, 1)));
	ASSERT_TRUE(rings[0].push(event(5, 0)));
	std::vector<got> out = drain(h.get());
	ASSERT_EQ(out.size(), 3u);
	EXPECT_EQ(out[0].cpu, 0);
	EXPECT_EQ(out[1].cpu, 1);
	EXPECT_EQ(out[2].cpu, 2);
}

TEST_F(kmod_fixture, the_tail_is_published_on_the_next_call)
{
	kmod_ring ring;
	live_handle h(1);
	ring.fill_device(h.dev(0));
	ASSERT_TRUE(ring.push(event(1, 1)));
	ASSERT_TRUE(ring.push(event(2, 1)));
	zek_evt_hdr *ev;
	uint16_t cpu;
	ASSERT_EQ(morv_next(h.get(), &ev, &cpu), MORV_TIMEOUT); // the refill
	ASSERT_EQ(morv_next(h.get(), &ev, &cpu), MORV_SUCCESS);
	ASSERT_EQ(morv_next(h.get(), &ev, &cpu), MORV_SUCCESS);
	EXPECT_EQ(morv_event_get_ts(ev), 2u);
	// The last event still lies in the span the consumer owns.
	EXPECT_EQ(ring.tail(), 0u);
	// This call finds the span used up, publishes 2 * 100 bytes as the new tail, and then has
	// nothing to refill from.
	EXPECT_EQ(morv_next(h.get(), &ev, &cpu), MORV_TIMEOUT);
	EXPECT_EQ(ring.tail(), 200u);
	EXPECT_EQ(cpu, MORV_NO_CPU);
}

TEST_F(kmod_fixture, a_span_across_the_end_wraps_at_eight_mebibytes)
{
	kmod_ring ring;
	live_handle h(1);
	ring.fill_device(h.dev(0));
	// 608 bytes remain before the end at 8388608, so pushing 708 bytes from here leaves the head
	// at 100.
	ring.set_positions(8388000, 8388000);
	// 4 records of 177 bytes = 708: the second crosses the end and reads as one.
	for(uint64_t ts = 1; ts <= 4; ts++)
	{
		ASSERT_TRUE(ring.push(event(ts, 7, 177)));
	}
	ASSERT_EQ(ring.head(), 100u);
	EXPECT_EQ(morv_max_buf_used(h.get()), 708u);
	std::vector<got> out = drain(h.get());
	ASSERT_EQ(out.size(), 4u);
	EXPECT_EQ(out[3].ts, 4u);
	EXPECT_EQ(ring.tail(), 100u);
}

TEST_F(kmod_fixture, readbuf_hands_out_the_span_which_the_next_call_gives_back)
{
	kmod_ring ring;
	live_handle h(1);
	ring.fill_device(h.dev(0));
	// Head 100 and tail 8388000 make 608 + 100 = 708 unread bytes. No records are written, as
	// morv_readbuf is asked just for the span and not for events.
	ring.set_positions(100, 8388000);
	char *buf;
	uint32_t len;
	ASSERT_EQ(morv_readbuf(h.get(), 0, &buf, &len), MORV_SUCCESS);
	EXPECT_EQ(len, 708u);
	EXPECT_EQ(buf, ring.m_buf + 8388000);
	EXPECT_EQ(ring.tail(), 8388000u);
	zek_evt_hdr *ev;
	uint16_t cpu;
	// Nothing was pushed since, so the call only gives the span back, which brings the tail up to
	// the head.
	EXPECT_EQ(morv_next(h.get(), &ev, &cpu), MORV_TIMEOUT);
	EXPECT_EQ(ring.tail(), 100u);
	// The handle has one device, so index 1 is out of range.
	EXPECT_EQ(morv_readbuf(h.get(), 1, &buf, &len), MORV_FAILURE);
}

struct corruption_case
{
	const char *name;
	uint32_t head;       // 0: as written
	uint32_t stored_len; // length field of the only record
};

void PrintTo(const corruption_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "head", c.head, "stored_len", c.stored_len);
}

class ring_corruption : public ::testing::TestWithParam<corruption_case>
{
	fake_clock m_clock;
};

TEST_P(ring_corruption, is_reported_not_followed)
{
	const corruption_case &c = GetParam();
	kmod_ring ring;
	live_handle h(1);
	ring.fill_device(h.dev(0));
	ASSERT_TRUE(ring.push(morv_sim::with_len(event(1, 1, 100), c.stored_len)));
	// Moved after the push, so that the record is in place and the head is the only thing wrong.
	if(c.head != 0)
	{
		ring.set_positions(c.head, 0);
	}
	// drain leaves rc alone unless a call fails, so a missed corruption would show up here as
	// MORV_SUCCESS.
	int32_t rc = MORV_SUCCESS;
	std::vector<got> out = drain(h.get(), &rc);
	EXPECT_TRUE(out.empty());
	EXPECT_EQ(rc, MORV_FAILURE);
	EXPECT_STREQ(h->m_lasterr, "morv_next buffer corruption");
}

// The ring holds 100 bytes, so a length of 101 reaches one byte past them. Offsets run from 0 to
// 8388607, which makes 8388608 the first head outside the ring.
INSTANTIATE_TEST_SUITE_P(records, ring_corruption,
                         ::testing::Values(corruption_case{"longer_than_unread", 0, 101},
                                           corruption_case{"zero_length", 0, 0},
                                           corruption_case{"shorter_than_header", 0, 25},
                                           corruption_case{"head_outside_ring", 8388608, 100}),
                         tvx_test::case_name());

TEST_F(kmod_fixture, devices_without_a_ring_are_never_read)
{
	kmod_ring ring;
	live_handle h(3);
	ring.fill_device(h.dev(1));
	ASSERT_TRUE(ring.push(event(3, 3)));
	std::vector<got> out = drain(h.get());
	ASSERT_EQ(out.size(), 1u);
	// The number reported is the device index, not a position among the devices that have a ring.
	EXPECT_EQ(out[0].cpu, 1);
}

TEST_F(kmod_fixture, flush_drops_what_the_rings_hold)
{
	kmod_ring rings[2];
	live_handle h(2);
	for(uint32_t d = 0; d < 2; d++)
	{
		rings[d].fill_device(h.dev(d));
		ASSERT_TRUE(rings[d].push(event(1, 1)));
	}
	ASSERT_EQ(morv_flush_devices(h.get()), MORV_SUCCESS);
	ASSERT_TRUE(rings[0].push(event(9, 1)));
	std::vector<got> out = drain(h.get());
	ASSERT_EQ(out.size(), 1u);
	// Stamp 1 of both rings is gone, while an event pushed after the flush still arrives.
	EXPECT_EQ(out[0].ts, 9u);
}

// A producer that keeps rewriting the tail word (the user-space ring's is
// writable by every producer): the span is taken from the one tail that was
// checked, so the next event never points outside the ring.
TEST_F(kmod_fixture, a_tail_rewritten_while_reading_is_never_followed_outside_the_ring)
{
	kmod_ring ring;
	live_handle h(1);
	ring.fill_device(h.dev(0));
	ring.set_positions(200, 100);
	std::atomic<bool> stop{false};
	std::thread rival(
	    [&]
	    {
		    for(uint32_t i = 0; !stop.load(std::memory_order_relaxed); i++)
		    {
			    // Alternates between the valid tail 100 and a value far outside the ring. The
			    // store is atomic because the reader loads the same word at the same time.
			    __atomic_store_n(&ring.m_info->tail, (i & 1) != 0 ? 0xfffffff0u : 100u,
			                     __ATOMIC_RELAXED);
		    }
	    });
	morv_device *dev = h.dev(0);
	for(int i = 0; i < 20000; i++)
	{
		// Marks the device as empty with nothing to give back, so that every round takes a new
		// span from whatever tail it finds.
		dev->m_unread_len = 0;
		dev->m_last_read_size = 0;
		int32_t rc = refill_read_buffers(h.get());
		if(rc == MORV_TIMEOUT)
		{
			// With the head at 200, an accepted tail must give exactly the 100 bytes at offset
			// 100. A length from one load of the tail and a pointer from another would break this
			// pair.
			ASSERT_EQ(dev->m_unread_len, 100u);
			ASSERT_EQ(dev->m_next_event, ring.m_buf + 100);
		}
		else
		{
			ASSERT_EQ(rc, MORV_FAILURE);
			ASSERT_EQ(dev->m_unread_len, 0u);
		}
		char *buf = nullptr;
		uint32_t len = 0;
		if(morv_readbuf(h.get(), 0, &buf, &len) == MORV_SUCCESS)
		{
			ASSERT_EQ(buf, ring.m_buf + 100);
			ASSERT_EQ(len, 100u);
		}
	}
	// Must come before the join, since the rival loops until it sees the flag.
	stop = true;
	rival.join();
}

// A producer thread fills a ring faster than it is read, several times
// round: every event arrives once, in order, none torn.
TEST_F(kmod_fixture, a_concurrent_producer_loses_nothing_across_wraps)
{
	kmod_ring ring;
	live_handle h(1);
	ring.fill_device(h.dev(0));
	// The 25,000,000 bytes cross the end of the ring twice, at 8388608 and 16777216.
	const uint64_t total = 250000; // 25 MB through an 8 MiB ring
	std::thread producer(
	    [&]
	    {
		    for(uint64_t ts = 1; ts <= total;)
		    {
			    // A full ring refuses the push; ts then stays the same and the event is tried
			    // again, so the producer itself skips none.
			    if(ring.push(event(ts, ts)))
			    {
				    ts++;
			    }
			    else
			    {
				    std::this_thread::yield();
			    }
		    }
	    });
	uint64_t expected = 1;
	while(expected <= total)
	{
		zek_evt_hdr *ev;
		uint16_t cpu;
		int32_t rc = morv_next(h.get(), &ev, &cpu);
		// Either a refill or a ring that is empty for now; the loop ends by count, not by
		// timeouts.
		if(rc == MORV_TIMEOUT)
		{
			continue;
		}
		ASSERT_EQ(rc, MORV_SUCCESS) << h->m_lasterr;
		ASSERT_EQ(morv_event_get_ts(ev), expected);
		// The producer writes the same number as stamp and thread id, so a record mixing old and
		// new bytes would show as a mismatch.
		ASSERT_EQ(morv_event_get_tid(ev), expected);
		ASSERT_EQ(morv_event_getlen(ev), 100u);
		expected++;
	}
	producer.join();
}

} // namespace
