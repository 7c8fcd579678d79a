/*
 * Checks which internal metrics are sent, in what order and with what values. A test sets
 * counters, feeds log priorities through notify or samples subprocesses, then calls emit and looks
 * up names in the resulting list. An emit also closes an interval: it resets the log counts and
 * remembers the capture totals, so the order of emits within a test decides the expected numbers.
 * A static switch chooses between the reduced and the full set.
 */
#include "internal_metrics/internal_metrics.h"

#include "procfs/procfs_parser.h"

#include "agent_platform_scope.h"
#include "log_capture.h"

#include "tavrix.pb.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Keeps order and duplicates, so comparing with a literal list also catches a metric that moved or
// was sent twice.
std::vector<std::string> names_of(const tavrixproto::statsd_info &info)
{
	std::vector<std::string> names;
	for(const auto &metric : info.statsd_metrics())
	{
		names.push_back(metric.name());
	}
	return names;
}

// Returns the first metric of that name, or null if there is none. The pointer leads into info, so
// it is good only while info lives and its list is unchanged. Most checks dereference it directly
// and so rely on the metric being present.
const tavrixproto::statsd_metric *find(const tavrixproto::statsd_info &info,
                                       const std::string &name)
{
	for(const auto &metric : info.statsd_metrics())
	{
		if(metric.name() == name)
		{
			return &metric;
		}
	}
	return nullptr;
}

// Buffer drops are half of all drops, rounded down: 25 drops give 12. Fields not named here stay
// zero.
morv_stats stats_of(uint64_t events, uint64_t drops, uint64_t preemptions)
{
	morv_stats stats = {};
	stats.n_evts = events;
	stats.n_drops = drops;
	stats.n_drops_buffer = drops / 2;
	stats.n_preemptions = preemptions;
	return stats;
}

// Holds all figures but the capture statistics constant, so differences between two emits come
// from stats or from the state of metrics.
void emit(internal_metrics &metrics, tavrixproto::statsd_info *out, const morv_stats &stats)
{
	metrics.emit(out, stats, 0.123, 2, 25000000, 10, 4, 77, 12, true);
}

/** The full set for one test. */
class full_set
{
public:
	// The switch is static and so shared by all internal_metrics objects. The destructor sets it
	// to false and not to an earlier value, so use one full_set at a time and let it end with the
	// test.
	full_set() { internal_metrics::c_extra_internal_metrics.set(true); }
	~full_set() { internal_metrics::c_extra_internal_metrics.set(false); }
};

// Leaves a different name in the list for each callback, so the list itself shows which one emit
// chose. It is registered by address and must be alive at each emit.
class recording_source : public internal_metrics::ext_source
{
public:
	void send_all(tavrixproto::statsd_info *out) override
	{
		out->add_statsd_metrics()->set_name("ext.all");
	}
	void send_some(tavrixproto::statsd_info *out) override
	{
		out->add_statsd_metrics()->set_name("ext.some");
	}
};
} // namespace

TEST(internal_metrics, reduced_set_by_default_in_order)
{
	internal_metrics metrics;
	recording_source source;
	metrics.add_ext_source(&source);
	// Set, yet absent from the expected list below: having a value is not enough to be in the
	// reduced set.
	metrics.set_counter("tvagent.analyzer.processes", 5);
	metrics.set_counter("tvagent.analyzer.n_command_lines", 3);
	metrics.set_counter("tvagent.subproc.corvell.memory.kb", 2048);
	// Just these two categories are given, and the expected list has command_line_cats names for
	// just these two.
	metrics.set_command_categories(
	    {{tavrixproto::CAT_NONE, 1}, {tavrixproto::CAT_HEALTHCHECK, 2}});
	metrics.notify(Poco::Message::PRIO_ERROR);
	tavrixproto::statsd_info out;
	emit(metrics, &out, stats_of(1000, 10, 3));
	EXPECT_EQ(
	    (std::vector<std::string>{
	        "tvagent.metricCount.limit.appCheck", "tvagent.metricCount.limit.statsd",
	        "tvagent.metricCount.limit.jmx", "tvagent.metricCount.limit.prometheus",
	        "tvagent.analyzer.max_trovi_buf_used", "tvagent.analyzer.fl.ms",
	        "tvagent.analyzer.sr", "tvagent.analyzer.n_evts", "tvagent.analyzer.n_drops",
	        "tvagent.analyzer.n_drops_buffer", "tvagent.analyzer.n_main_thread_lookups",
	        "tvagent.analyzer.n_command_lines", "tvagent.analyzer.command_line_cats.n_none",
	        "tvagent.analyzer.n_container_healthcheck_command_lines",
	        "tvagent.analyzer.command_line_cats.n_healthcheck",
	        "tvagent.subproc.corvell.memory.kb", "tvagent.subproc.corvell.ready", "host.uname",
	        "ext.some"}),
	    names_of(out));
	// 25000000 nanoseconds passed by the emit helper are 25 milliseconds.
	EXPECT_DOUBLE_EQ(25, find(out, "tvagent.analyzer.fl.ms")->value());
	EXPECT_EQ(tavrixproto::STATSD_COUNT, find(out, "tvagent.analyzer.n_evts")->type());
	EXPECT_EQ(tavrixproto::STATSD_GAUGE, find(out, "tvagent.analyzer.sr")->type());
	EXPECT_DOUBLE_EQ(1, find(out, "tvagent.subproc.corvell.ready")->value());

	// The counts were zeroed without being sent.
	full_set full;
	// The reduced list has no log counts, so the switch to the full set is needed to see what
	// became of the error notified before the first emit.
	tavrixproto::statsd_info next;
	emit(metrics, &next, stats_of(1000, 10, 3));
	EXPECT_DOUBLE_EQ(0, find(next, "tvagent.log.err")->value());
}

TEST(internal_metrics, full_set_counts_log_lines_and_deltas)
{
	full_set full;
	internal_metrics metrics;
	recording_source source;
	metrics.add_ext_source(&source);
	// Fatal, trace and notice must not slip into a neighbouring count: the error count stays 1
	// although a fatal message was notified too.
	for(auto priority :
	    {Poco::Message::PRIO_ERROR, Poco::Message::PRIO_WARNING, Poco::Message::PRIO_WARNING,
	     Poco::Message::PRIO_INFORMATION, Poco::Message::PRIO_DEBUG, Poco::Message::PRIO_FATAL,
	     Poco::Message::PRIO_TRACE, Poco::Message::PRIO_NOTICE})
	{
		metrics.notify(priority);
	}
	// Of the two mesos flags just this one is set. The other is still sent, as 0, whereas a plain
	// counter that was never set is left out.
	metrics.set_counter("tvagent.analyzer.mesos.detected", 1);
	tavrixproto::statsd_info first;
	emit(metrics, &first, stats_of(1000, 10, 3));
	EXPECT_DOUBLE_EQ(1, find(first, "tvagent.log.err")->value());
	EXPECT_DOUBLE_EQ(2, find(first, "tvagent.log.warn")->value());
	EXPECT_DOUBLE_EQ(1, find(first, "tvagent.log.info")->value());
	EXPECT_DOUBLE_EQ(1, find(first, "tvagent.log.debug")->value());
	EXPECT_DOUBLE_EQ(1000, find(first, "tvagent.analyzer.n_evts")->value()) << "since start";
	EXPECT_DOUBLE_EQ(3, find(first, "tvagent.analyzer.n_preemptions")->value());
	EXPECT_DOUBLE_EQ(12, find(first, "tvagent.analyzer.fp.pct100")->value());
	EXPECT_DOUBLE_EQ(12, find(first, "tvagent.analyzer.cpu_percentage")->value());
	EXPECT_DOUBLE_EQ(1, find(first, "tvagent.analyzer.mesos.detected")->value());
	EXPECT_DOUBLE_EQ(0, find(first, "tvagent.analyzer.mesos.autodetect")->value())
	    << "a flag is false until set";
	EXPECT_EQ(nullptr, find(first, "tvagent.analyzer.processes")) << "not set";
	// The external source writes after the built-in metrics, and with the full set it is asked for
	// everything.
	EXPECT_EQ("ext.all", names_of(first).back());

	tavrixproto::statsd_info second;
	// From the second emit on the figures are differences: 1500 - 1000 events, 25 - 10 drops and 4
	// - 3 preemptions. The log counts start again from zero.
	emit(metrics, &second, stats_of(1500, 25, 4));
	EXPECT_DOUBLE_EQ(0, find(second, "tvagent.log.warn")->value());
	EXPECT_DOUBLE_EQ(500, find(second, "tvagent.analyzer.n_evts")->value());
	EXPECT_DOUBLE_EQ(15, find(second, "tvagent.analyzer.n_drops")->value());
	EXPECT_DOUBLE_EQ(1, find(second, "tvagent.analyzer.n_preemptions")->value());

	// A restarted capture: the counters went back.
	tavrixproto::statsd_info third;
	// 100 is below the previous 1500. An unsigned difference would wrap to a huge number, so a
	// total that went back has to give 0.
	emit(metrics, &third, stats_of(100, 1, 0));
	EXPECT_DOUBLE_EQ(0, find(third, "tvagent.analyzer.n_evts")->value());
	EXPECT_DOUBLE_EQ(0, find(third, "tvagent.analyzer.n_drops")->value());
	EXPECT_DOUBLE_EQ(0, find(third, "tvagent.analyzer.n_preemptions")->value());
}

TEST(internal_metrics, unset_figures_write_nothing)
{
	tavrixproto::statsd_info out;
	// The literals have different types on purpose: int, long, double and unsigned long each have
	// to treat an unset figure correctly. A zero is a real figure and is written.
	struct
	{
		bool written;
		tavrixproto::statsd_metric *(*write)(tavrixproto::statsd_info *);
	} cases[] = {
	    {false, [](tavrixproto::statsd_info *o)
	     { return internal_metrics::write_metric(o, "a", tavrixproto::STATSD_GAUGE, -1); }},
	    {false,
	     [](tavrixproto::statsd_info *o) {
		     // 0xffffffff is what -1 becomes in a 32-bit unsigned field, so a wider type must take
		     // it as unset too.
		     return internal_metrics::write_metric(o, "b", tavrixproto::STATSD_GAUGE,
		                                           0xffffffffL);
	     }},
	    {false, [](tavrixproto::statsd_info *o)
	     { return internal_metrics::write_metric(o, "c", tavrixproto::STATSD_GAUGE, -1.0); }},
	    {true, [](tavrixproto::statsd_info *o)
	     { return internal_metrics::write_metric(o, "d", tavrixproto::STATSD_GAUGE, 1e300); }},
	    {true,
	     [](tavrixproto::statsd_info *o)
	     {
		     // NaN compares false with every number, so it does not count as negative and is
		     // written.
		     return internal_metrics::write_metric(
		         o, "e", tavrixproto::STATSD_GAUGE,
		         std::numeric_limits<double>::quiet_NaN());
	     }},
	    {true, [](tavrixproto::statsd_info *o)
	     { return internal_metrics::write_metric(o, "f", tavrixproto::STATSD_COUNT, 0UL); }},
	};
	for(const auto &c : cases)
	{
		// All cases share one list, so the names checked afterwards also show that a refused
		// figure leaves no empty entry behind.
		EXPECT_EQ(c.written, c.write(&out) != nullptr);
	}
	EXPECT_EQ((std::vector<std::string>{"d", "e", "f"}), names_of(out));
	// 1e300 is far beyond any 64-bit integer, so it survives only if the value stays a double
	// throughout.
	EXPECT_DOUBLE_EQ(1e300, out.statsd_metrics(0).value());
}

TEST(internal_metrics, security_groups_only_when_their_sent_figure_is_set)
{
	internal_metrics metrics;
	// The number of sent protobufs is not set for this group, so its connection count must not
	// appear either.
	metrics.set_counter("tvagent.secure_netsec.connection_count", 4);
	metrics.set_counter("tvagent.secure_audit.n_sent_protobufs", 1);
	metrics.set_counter("tvagent.secure_audit.k8s", 9);
	// Zero is a set value, unlike -1, so it opens the group. The baseliner flag then appears as
	// well although nobody set it.
	metrics.set_counter("tvagent.secure_profiling.n_sent_protobufs", 0);
	tavrixproto::statsd_info out;
	emit(metrics, &out, stats_of(0, 0, 0));
	std::vector<std::string> security;
	// Keeps just the security names, so the test does not depend on the rest of the reduced set.
	for(const std::string &name : names_of(out))
	{
		if(name.find("secure") != std::string::npos)
		{
			security.push_back(name);
		}
	}
	EXPECT_EQ((std::vector<std::string>{"tvagent.secure_audit.n_sent_protobufs",
	                                    "tvagent.secure_audit.k8s",
	                                    "tvagent.secure_profiling.baseliner_runtime_enabled",
	                                    "tvagent.secure_profiling.n_sent_protobufs"}),
	          security);
}

TEST(internal_metrics, null_list_warns_and_still_resets)
{
	tvx_test::log_capture log;
	// The log counts are sent in the full set alone. Without it the last lookup would return null.
	full_set full;
	internal_metrics metrics;
	metrics.notify(Poco::Message::PRIO_ERROR);
	// Even with nowhere to write, this emit records 1000 as the previous total. The next one
	// therefore reports 1200 - 1000 = 200 and not 1200.
	emit(metrics, nullptr, stats_of(1000, 0, 0));
	EXPECT_EQ(1u, log.count("Error processing agent internal metrics."));
	tavrixproto::statsd_info out;
	emit(metrics, &out, stats_of(1200, 0, 0));
	EXPECT_DOUBLE_EQ(200, find(out, "tvagent.analyzer.n_evts")->value());
	// The warning logged above counts; the error before the null emit does not.
	EXPECT_DOUBLE_EQ(0, find(out, "tvagent.log.err")->value());
}

TEST(internal_metrics, uname_tags_and_a_failing_uname)
{
	{
		// First with the real uname. The block ends this object before the platform table is
		// replaced.
		internal_metrics metrics;
		EXPECT_EQ(4u, metrics.uname_tags().size());
		EXPECT_FALSE(metrics.uname_tags().at("host.uname.kernel.name").empty());
	}
	tvx_test::log_capture log;
	tvagent::agent_platform table = agent_platform_scope::libc();
	// Fails as the system call does, with -1 and errno set. The other functions of the table
	// remain those of libc.
	table.uname = [](struct utsname *) -> int
	{
		errno = EFAULT;
		return -1;
	};
	// Must be in place before metrics is constructed: the warning is already logged after
	// construction, so uname is called there.
	agent_platform_scope scope(table);
	internal_metrics metrics;
	EXPECT_EQ(1u, log.count("Could not determine uname"));
	tavrixproto::statsd_info out;
	emit(metrics, &out, stats_of(0, 0, 0));
	// The metric is still sent with value 1 when uname fails, just without tags.
	const tavrixproto::statsd_metric *uname = find(out, "host.uname");
	ASSERT_NE(nullptr, uname);
	EXPECT_DOUBLE_EQ(1, uname->value());
	EXPECT_EQ(0, uname->tags_size());
}

TEST(internal_metrics, subprocess_figures)
{
	tvx_test::log_capture log;
	full_set full;
	internal_metrics metrics;
	trovi_procfs_parser parser(1, 1000000, true, 1, 1);
	// Pid 0 stands for a subprocess that cannot be sampled. The other two use the test's own pid,
	// a process sure to exist while the test runs.
	metrics.set_subprocesses({{"vxjagent", 0},
	                          {"vxagent", static_cast<uint64_t>(getpid())},
	                          {"unknown", static_cast<uint64_t>(getpid())}});
	// Two rounds show that the warning about pid 0 is repeated and not logged just once.
	for(int flush = 0; flush < 2; ++flush)
	{
		metrics.update_subprocess_metrics(&parser);
	}
	EXPECT_EQ(2u, log.count("watchdog: invalid pid 0 for subprocess vxjagent"))
	    << "one warning per flush";
	// -1 is the unset value: the invalid pid left the java figure untouched.
	EXPECT_EQ(-1, metrics.get_counter("tvagent.subproc.java.cpu.pct100"));
	EXPECT_GT(metrics.get_counter("tvagent.subproc.agent.memory.kb"), 0);

	// The parser has already seen this pid twice, yet the new object reports no previous sample,
	// so the CPU history belongs to internal_metrics and not to the parser.
	internal_metrics fresh;
	fresh.set_subprocesses({{"vxagent", static_cast<uint64_t>(getpid())}});
	fresh.update_subprocess_metrics(&parser);
	// No previous sample: -100, a set value that is sent.
	EXPECT_EQ(-100, fresh.get_counter("tvagent.subproc.agent.cpu.pct100"));
	tavrixproto::statsd_info out;
	emit(fresh, &out, stats_of(0, 0, 0));
	ASSERT_NE(nullptr, find(out, "tvagent.subproc.agent.cpu.pct100"));
	EXPECT_DOUBLE_EQ(-100, find(out, "tvagent.subproc.agent.cpu.pct100")->value());
	// No java subprocess was given to this object, so its figure is still -1 and is not sent.
	EXPECT_EQ(nullptr, find(out, "tvagent.subproc.java.cpu.pct100"));
}
