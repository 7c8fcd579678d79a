/*
 * Checks how simulated perf rings are read through morv_next, refill_read_buffers and
 * morv_readbuf. A test attaches its rings to the devices of a live_handle with fill_device, pushes
 * records, then compares events, tails and device fields. A refill itself reports MORV_TIMEOUT, so
 * its events come out on the calls after it. The expected sizes follow from the record layout: an
 * 8-byte header, then for a sample a 4-byte length and the 100-byte event, 112 bytes in total.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "fake_clock.h"
#include "morv_logged_lines.h"
#include "morv_sim_rings.h"
#include "rings/morv_next.h"
#include "rings/morv_rings.h"

using morv_sim::event;
using morv_sim::live_handle;
using morv_sim::perf_ring;

namespace
{

struct perf_fixture : ::testing::Test
{
	fake_clock m_clock;
};

// Reads until two timeouts in a row: the first may be just a refill, the second means that refill
// brought nothing. An event is noted as stamp * 10 + device index, so stamp 2 from device 1 gives
// 21; this needs indexes below 10.
std::vector<uint64_t> drain_ts(morv_t *h)
{
	std::vector<uint64_t> out;
	for(int timeouts = 0; timeouts < 2;)
	{
		zek_evt_hdr *ev;
		uint16_t cpu;
		int32_t rc = morv_next(h, &ev, &cpu);
		if(rc == MORV_TIMEOUT)
		{
			timeouts++;
			continue;
		}
		EXPECT_EQ(rc, MORV_SUCCESS) << h->m_lasterr;
		if(rc != MORV_SUCCESS)
		{
			break;
		}
		timeouts = 0;
		out.push_back(morv_event_get_ts(ev) * 10 + cpu);
	}
	return out;
}

TEST_F(perf_fixture, samples_of_two_rings_merge_and_other_records_are_skipped)
{
	perf_ring rings[2];
	live_handle h(2, true);
	rings[0].fill_device(h.dev(0));
	rings[1].fill_device(h.dev(1));
	rings[0].push_sample(event(1, 1));
	rings[0].push_record(MORV_PERF_RECORD_LOST, std::vector<uint8_t>(16, 0));
	rings[0].push_sample(event(4, 1));
	rings[1].push_record(MORV_PERF_RECORD_LOST, std::vector<uint8_t>(8, 0));
	rings[1].push_sample(event(2, 2));
	rings[1].push_record(3, std::vector<uint8_t>(24, 0));
	rings[1].push_sample(event(3, 2));
	morv_logged_lines logged;
	h->debug_log_fn = morv_logged_lines::record;
	testing::internal::CaptureStdout();
	std::vector<uint64_t> out = drain_ts(h.get());
	std::string printed = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, (std::vector<uint64_t>{10, 21, 31, 40}));
	EXPECT_EQ(printed, "");
	// The lost records pass silently. The type 3 record is logged with its full size, 24 bytes of
	// payload plus the 8-byte header.
	EXPECT_EQ(logged.lines(), std::vector<std::string>{"Unknown event type=3 size=32"});
	EXPECT_EQ(rings[0].tail(), rings[0].m_head);
	EXPECT_EQ(rings[1].tail(), rings[1].m_head);
}

TEST_F(perf_fixture, a_ring_of_lost_records_only_yields_nothing_and_advances)
{
	perf_ring ring;
	live_handle h(1, true);
	ring.fill_device(h.dev(0));
	for(int i = 0; i < 3; i++)
	{
		ring.push_record(MORV_PERF_RECORD_LOST, std::vector<uint8_t>(16, 0));
	}
	EXPECT_TRUE(drain_ts(h.get()).empty());
	// 3 records of 8 + 16 bytes: the tail moves past them although no event was handed out.
	EXPECT_EQ(ring.tail(), 72u);
}

TEST_F(perf_fixture, records_wrap_at_the_end_of_the_data_area)
{
	perf_ring ring(1);
	live_handle h(1, true);
	ring.fill_device(h.dev(0));
	// Start 50 bytes before the end: the first sample crosses it.
	uint64_t start = ring.m_size - 50;
	ring.set_positions(start, start);
	for(uint64_t ts = 1; ts <= 5; ts++)
	{
		ring.push_sample(event(ts, 1));
	}
	EXPECT_EQ(morv_max_buf_used(h.get()), 5u * 112);
	EXPECT_EQ(drain_ts(h.get()), (std::vector<uint64_t>{10, 20, 30, 40, 50}));
	// The tail keeps counting beyond m_size instead of wrapping with the data.
	EXPECT_EQ(ring.tail(), start + 5 * 112);
}

TEST_F(perf_fixture, a_ring_above_20000_unread_bytes_resets_the_wait_without_sleeping)
{
	perf_ring rings[2];
	live_handle h(2, true);
	rings[0].fill_device(h.dev(0));
	rings[1].fill_device(h.dev(1));
	// Two quiet refills raise the wait from 500 to 1000 to 2000, so that the reset to 500 below
	// can be seen.
	refill_read_buffers(h.get());
	refill_read_buffers(h.get());
	ASSERT_EQ(h->m_buffer_empty_wait_time_us, 2000u);
	// 179 samples of 112 bytes: 20,048 unread on the second ring.
	for(uint64_t ts = 1; ts <= 179; ts++)
	{
		rings[1].push_sample(event(ts, 1));
	}
	ASSERT_EQ(morv_max_buf_used(h.get()), 20048u);
	fake_clock::sleeps().clear();
	EXPECT_EQ(refill_read_buffers(h.get()), MORV_TIMEOUT);
	EXPECT_TRUE(fake_clock::sleeps().empty());
	EXPECT_EQ(h->m_buffer_empty_wait_time_us, 500u);
	EXPECT_EQ(h.dev(1)->m_unread_len, 20048u);
	EXPECT_EQ(h.dev(0)->m_unread_len, 0u);
}

TEST_F(perf_fixture, readbuf_refills_one_ring_up_to_its_first_sample)
{
	perf_ring rings[2];
	live_handle h(2, true);
	rings[0].fill_device(h.dev(0));
	rings[1].fill_device(h.dev(1));
	rings[1].push_record(MORV_PERF_RECORD_LOST, std::vector<uint8_t>(16, 0));
	rings[1].push_sample(event(7, 1));
	rings[0].push_sample(event(1, 1));
	char *buf = nullptr;
	uint32_t len = 0;
	ASSERT_EQ(morv_readbuf(h.get(), 1, &buf, &len), MORV_SUCCESS) << h->m_lasterr;
	// The data area starts one page after m_base, and the lost record takes its first 24 bytes.
	EXPECT_EQ(buf, rings[1].m_base + rings[1].m_page + 24);
	EXPECT_EQ(len, 112u);
	// 24 skipped + 112 handed out: the skipped record counts as read too, so both can be given
	// back together.
	EXPECT_EQ(h.dev(1)->m_last_read_size, 136u);
	// The other ring is not touched, nor is any tail moved.
	EXPECT_EQ(h.dev(0)->m_unread_len, 0u);
	EXPECT_EQ(rings[1].tail(), 0u);
	EXPECT_EQ(morv_event_get_ts(reinterpret_cast<zek_evt_hdr *>(buf + 12)), 7u);
}

struct bad_perf_case
{
	const char *name;
	uint32_t event_len; // length field of the sampled event (100 bytes carried)
	uint16_t type;      // record type; 0 = a sample of size 4 (shorter than a header)
};

void PrintTo(const bad_perf_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "event_len", c.event_len, "type", c.type);
}

class perf_corruption : public ::testing::TestWithParam<bad_perf_case>
{
	fake_clock m_clock;
};

TEST_P(perf_corruption, is_reported_not_followed)
{
	perf_ring ring;
	live_handle h(1, true);
	ring.fill_device(h.dev(0));
	// Type 0 damages the record header, whose 16-bit size lies at offset 6. Other values leave
	// that header whole and damage the length field of the event inside.
	if(GetParam().type == 0)
	{
		ring.push_sample(event(1, 1));
		uint16_t four = 4;
		memcpy(ring.m_base + ring.m_page + 6, &four, 2);
	}
	else
	{
		ring.push_sample(morv_sim::with_len(event(1, 1), GetParam().event_len));
	}
	zek_evt_hdr *ev;
	uint16_t cpu;
	int32_t rc = morv_next(h.get(), &ev, &cpu);
	// The first call may do no more than refill; the bad record is then met by the second.
	if(rc == MORV_TIMEOUT)
	{
		rc = morv_next(h.get(), &ev, &cpu);
	}
	EXPECT_EQ(rc, MORV_FAILURE);
	EXPECT_STREQ(h->m_lasterr, "morv_next buffer corruption");
}

// 101 is one byte more than the sample carries. The last case does not use its event_len.
INSTANTIATE_TEST_SUITE_P(records, perf_corruption,
                         ::testing::Values(bad_perf_case{"event_longer_than_sample", 101, 9},
                                           bad_perf_case{"zero_length_event", 0, 9},
                                           bad_perf_case{"record_shorter_than_header", 100, 0}),
                         tvx_test::case_name());

} // namespace
