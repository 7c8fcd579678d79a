/*
 * Checks the diagnostic output of the state: full and single-group prints, memory dumps,
 * performance statistics and the trace of each event. The tests drive the state, then search the
 * captured log lines for text or count them. Two kinds of time are in use: memory dumps follow the
 * clock that trovi_clock_scope replaces, in seconds, while print_perf_stats() is given its time as
 * an argument.
 */
#include "state_fixture.h"
#include "time_units.h"
#include "trovi_clock_scope.h"

#include <gtest/gtest.h>

namespace
{
using tvx_test::pod;
const congroup_key n1_node{"k8s_node", "n1"};

class diagnostics_test : public tvx_test::state_fixture
{
protected:
	// Finds the text anywhere in a line and counts a line once, so the result is a number of lines
	// and works for text followed by changing values.
	size_t count_starting(const std::string &prefix) const
	{
		size_t n = 0;
		for(const auto &line : m_log.lines())
		{
			n += line.find(prefix) != std::string::npos ? 1 : 0;
		}
		return n;
	}
};
} // namespace

TEST_F(diagnostics_test, the_state_is_printed_group_by_group)
{
	add(pod, {{"app", "shop"}}, {{"zone", "a"}}, {"10.0.0.1"});
	add(n1_node);
	link(n1_node, pod);
	{
		// The block ends the life of the write access before print_state() reads the store.
		auto group = state().store().get_write(pod);
		auto *port = group->add_ports();
		// Node port and published port stay unset, so protobuf reports them as 0 in the printed
		// line.
		port->set_port(80);
		port->set_protocol("TCP");
		port->set_target_port(8080);
		auto *metric = group->add_metrics();
		metric->set_name("restarts");
		metric->set_value(2.5);
	}
	state().print_state();
	// The lines are searched in the joined text, which proves that they are present but does not
	// pin their order.
	const std::string text = m_log.joined();
	EXPECT_TRUE(m_log.contains("infra_state: INFRASTRUCTURE STATE (size: 2)"));
	for(const char *line :
	    {"infra_state:  Container group <k8s_pod,p1>", "infra_state:   Tags:",
	     "infra_state:    app:shop", "infra_state:   Int-Tags:", "infra_state:    zone:a",
	     "infra_state:   IP Addresses:", "infra_state:    10.0.0.1",
	     "infra_state:   Ports:", "infra_state:    80:TCP (target:8080, node:0, published:0)",
	     "infra_state:   Metrics:", "infra_state:    restarts:2.5",
	     "infra_state:   Parents:", "infra_state:    <k8s_node,n1>",
	     "infra_state:   Children:", "infra_state:    <k8s_pod,p1>"})
	{
		EXPECT_NE(std::string::npos, text.find(line)) << line;
	}
	EXPECT_FALSE(m_log.contains("[REMOVAL REQUESTED]"));
}

TEST_F(diagnostics_test, one_group_is_printed_in_its_text_form)
{
	add(pod, {{"app", "shop"}});
	state().print_obj(pod);
	EXPECT_TRUE(m_log.contains("infra_state: uid {"));
	EXPECT_TRUE(m_log.contains("value: \"shop\""));
}

TEST_F(diagnostics_test, a_missing_group_is_named)
{
	state().print_obj({"k8s_pod", "absent"});
	EXPECT_TRUE(m_log.contains("infra_state: Couldn't find <k8s_pod,absent>"));
}

TEST_F(diagnostics_test, memory_dumps_come_once_per_30_seconds)
{
	trovi_clock_scope clock(1000000);
	add(pod);
	// Three equal links are one link and two duplicates, which gives "duplicated 2 times"; the
	// child is linked once and so gets no line.
	for(int i = 0; i < 3; ++i)
	{
		add_parent(pod, n1_node);
	}
	add_child(n1_node, pod);
	state().dump_memory_info();
	state().dump_memory_info();
	EXPECT_EQ(1u, count_starting("MEM DUMP m_state size: 2"));
	EXPECT_EQ(1u, m_log.count("MEM DUMP container_group <k8s_pod,p1> has parent <k8s_node,n1> "
	                          "duplicated 2 times"));
	EXPECT_FALSE(m_log.contains("has child"));

	// The limit is exclusive: exactly 30 s after the first dump nothing is printed, at 31 s the
	// next dump comes.
	clock.set(1000000 + 30);
	state().dump_memory_info();
	EXPECT_EQ(1u, count_starting("MEM DUMP m_state size"));
	clock.set(1000000 + 31);
	state().dump_memory_info();
	EXPECT_EQ(2u, count_starting("MEM DUMP m_state size"));
}

TEST_F(diagnostics_test, perf_statistics_follow_their_interval)
{
	tvx_test::load_settings("infra_state:\n  perf_print_interval: 10\n");
	// The state is rebuilt after each change of the settings so that it works with the new
	// interval.
	make_state();
	// The first call prints at once, 105 s is only 5 s later and stays silent, and 111 s is past
	// the 10 s interval.
	state().print_perf_stats(100 * S);
	state().print_perf_stats(105 * S);
	EXPECT_EQ(1u, count_starting("perf_print: "));
	state().print_perf_stats(111 * S);
	EXPECT_EQ(2u, count_starting("perf_print: "));

	// An interval of 0 turns the statistics off, the first call included.
	tvx_test::load_settings("infra_state:\n  perf_print_interval: 0\n");
	make_state();
	m_log.clear();
	state().print_perf_stats(100 * S);
	state().print_perf_stats(1000 * S);
	EXPECT_EQ(0u, count_starting("perf_print: "));
}

TEST_F(diagnostics_test, each_event_is_traced_by_the_group_it_changed_not_the_whole_state)
{
	// Printing the whole state on each event would give 1 + 2 + ... + 50 = 1275 group lines
	// instead of 50.
	const size_t events = 50;
	for(size_t i = 0; i < events; ++i)
	{
		apply(state(), tavrixproto::ADDED,
		      tvx_test::group("k8s_pod", "p" + std::to_string(i)).tag("app", "shop"));
	}
	EXPECT_EQ(events, count_starting("infra_state: CHANGED CONTAINER GROUP"));
	EXPECT_EQ(events, count_starting("infra_state:  Container group <"));
	EXPECT_TRUE(m_log.contains("infra_state:  Container group <k8s_pod,p49>"));
	EXPECT_TRUE(m_log.contains("infra_state: CHANGED CONTAINER GROUP (state size: 50)"));
	EXPECT_EQ(0u, count_starting("INFRASTRUCTURE STATE"));
}
