/*
 * Checks how configured values get from process-wide settings into an inspector, its thread table,
 * its parser and the tracer flag. A test sets the type_config objects, calls an
 * init_library_configs function, and copies the result through read() into an applied, which
 * expect_applied compares with the wanted one. Settings are copied at the moment of that call, so
 * the order is always set, apply, read. The settings and the tracer flag outlive any single
 * inspector, which is why the fixture resets them after each test. The last test covers the event
 * source, which does the copying in its constructor.
 */
#include "event_source/trovi_event_source.h"
#include "event_source/trovi_library_config.h"
#include "inspector/trovi.h"
#include "parser/trovi_parser.h"
#include "threads/trovi_thread_manager.h"
#include "time_units.h"
#include "tracing/tracer_emitter.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using thread_config = trovi_thread_manager_library_config;

// What an inspector holds of the ten settings.
struct applied
{
	// The setting behind this is in seconds and the inspector holds nanoseconds: a configured 120
	// must arrive as 120 * S.
	uint64_t purge_interval_ns;
	uint64_t thread_timeout_ns;
	uint64_t proc_scan_timeout_ms;
	uint64_t proc_scan_log_interval_ms;
	bool query_docker_image_info;
	uint32_t max_thread_table_size;
	int32_t max_n_proc_lookups;
	int32_t max_n_proc_socket_lookups;
	// Set from a uint32_t setting: 0 gives false, while 1, 2 and 3 are each expected to give true.
	bool track_connection_status;
	bool emit_tracers;
};

// The braces fill applied by position, so this list must keep the order of its fields. Swapping
// two neighbours of one type, such as the two lookup limits, would still compile.
applied read(trovi &inspector)
{
	return {inspector.m_thread_purge_interval_ns,
	        inspector.m_thread_timeout_ns,
	        inspector.m_proc_scan_timeout_ms,
	        inspector.m_proc_scan_log_interval_ms,
	        inspector.m_container_manager.get_query_docker_image_info(),
	        inspector.m_thread_manager->m_max_thread_table_size,
	        inspector.m_thread_manager->m_max_n_proc_lookups,
	        inspector.m_thread_manager->m_max_n_proc_socket_lookups,
	        inspector.get_parser()->m_track_connection_status,
	        tracer_emitter::m_enabled};
}

// EXPECT rather than ASSERT lets one run report each field that differs, and what names the table
// row it came from.
void expect_applied(const applied &got, const applied &want, const char *what)
{
	EXPECT_EQ(got.purge_interval_ns, want.purge_interval_ns) << what;
	EXPECT_EQ(got.thread_timeout_ns, want.thread_timeout_ns) << what;
	EXPECT_EQ(got.proc_scan_timeout_ms, want.proc_scan_timeout_ms) << what;
	EXPECT_EQ(got.proc_scan_log_interval_ms, want.proc_scan_log_interval_ms) << what;
	EXPECT_EQ(got.query_docker_image_info, want.query_docker_image_info) << what;
	EXPECT_EQ(got.max_thread_table_size, want.max_thread_table_size) << what;
	EXPECT_EQ(got.max_n_proc_lookups, want.max_n_proc_lookups) << what;
	EXPECT_EQ(got.max_n_proc_socket_lookups, want.max_n_proc_socket_lookups) << what;
	EXPECT_EQ(got.track_connection_status, want.track_connection_status) << what;
	EXPECT_EQ(got.emit_tracers, want.emit_tracers) << what;
}

// The settings are grouped by value type because one initializer list can hold only pointers to
// the same type_config instantiation.
void restore_defaults()
{
	for(type_config<uint32_t> *c :
	    {&trovi_library_config::c_thread_purge_interval_s,
	     &trovi_library_config::c_thread_timeout_s, &thread_config::c_max_thread_table_size,
	     &c_track_connection_status})
	{
		c->set(c->get_default());
	}
	for(type_config<uint64_t> *c :
	    {&c_config_proc_scan_timeout_ms, &c_config_proc_scan_log_interval_ms})
	{
		c->set(c->get_default());
	}
	for(type_config<int32_t> *c :
	    {&thread_config::c_max_n_proc_lookups, &thread_config::c_max_n_proc_socket_lookups})
	{
		c->set(c->get_default());
	}
	for(type_config<bool> *c : {&c_query_docker_image_info, &c_emit_tracers})
	{
		c->set(c->get_default());
	}
	// Resetting c_emit_tracers does not touch this flag, which changes only when the setting is
	// applied, so it is put back by hand.
	tracer_emitter::m_enabled = true;
}

class library_config : public ::testing::Test
{
protected:
	void TearDown() override { restore_defaults(); }
};
} // namespace

TEST_F(library_config, defaults_reach_the_inspector_its_table_parser_and_tracers)
{
	trovi inspector;
	// Start from values the defaults must overwrite.
	inspector.set_thread_purge_interval_s(7);
	inspector.set_thread_timeout_s(7);
	inspector.set_proc_scan_timeout_ms(7);
	inspector.set_proc_scan_log_interval_ms(7);
	// A bool cannot take an odd value like 7, so each flag starts as the opposite of its default.
	inspector.set_query_docker_image_info(false);
	inspector.m_thread_manager->set_max_thread_table_size(7);
	inspector.m_thread_manager->m_max_n_proc_lookups = 7;
	inspector.m_thread_manager->m_max_n_proc_socket_lookups = 7;
	inspector.get_parser()->set_track_connection_status(true);
	tracer_emitter::m_enabled = false;

	trovi_library_config::init_library_configs(inspector);
	// The wanted values are literals rather than get_default() results, so a changed default fails
	// here.
	expect_applied(read(inspector), {1200 * S, 1800 * S, 0, 0, true, 131072, 1, 1, false, true},
	               "defaults");
}

TEST_F(library_config, configured_values_are_copied_when_applied)
{
	struct value_case
	{
		const char *what;
		// A plain function pointer, so the lambdas in the table cannot capture; they need not, as
		// the settings are reachable by name.
		void (*configure)();
		applied want;
	};
	const applied d = {1200 * S, 1800 * S, 0, 0, true, 131072, 1, 1, false, true};
	// Copies the defaults and changes only what a row names, so a setting that lands in some other
	// field fails the comparison too.
	auto with = [&](auto change)
	{
		applied a = d;
		change(a);
		return a;
	};
	const value_case cases[] = {
	    {"tracking 2 is on", [] { c_track_connection_status.set(2); },
	     with([](applied &a) { a.track_connection_status = true; })},
	    {"tracking 1 is on", [] { c_track_connection_status.set(1); },
	     with([](applied &a) { a.track_connection_status = true; })},
	    {"thread times",
	     []
	     {
		     trovi_library_config::c_thread_purge_interval_s.set(120);
		     trovi_library_config::c_thread_timeout_s.set(300);
	     },
	     with(
	         [](applied &a)
	         {
		         a.purge_interval_ns = 120 * S;
		         a.thread_timeout_ns = 300 * S;
	         })},
	    {"scan times",
	     []
	     {
		     // Both scan times are milliseconds in the setting and in the inspector, so 5000
		     // arrives as 5000, unscaled.
		     c_config_proc_scan_timeout_ms.set(5000);
		     c_config_proc_scan_log_interval_ms.set(250);
	     },
	     with(
	         [](applied &a)
	         {
		         a.proc_scan_timeout_ms = 5000;
		         a.proc_scan_log_interval_ms = 250;
	         })},
	    {"thread table",
	     []
	     {
		     thread_config::c_max_thread_table_size.set(20000);
		     // The negative value must survive the copy with its sign, and the different 4 below
		     // would reveal swapped limits.
		     thread_config::c_max_n_proc_lookups.set(-1);
		     thread_config::c_max_n_proc_socket_lookups.set(4);
	     },
	     with(
	         [](applied &a)
	         {
		         a.max_thread_table_size = 20000;
		         a.max_n_proc_lookups = -1;
		         a.max_n_proc_socket_lookups = 4;
	         })},
	    {"no image details, no tracers",
	     []
	     {
		     c_query_docker_image_info.set(false);
		     c_emit_tracers.set(false);
	     },
	     with(
	         [](applied &a)
	         {
		         a.query_docker_image_info = false;
		         a.emit_tracers = false;
	         })},
	};
	for(const value_case &c : cases)
	{
		// The settings keep what the previous row set. Without this, "thread times" would still
		// run with tracking at 1 and fail.
		restore_defaults();
		c.configure();
		trovi inspector;
		trovi_library_config::init_library_configs(inspector);
		expect_applied(read(inspector), c.want, c.what);
	}
}

TEST_F(library_config, parts_apply_to_the_object_given_alone)
{
	trovi inspector;
	c_track_connection_status.set(3);
	trovi_parser_library_config::init_library_configs(*inspector.get_parser());
	EXPECT_TRUE(inspector.get_parser()->m_track_connection_status);
	// The same parser goes from on to off, which shows that applying also clears the flag.
	c_track_connection_status.set(0);
	trovi_parser_library_config::init_library_configs(*inspector.get_parser());
	EXPECT_FALSE(inspector.get_parser()->m_track_connection_status);

	thread_config::c_max_thread_table_size.set(500);
	trovi_thread_manager_library_config::init_library_configs(*inspector.m_thread_manager);
	EXPECT_EQ(inspector.m_thread_manager->m_max_thread_table_size, 500u);
	EXPECT_EQ(inspector.m_thread_purge_interval_ns, 1200 * S) << "only the table's values";

	c_emit_tracers.set(false);
	// Takes no object, because the flag it sets is a static of tracer_emitter.
	trovi_tracer_emitter_library_config::init_library_configs();
	EXPECT_FALSE(tracer_emitter::m_enabled);
}

// The source configures the inspector it owns when it is built, and a
// later change of a setting reaches it only through another call.
TEST_F(library_config, event_source_configures_its_own_inspector_once)
{
	trovi replacement; // outlives the source, whose handle closes it
	trovi_library_config::c_thread_timeout_s.set(42);
	trovi_event_source source(std::make_unique<trovi_handle>(nullptr), false, {}, {}, 1, "",
	                          false, "", "", "");
	// Set after construction: the 42 * S below shows that the constructor had already copied the
	// value.
	trovi_library_config::c_thread_timeout_s.set(43);
	EXPECT_EQ(source.get_trovi()->m_thread_timeout_ns, 42 * S);
	source.replace_trovi(&replacement);
	EXPECT_EQ(source.get_trovi(), &replacement);
	// Compared with a newly built inspector that no setting has reached; configuring the
	// replacement would have given it 43 * S.
	EXPECT_EQ(replacement.m_thread_timeout_ns, trovi().m_thread_timeout_ns)
	    << "a replaced inspector is not configured again";
}
