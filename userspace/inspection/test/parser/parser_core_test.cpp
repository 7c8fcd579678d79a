#include "event_types.h"
#include "parser_fixture.h"

#include "capture/morv_types.h"
#include "events/zek_event_info.h"
#include "inspector/trovi_library_objects.h"
#include "logger/trovi_logger.h"
#include "trovi_log_recorder.h"

#include <string>
#include <vector>

namespace
{

using parser_core = parser_fixture;

TEST_F(parser_core, an_exit_that_does_not_pair_gets_no_error_code_nor_descriptor)
{
	trovi_threadinfo *tinfo = add_process(10);
	feed(build_event(OPEN_X, next_ts(), 10, 0, int64_t(4), "/tmp/a", uint32_t(1), uint32_t(0),
	                 uint32_t(0)));
	feed(build_event(OPEN_E, next_ts(), 10, 2, "/tmp/b", uint32_t(1), uint32_t(0)));
	// A read exit after an open enter: the driver lost events in between.
	trovi_evt &evt =
	    feed(build_event(READ_X, next_ts(), 10, 0, int64_t(-9), event_bytes("", 0)));
	EXPECT_EQ(evt.m_errorcode, 0);
	EXPECT_EQ(evt.m_fdinfo, nullptr);
	EXPECT_FALSE(tinfo->is_lastevent_data_valid());
	trovi_evt scratch(m_inspector.get());
	EXPECT_FALSE(m_inspector->m_parser->retrieve_enter_event(&scratch, &evt));

	// The paired form carries both.
	feed(build_event(READ_E, next_ts(), 10, 0, int64_t(4), uint32_t(10)));
	trovi_evt &paired =
	    feed(build_event(READ_X, next_ts(), 10, 0, int64_t(-9), event_bytes("", 0)));
	EXPECT_EQ(paired.m_errorcode, 9);
	EXPECT_NE(paired.m_fdinfo, nullptr);
	EXPECT_EQ(m_listener.count("on_error"), 1u);
}

TEST_F(parser_core, the_saved_enter_event_pairs_with_its_exit_only)
{
	trovi_threadinfo *tinfo = add_process(10);
	feed(build_event(OPEN_E, next_ts(), 10, 3, "/etc/hosts", uint32_t(1), uint32_t(0)));
	ASSERT_NE(tinfo->m_lastevent_data, nullptr);
	EXPECT_EQ(tinfo->m_lastevent_cpuid, 3);
	EXPECT_EQ(tinfo->m_lastevent_type, OPEN_E);

	built_event exit = build_event(OPEN_X, next_ts(), 10, 0, int64_t(5), "/etc/hosts",
	                               uint32_t(1), uint32_t(0), uint32_t(0));
	trovi &inspector = *m_inspector;
	inspector.m_event.bind(exit.header(), 0, 1);
	inspector.m_parser->process_event(&inspector.m_event);
	trovi_evt scratch(m_inspector.get());
	ASSERT_TRUE(inspector.m_parser->retrieve_enter_event(&scratch, &inspector.m_event));
	EXPECT_EQ(scratch.get_type(), OPEN_E);
	EXPECT_EQ(scratch.m_cpuid, 1) << "the marker says the pair was seen";
	EXPECT_EQ(tinfo->m_latency, 1000u);
	inspector.m_parser->event_cleanup(&inspector.m_event);
	EXPECT_EQ(tinfo->m_lastevent_data, nullptr);
	EXPECT_FALSE(inspector.m_parser->retrieve_enter_event(&scratch, &inspector.m_event));
}

TEST_F(parser_core, a_waiting_call_never_binds_a_buffer_without_a_record)
{
	trovi_threadinfo *tinfo = add_process(10);
	// poll enter, then an exit that claims to pair with a saved event.
	feed(build_event(80, next_ts(), 10, 0, event_bytes("\0\0", 2), int64_t(5)));
	ASSERT_NE(tinfo->m_lastevent_data, nullptr);
	tinfo->m_lastevent_cpuid = 0;
	built_event exit = build_event(81, next_ts(), 10, 0, int64_t(0), event_bytes("\0\0", 2));
	trovi &inspector = *m_inspector;
	inspector.m_event.bind(exit.header(), 0, 1);
	inspector.m_event.m_tinfo = tinfo;
	trovi_evt scratch(m_inspector.get());
	EXPECT_FALSE(inspector.m_parser->retrieve_enter_event(&scratch, &inspector.m_event));
}

TEST_F(parser_core, a_rejected_enter_leaves_no_last_enter_type)
{
	trovi_threadinfo *tinfo = add_process(10);
	reject_types({READ_E});
	trovi_evt &enter = feed(build_event(READ_E, next_ts(), 10, 0, int64_t(4), uint32_t(10)));
	EXPECT_TRUE(enter.is_filtered_out());
	EXPECT_EQ(tinfo->m_lastevent_type, trovi_threadinfo::NO_LAST_ENTER_TYPE);
	trovi_evt &exit =
	    feed(build_event(READ_X, next_ts(), 10, 0, int64_t(-2), event_bytes("", 0)));
	EXPECT_FALSE(exit.is_filtered_out());
	EXPECT_EQ(exit.m_errorcode, 0) << "the exit does not pair";
}

TEST_F(parser_core, a_state_changing_event_is_parsed_before_the_filter_rejects_it)
{
	add_process(10);
	reject_types({OPEN_X});
	trovi_evt &evt = feed(build_event(OPEN_X, next_ts(), 10, 0, int64_t(3), "/etc/hosts",
	                                  uint32_t(1), uint32_t(0), uint32_t(0)));
	EXPECT_TRUE(evt.is_filtered_out());
	ASSERT_NE(fd_of(10, 3), nullptr);
	EXPECT_EQ(fd_of(10, 3)->tostring(), "/etc/hosts");
}

TEST_F(parser_core, a_write_on_dev_null_is_parsed_whatever_the_filter)
{
	add_process(10);
	feed(build_event(OPEN_X, next_ts(), 10, 0, int64_t(3), "/dev/null", uint32_t(2),
	                 uint32_t(0), uint32_t(0)));
	reject_types({8, 9});
	feed(build_event(8, next_ts(), 10, 0, int64_t(3), uint32_t(4)));
	trovi_evt &evt = feed(build_event(9, next_ts(), 10, 0, int64_t(4), event_bytes("ab\n", 3)));
	EXPECT_TRUE(evt.is_filtered_out());
	EXPECT_NE(evt.m_fdinfo, nullptr) << "the descriptor was looked up for the tracer check";
}

struct own_case
{
	morv_mode_t mode;
	bool debug;
	uint16_t type;
	bool dropped;
};

TEST_F(parser_core, the_agents_own_events_are_dropped_only_in_live_capture)
{
	const own_case cases[] = {
	    {MORV_MODE_LIVE, false, OPEN_X, true},     {MORV_MODE_LIVE, true, OPEN_X, false},
	    {MORV_MODE_CAPTURE, false, OPEN_X, false}, {MORV_MODE_LIVE, false, 152, false},
	    {MORV_MODE_LIVE, false, 146, false},
	};
	m_inspector->m_self_pid = 50;
	// A second thread of the agent: its tid is not the agent's pid.
	auto *agent_thread = new trovi_threadinfo(m_inspector.get());
	agent_thread->m_tid = 51;
	agent_thread->m_pid = 50;
	ASSERT_TRUE(m_inspector->add_thread(agent_thread));
	for(const own_case &c : cases)
	{
		m_inspector->m_mode = c.mode;
		m_inspector->m_debug_mode = c.debug;
		m_inspector->m_filter.reset();
		built_event rec =
		    c.type == OPEN_X ? build_event(OPEN_X, next_ts(), 51, 0, int64_t(7), "/x",
		                                   uint32_t(1), uint32_t(0), uint32_t(0))
		    : c.type == 152
		        ? build_event(152, next_ts(), 51, 0, int64_t(0), uint64_t(3), uint64_t(4),
		                      uint32_t(5), uint32_t(6), uint32_t(7))
		        : build_event(146, next_ts(), 51, 0, int64_t(0));
		trovi_evt &evt = feed(std::move(rec));
		EXPECT_EQ(evt.is_filtered_out(), c.dropped)
		    << "mode " << c.mode << " debug " << c.debug << " type " << c.type;
	}
	EXPECT_EQ(thread(51)->m_pfmajor, 3u) << "the agent's switches are parsed";
}

TEST_F(parser_core, the_drop_mask_filters_before_any_handler)
{
	add_process(10);
	m_inspector->m_parser->m_drop_event_flags = ZEK_EF_CREATES_FD;
	trovi_evt &open = feed(build_event(OPEN_X, next_ts(), 10, 0, int64_t(3), "/etc/hosts",
	                                   uint32_t(1), uint32_t(0), uint32_t(0)));
	EXPECT_TRUE(open.is_filtered_out());
	EXPECT_EQ(fd_of(10, 3), nullptr);

	// Generic events take the flags of their system call.
	uint16_t skipped = ZEK_SYSCALL_MAX;
	for(uint16_t id = 0; id < ZEK_SYSCALL_MAX; ++id)
	{
		if((g_infotables.m_syscall_info_table[id].flags & ZEK_EF_SIMPLE_CONSUMER_SKIP) != 0)
		{
			skipped = id;
			break;
		}
	}
	ASSERT_LT(skipped, ZEK_SYSCALL_MAX);
	m_inspector->m_parser->m_drop_event_flags = ZEK_EF_SIMPLE_CONSUMER_SKIP;
	EXPECT_TRUE(feed(build_event(1, next_ts(), 10, 0, uint16_t(skipped))).is_filtered_out());
	// An id past the table has no flags and is never looked up there.
	EXPECT_FALSE(feed(build_event(1, next_ts(), 10, 0, uint16_t(60000))).is_filtered_out());
}

TEST_F(parser_core, the_pool_keeps_no_more_buffers_than_threads)
{
	trovi_parser &parser = *m_inspector->m_parser;
	add_process(10);
	add_process(11);
	for(int j = 0; j < 3; ++j)
	{
		parser.free_event_buffer(parser.reserve_event_buffer());
	}
	EXPECT_EQ(parser.m_buffer_pool.size(), 1u);
	std::vector<std::unique_ptr<char[]>> taken;
	for(int j = 0; j < 3; ++j)
	{
		taken.push_back(parser.reserve_event_buffer());
	}
	for(auto &buffer : taken)
	{
		parser.free_event_buffer(std::move(buffer));
	}
	EXPECT_EQ(parser.m_buffer_pool.size(), 2u);
}

TEST_F(parser_core, a_short_record_is_skipped_by_its_handler_with_a_debug_line)
{
	add_process(10);
	trovi_log_recorder log;
	// A clone exit of a capture file that carries only its result.
	trovi_evt &evt = feed(build_event(223, next_ts(), 10, 0, int64_t(11)));
	EXPECT_FALSE(evt.is_filtered_out());
	EXPECT_EQ(thread(11), nullptr);
	bool logged = false;
	for(const auto &line : log.lines())
	{
		logged = logged || (line.second == trovi_logger::SEV_DEBUG &&
		                    line.first.find("lacks parameter") != std::string::npos);
	}
	EXPECT_TRUE(logged);
}
} // namespace
