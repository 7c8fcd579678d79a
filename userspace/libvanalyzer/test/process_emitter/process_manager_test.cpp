// The process flush filter built from "process.flush_filter" and the
// built-in rule for processes with custom metrics.

#include "emitter_fixture.h"

#include <gtest/gtest.h>

namespace
{
// The first test passes three records through the filter of a new manager for each combination of
// configured rules and the built-in rule, and compares the outcomes with a table. A verdict says
// whether a record gets in and whether the filter reported the match as generic; judge() produces
// it. The second test checks the default settings.
struct verdict
{
	bool included;
	bool generic;
};

// The generic part starts as true and is handed to the filter to overwrite. It is compared only
// for included records.
verdict judge(const process_manager &manager, const thread_analyzer_info *t)
{
	verdict v{false, true};
	v.included = manager.get_flush_filter().matches(t, t, nullptr, nullptr, &v.generic);
	return v;
}

TEST_F(emitter_fixture, flush_filter_rules)
{
	const thread_analyzer_info *metrics = program(1, true);
	const thread_analyzer_info *plain = program(2);
	thread_analyzer_info *nginx = program(3, true);
	nginx->m_comm = "nginx";
	// The nginx record has custom metrics as well. With the built-in rule on, that rule lets it in
	// before the configured exclude is reached, and the match is not generic. With the built-in
	// rule off, the exclude decides and keeps it out. Without configured rules, the plain record
	// passes only when the built-in rule is off too.
	struct
	{
		const char *name;
		const char *rules;
		bool always_send;
		verdict with_metrics;
		verdict without;
		verdict excluded_nginx;
	} cases[] = {
	    {"no rules, no built-in", "", false, {true, true}, {true, true}, {true, true}},
	    {"defaults", "", true, {true, false}, {false, true}, {true, false}},
	    {"built-in first",
	     "process:\n  flush_filter:\n    - exclude: {process.name: nginx}\n"
	     "    - include: all\n",
	     true,
	     {true, false},
	     {true, true},
	     {true, false}},
	    {"configured rules alone",
	     "process:\n  flush_filter:\n    - exclude: {process.name: nginx}\n"
	     "    - include: all\n",
	     false,
	     {true, true},
	     {true, true},
	     {false, true}},
	};
	for(const auto &c : cases)
	{
		set_rules(c.rules);
		process_manager::c_always_send_app_checks.set(c.always_send);
		// Built anew for each case, after both settings are in place.
		const process_manager manager;
		EXPECT_EQ("process flush filter", manager.get_flush_filter().name());
		const verdict m = judge(manager, metrics);
		const verdict p = judge(manager, plain);
		const verdict n = judge(manager, nginx);
		EXPECT_EQ(c.with_metrics.included, m.included) << c.name;
		EXPECT_EQ(c.without.included, p.included) << c.name;
		EXPECT_EQ(c.excluded_nginx.included, n.included) << c.name;
		if(m.included)
		{
			EXPECT_EQ(c.with_metrics.generic, m.generic) << c.name;
		}
		if(n.included)
		{
			EXPECT_EQ(c.excluded_nginx.generic, n.generic) << c.name;
		}
		if(c.always_send)
		{
			EXPECT_EQ("all custom metrics",
			          manager.get_flush_filter().rules().front().m_name);
		}
	}
}

// Uses no fixture, so it sees the bare static settings and depends on the fixture's destructor
// having put them back.
TEST(process_manager, settings)
{
	EXPECT_FALSE(process_manager::c_process_flush_filter_enabled.get_value());
	EXPECT_EQ(1u, process_manager::c_top_processes_per_host.get_value());
	EXPECT_EQ(1u, process_manager::c_top_processes_per_container.get_value());
	EXPECT_EQ(250u, process_manager::c_process_limit.get_value());
	EXPECT_TRUE(process_manager::c_always_send_app_checks.get_value());
	EXPECT_EQ(100u, process_emitter::max_command_argument_length());
	const process_manager manager;
	EXPECT_FALSE(manager.get_flush_filter_enabled());
	EXPECT_TRUE(manager.get_app_checks_always_send());
}
} // namespace
