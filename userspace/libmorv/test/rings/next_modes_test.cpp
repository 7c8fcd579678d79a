#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "case_names.h"
#include "fake_clock.h"
#include "morv_sim_rings.h"
#include "proc/morv_suppress.h"
#include "rings/morv_next.h"
#include "rings/morv_plugin_event.h"

using morv_sim::live_handle;

namespace
{

TEST(nodriver_tick, waits_100_ms_and_returns_the_meta_exit_of_now)
{
	fake_clock clock;
	live_handle h(0);
	h->m_mode = MORV_MODE_NODRIVER;
	zek_evt_hdr *ev = nullptr;
	uint16_t cpu = 77;
	ASSERT_EQ(morv_next(h.get(), &ev, &cpu), MORV_SUCCESS);
	EXPECT_EQ(fake_clock::sleeps(), (std::vector<uint64_t>{100000}));
	EXPECT_EQ(morv_event_get_ts(ev), 1700000000123456000ull); // microseconds of the wall clock
	EXPECT_EQ(morv_event_get_tid(ev), ZEK_NO_TID);
	EXPECT_EQ(morv_event_getlen(ev), 0u);
	EXPECT_EQ(morv_event_get_type(ev), 197);
	EXPECT_EQ(morv_event_get_nparams(ev), 0u);
	EXPECT_EQ(cpu, 77);
	EXPECT_EQ(h->m_evtcnt, 1u);
}

TEST(next_modes, an_unknown_mode_fails_without_text)
{
	live_handle h(0);
	h->m_mode = 9;
	zek_evt_hdr *ev;
	uint16_t cpu;
	EXPECT_EQ(morv_next(h.get(), &ev, &cpu), MORV_FAILURE);
	EXPECT_STREQ(h->m_lasterr, "");
	EXPECT_EQ(morv_next(nullptr, &ev, &cpu), MORV_FAILURE);
}

// A scripted plug-in: each call hands out the next batch with its result.
struct script_step
{
	int32_t result;
	std::vector<tq_plugin_event> events;
};

struct scripted_plugin
{
	static std::vector<script_step> &steps()
	{
		static std::vector<script_step> s;
		return s;
	}
	static size_t &calls()
	{
		static size_t s = 0;
		return s;
	}
	static int32_t next_batch(void *, void *, uint32_t *n, tq_plugin_event **evts)
	{
		script_step &step = steps().at(calls()++);
		*n = static_cast<uint32_t>(step.events.size());
		*evts = step.events.empty() ? nullptr : step.events.data();
		return step.result;
	}
	static const char *last_error(void *) { return "plug-in says no"; }

	morv_source_plugin m_plugin{};
	live_handle m_h{0};
	explicit scripted_plugin(std::vector<script_step> script)
	{
		steps() = std::move(script);
		calls() = 0;
		m_plugin.id = 999;
		m_plugin.name = "scripted";
		m_plugin.plugin_next_batch = next_batch;
		m_plugin.plugin_get_last_error = last_error;
		m_h->m_mode = MORV_MODE_PLUGIN;
		m_h->m_input_plugin = &m_plugin;
	}
	~scripted_plugin() { free(m_h->m_plugin_evt_storage); }
	int32_t next(zek_evt_hdr **ev)
	{
		uint16_t cpu;
		return morv_next(m_h.get(), ev, &cpu);
	}
};

TEST(plugin_events, are_type_322_records_with_the_id_and_the_data)
{
	fake_clock clock;
	const uint8_t data[] = {'h', 'e', 'l', 'l', 'o', '!', '!', '!', '!', '!'};
	scripted_plugin p({{0, {{1, data, 10, 5000}, {2, data, 3, MORV_PLUGIN_TS_NOW}}}});
	zek_evt_hdr *ev;
	ASSERT_EQ(p.next(&ev), MORV_SUCCESS);
	const uint8_t golden[] = {0x88, 0x13, 0,    0,    0,    0,    0,    0,    // ts 5000
	                          0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, // no thread
	                          48,   0,    0,    0,                            // 38 + 10
	                          0x42, 0x01,                                     // type 322
	                          2,    0,    0,    0,                            // two parameters
	                          4,    0,    0,    0,    10,   0,    0,    0,    // 32-bit lengths
	                          0xe7, 0x03, 0,    0,                            // plug-in id 999
	                          'h',  'e',  'l',  'l',  'o',  '!',  '!',  '!',  '!', '!'};
	ASSERT_EQ(morv_event_getlen(ev), sizeof(golden));
	EXPECT_EQ(0, memcmp(ev, golden, sizeof(golden)));
	ASSERT_EQ(p.next(&ev), MORV_SUCCESS);
	EXPECT_EQ(morv_event_get_ts(ev), fake_clock::now_ns());
	EXPECT_EQ(morv_event_getlen(ev), 41u);
	EXPECT_EQ(scripted_plugin::calls(), 1u);
}

struct empty_batch_case
{
	const char *name;
	int32_t plugin_result;
	int32_t rc;
	const char *text; // null: not checked
};

void PrintTo(const empty_batch_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "plugin_result", c.plugin_result, "rc", c.rc, "text", c.text);
}

class plugin_empty_batch : public ::testing::TestWithParam<empty_batch_case>
{
};

TEST_P(plugin_empty_batch, is_reported_twice_before_the_plugin_is_asked_again)
{
	const empty_batch_case &c = GetParam();
	scripted_plugin p({{c.plugin_result, {}}, {c.plugin_result, {}}});
	zek_evt_hdr *ev;
	EXPECT_EQ(p.next(&ev), c.rc);
	if(c.text != nullptr)
	{
		EXPECT_STREQ(p.m_h->m_lasterr, c.text);
	}
	EXPECT_EQ(p.next(&ev), c.rc);
	EXPECT_EQ(scripted_plugin::calls(), 1u);
	EXPECT_EQ(p.next(&ev), c.rc);
	EXPECT_EQ(scripted_plugin::calls(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    results, plugin_empty_batch,
    ::testing::Values(empty_batch_case{"end_of_file", 2, MORV_EOF, nullptr},
                      empty_batch_case{"timeout", -1, MORV_TIMEOUT, nullptr},
                      empty_batch_case{"failure", 1, MORV_FAILURE, "plug-in says no"},
                      empty_batch_case{"out_of_range", 42, MORV_FAILURE, "plug-in says no"},
                      empty_batch_case{"not_supported", 3, MORV_NOT_SUPPORTED, "plug-in says no"}),
    tvx_test::case_name());

struct closing_batch_case
{
	const char *name;
	int32_t plugin_result;
	int32_t rc;
	const char *text; // null: not checked
};

void PrintTo(const closing_batch_case &c, std::ostream *os)
{
	tvx_test::print_fields(os, "plugin_result", c.plugin_result, "rc", c.rc, "text", c.text);
}

class plugin_closing_batch : public ::testing::TestWithParam<closing_batch_case>
{
};

// A batch that carries events and a result other than success: the events
// first, then the result once, then the plug-in is asked again.
TEST_P(plugin_closing_batch, hands_out_its_events_before_its_result)
{
	const closing_batch_case &c = GetParam();
	const uint8_t data[] = {'x'};
	scripted_plugin p(
	    {{c.plugin_result, {{1, data, 1, 10}, {1, data, 1, 20}}}, {0, {{1, data, 1, 30}}}});
	zek_evt_hdr *ev;
	ASSERT_EQ(p.next(&ev), MORV_SUCCESS);
	EXPECT_EQ(morv_event_get_ts(ev), 10u);
	ASSERT_EQ(p.next(&ev), MORV_SUCCESS);
	EXPECT_EQ(morv_event_get_ts(ev), 20u);
	EXPECT_EQ(p.next(&ev), c.rc);
	if(c.text != nullptr)
	{
		EXPECT_STREQ(p.m_h->m_lasterr, c.text);
	}
	EXPECT_EQ(scripted_plugin::calls(), 1u);
	ASSERT_EQ(p.next(&ev), MORV_SUCCESS);
	EXPECT_EQ(morv_event_get_ts(ev), 30u);
	EXPECT_EQ(scripted_plugin::calls(), 2u);
}

INSTANTIATE_TEST_SUITE_P(results, plugin_closing_batch,
                         ::testing::Values(closing_batch_case{"end_of_file", 2, MORV_EOF, nullptr},
                                           closing_batch_case{"timeout", -1, MORV_TIMEOUT, nullptr},
                                           closing_batch_case{"failure", 1, MORV_FAILURE,
                                                              "plug-in says no"}),
                         tvx_test::case_name());

TEST(plugin_events, an_empty_successful_batch_is_an_error)
{
	scripted_plugin p(std::vector<script_step>{{0, {}}});
	zek_evt_hdr *ev;
	EXPECT_EQ(p.next(&ev), MORV_FAILURE);
	EXPECT_STREQ(p.m_h->m_lasterr, "unexpected 0 size event returned by plugin scripted");
}

// The plug-in owns the batch: a length without data must not be copied
// from null. An empty payload may come without data.
TEST(plugin_events, an_event_with_a_length_and_no_data_fails_with_a_text)
{
	scripted_plugin p({{0, {{1, nullptr, 5, 10}, {1, nullptr, 0, 20}}}});
	zek_evt_hdr *ev = nullptr;
	EXPECT_EQ(p.next(&ev), MORV_FAILURE);
	EXPECT_STREQ(p.m_h->m_lasterr,
	             "plugin scripted returned an event with no data and length 5");
	ASSERT_EQ(p.next(&ev), MORV_SUCCESS);
	EXPECT_EQ(morv_event_get_ts(ev), 20u);
	EXPECT_EQ(morv_event_getlen(ev), MORV_PLUGIN_EVENT_OVERHEAD);
}

// An error text that runs up to an unreadable page without its NUL.
const char *unterminated_error(void *)
{
	static char *text = nullptr;
	if(text == nullptr)
	{
		const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
		auto *base = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE,
		                                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
		memset(base, 'e', page);
		mprotect(base + page, page, PROT_NONE);
		text = base + page - 300;
	}
	return text;
}

TEST(plugin_events, an_unterminated_error_text_is_read_up_to_the_buffer)
{
	scripted_plugin p(std::vector<script_step>{{1, {}}});
	p.m_plugin.plugin_get_last_error = unterminated_error;
	zek_evt_hdr *ev = nullptr;
	EXPECT_EQ(p.next(&ev), MORV_FAILURE);
	EXPECT_EQ(std::string(p.m_h->m_lasterr), std::string(MORV_ERROR_BUF_LEN - 1, 'e'));
}

TEST(suppression, an_event_of_a_suppressed_thread_is_counted_not_returned)
{
	fake_clock clock;
	morv_sim::kmod_ring ring;
	live_handle h(1);
	ring.fill_device(h.dev(0));
	const char *const names[] = {"noisy"};
	h->m_scan.m_suppressed_comms = names;
	h->m_scan.m_suppressed_comms_count = 1;
	bool suppressed = false;
	ASSERT_EQ(morv_update_suppressed(&h->m_scan, "noisy", 42, 1, &suppressed), MORV_SUCCESS);
	ASSERT_TRUE(suppressed);
	ASSERT_TRUE(ring.push(morv_sim::event(1, 42)));
	ASSERT_TRUE(ring.push(morv_sim::event(2, 43)));
	zek_evt_hdr *ev;
	uint16_t cpu;
	ASSERT_EQ(morv_next(h.get(), &ev, &cpu), MORV_TIMEOUT); // refill
	EXPECT_EQ(morv_next(h.get(), &ev, &cpu), MORV_TIMEOUT); // thread 42
	EXPECT_EQ(h->m_num_suppressed_evts, 1u);
	ASSERT_EQ(morv_next(h.get(), &ev, &cpu), MORV_SUCCESS);
	EXPECT_EQ(morv_event_get_tid(ev), 43u);
	EXPECT_EQ(h->m_evtcnt, 1u);
}

} // namespace
