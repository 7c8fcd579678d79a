// The analyzer's statsd side (writes to statsite, the agent statsd cache)
// and its grivet side (script directories, start hooks, pushed metrics).
#include "analyzer/trovi_analyzer.h"
#include "feature_switch.h"
#include "grivet/grivet_dirs.h"
#include "grivet/trovi_grivet.h"
#include "grivet/trovi_grivet_details.h"
#include "grivets/grivet_scripts.h"
#include "inspector/trovi.h"
#include "log_capture.h"
#include "statsd/statsite_link.h"
#include "statsd/statsite_statsd_emitter.h"
#include "statsd_test_support.h"
#include "tavrix.pb.h"
#include "test_files.h"
#include "trovi_analyzer_test_access.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace
{
using statsd_test::proxy_pipes;

class analyzer_statsd : public ::testing::Test
{
protected:
	analyzer_statsd() { m_analyzer.set_statsd_iofds(m_pipes.streams(), false); }

	// The length leaves out the terminating null, and the line carries no line feed; the expected
	// texts show one added when the line is written out.
	void inject(const std::string &container, bool loopback, const std::string &line)
	{
		m_analyzer.inject_statsd_metric(container, loopback, line.data(),
		                                static_cast<uint32_t>(line.size()));
	}

	// Members are built top to bottom and destroyed in reverse. So security is already off when
	// m_analyzer is built, and m_analyzer is gone before m_pipes closes the two streams the
	// constructor handed to it. Keep m_pipes above m_analyzer.
	tvx_test::log_capture m_log;
	tvx_test::feature_switch m_security{SECURE, false};
	proxy_pipes m_pipes;
	trovi_analyzer m_analyzer{nullptr};
	trovi_analyzer_test_access m_access{m_analyzer};
};

// Restores the process-wide script search list.
class grivet_dirs_scope
{
public:
	grivet_dirs_scope() : m_saved(*g_grivet_dirs) {}
	~grivet_dirs_scope() { *g_grivet_dirs = m_saved; }
	const std::vector<grivetdir_info> &saved() const { return m_saved; }

private:
	std::vector<grivetdir_info> m_saved;
};

std::vector<std::string> dirs_of(const std::vector<grivetdir_info> &list)
{
	std::vector<std::string> dirs;
	for(const grivetdir_info &dir : list)
	{
		dirs.push_back(dir.m_dir);
	}
	return dirs;
}
} // namespace

// Runs without the fixture, because that sets the streams in its constructor. Before
// set_statsd_iofds the emitter is the null one, and a direct write, a cached line and a flush of
// the cache all pass without the "Cannot send metrics" message. The same analyzer then gets
// streams and must swap in the statsite emitter.
TEST(analyzer_statsd_setup, writes_are_dropped_until_statsite_is_set_up)
{
	tvx_test::log_capture log;
	trovi_analyzer analyzer(nullptr);
	EXPECT_FALSE(analyzer.has_statsite_proxy());
	EXPECT_NE(dynamic_cast<libvanalyzer::null_statsd_emitter *>(
	              trovi_analyzer_test_access(analyzer).statsd_emitter()),
	          nullptr);
	analyzer.inject_statsd_metric("c1", false, "a:1|c", 5);
	analyzer.statsite().add_to_agent_statsd_cache("a:1|c");
	analyzer.statsite().inject_cached_agent_statsd_metrics();
	EXPECT_FALSE(log.contains("Cannot send metrics"));

	proxy_pipes pipes;
	analyzer.set_statsd_iofds(pipes.streams(), false);
	EXPECT_TRUE(analyzer.has_statsite_proxy());
	EXPECT_NE(dynamic_cast<libvanalyzer::statsite_statsd_emitter *>(
	              trovi_analyzer_test_access(analyzer).statsd_emitter()),
	          nullptr);
	EXPECT_TRUE(log.contains("Creating statsd_emitter, security_enabled:  false"));
	EXPECT_EQ(trovi_analyzer_test_access(analyzer).forwarder_queue(), nullptr);
}

TEST(analyzer_statsd_setup, forwarder_queue_opens_for_sending)
{
	// The name is visible system-wide, so the process id keeps test processes running at the same
	// time from sharing one queue.
	const std::string name = "/em_statsd_fwd_" + std::to_string(getpid());
	trovi_analyzer analyzer(nullptr);
	proxy_pipes pipes;
	analyzer.statsite().set_statsd_iofds(pipes.streams(), true, name, 8192, nullptr);
	ASSERT_NE(trovi_analyzer_test_access(analyzer).forwarder_queue(), nullptr);
	EXPECT_TRUE(trovi_analyzer_test_access(analyzer).use_forwarder());
	EXPECT_TRUE(trovi_analyzer_test_access(analyzer).forwarder_queue()->send("[]"));
	// At most one message waits.
	EXPECT_FALSE(trovi_analyzer_test_access(analyzer).forwarder_queue()->send("[]"));
	posix_queue::remove(name);
}

TEST_F(analyzer_statsd, host_writes_to_loopback_need_a_reason)
{
	inject("", true, "lo:1|c");
	// written() drains the pipe, so each check sees just what was written since the previous one.
	EXPECT_EQ(m_pipes.written(), "");
	inject("", false, "eth:1|c");
	EXPECT_EQ(m_pipes.written(), "eth:1|c\n");
	m_access.capture_localhost() = true;
	inject("", true, "lo:2|c");
	EXPECT_EQ(m_pipes.written(), "lo:2|c\n");
	// Switched off again so that the setting alone can explain the third write.
	m_access.capture_localhost() = false;
	statsd_test::setting_scope<bool> host("statsd.use_host_statsd", true);
	inject("", true, "lo:3|c");
	EXPECT_EQ(m_pipes.written(), "lo:3|c\n");
}

// The first copy names the container before the "$", the second leaves that place empty. The colon
// of "c:1" becomes "+", since a statsd name ends at the first colon. Loopback does not hold a
// container's write back, although capture_localhost is off here.
TEST_F(analyzer_statsd, container_writes_go_out_twice)
{
	inject("c:1", true, "x:1|c");
	EXPECT_EQ(m_pipes.written(), "c+1$x:1|c\n$x:1|c\n");
}

TEST_F(analyzer_statsd, writes_of_client_buffer_sizes_are_logged)
{
	for(size_t size : {1999u, 2000u, 16000u})
	{
		m_log.clear();
		// "n:1|c|" is 6 characters long, so the padded line has exactly size characters: 1999
		// stays just under the warning, 2000 is enough to get it.
		const std::string line = "n:1|c|" + std::string(size - 6, 'x');
		inject("", false, line);
		EXPECT_EQ(m_pipes.written(), line + "\n");
		EXPECT_EQ(
		    m_log.count("Possible statsd truncation (len = " + std::to_string(size) + ")"),
		    size == 1999 ? 0u : 1u);
		EXPECT_EQ(m_log.count("Possible statsd truncation"), size == 1999 ? 0u : 1u);
	}
}

TEST_F(analyzer_statsd, cache_keeps_the_first_line_of_a_name)
{
	// Cached lines of an agent outside a container count as host writes to loopback, so without
	// this switch nothing would reach the pipe.
	m_access.capture_localhost() = true;
	m_analyzer.statsite().add_to_agent_statsd_cache("cpu:1|g");
	m_analyzer.statsite().add_to_agent_statsd_cache("cpu:2|g");
	google::protobuf::RepeatedPtrField<std::string> compliance;
	*compliance.Add() = "bare";
	m_analyzer.statsite().send_compliance_statsd(compliance);
	{
		// A line without a colon is its own cache key. The inner block lets go of the read handle
		// before the flush below uses the cache.
		auto bare = m_access.statsd_cache().read_handle("bare");
		ASSERT_TRUE(bare);
		EXPECT_EQ(*bare, "bare");
	}
	m_analyzer.statsite().inject_cached_agent_statsd_metrics();
	std::string first = m_pipes.written();
	EXPECT_NE(first.find("cpu:1|g\n"), std::string::npos);
	EXPECT_EQ(first.find("cpu:2|g"), std::string::npos);
	// Every flush sends the cache again.
	m_analyzer.statsite().inject_cached_agent_statsd_metrics();
	EXPECT_EQ(m_pipes.written(), first);
}

TEST_F(analyzer_statsd, cached_host_lines_follow_the_loopback_rule)
{
	m_analyzer.statsite().add_to_agent_statsd_cache("cpu:1|g");
	m_analyzer.statsite().inject_cached_agent_statsd_metrics();
	EXPECT_EQ(m_pipes.written(), "");
}

TEST_F(analyzer_statsd, agent_in_a_container_sends_container_lines)
{
	// With a container id the cached line takes the container path: two copies and no loopback
	// rule, so capture_localhost can stay off.
	m_access.agent_container_id() = "c1";
	m_analyzer.statsite().add_to_agent_statsd_cache("x:1|c");
	m_analyzer.statsite().inject_cached_agent_statsd_metrics();
	EXPECT_EQ(m_pipes.written(), "c1$x:1|c\n$x:1|c\n");
}

TEST(analyzer_statsd_setup, agent_container_comes_from_the_own_thread_record)
{
	trovi inspector;
	trovi_analyzer analyzer(&inspector);
	inspector.m_event_processor = &analyzer;
	// No thread record exists yet, so the answer is empty. That empty answer must not be kept, or
	// the lookup after add_thread would still return it.
	EXPECT_EQ(analyzer.statsite().get_agent_container_id(), "");
	thread_analyzer_info *own = analyzer.build_threadinfo(&inspector);
	own->m_tid = inspector.m_self_pid;
	own->m_pid = inspector.m_self_pid;
	own->m_container_id = "c1";
	ASSERT_TRUE(inspector.add_thread(own));
	EXPECT_EQ(analyzer.statsite().get_agent_container_id(), "c1");
	// Once found it is kept.
	inspector.remove_thread(inspector.m_self_pid, true);
	EXPECT_EQ(analyzer.statsite().get_agent_container_id(), "c1");
	// The analyzer is declared after the inspector and so destroyed first; clearing the pointer
	// keeps the inspector from holding a dead event processor during its own destruction.
	inspector.m_event_processor = nullptr;
}

TEST(analyzer_grivet_dirs, search_directories_in_order)
{
	grivet_dirs_scope scope;
	// The list is put back to the saved copy once the analyzer exists, so the expected result is
	// built from the saved entries and those of add_grivet_dirs alone.
	trovi_analyzer analyzer(nullptr);
	*g_grivet_dirs = scope.saved();
	setenv("VELMOR_GRIVET_DIR", "a;b", 1);
	grivet_scripts::add_grivet_dirs("/opt/agent");
	unsetenv("VELMOR_GRIVET_DIR");
	// Directories from the variable go to the front one at a time, so "a;b" ends up as b, a. Each
	// gets a closing slash. The two share directories go behind the entries already there.
	std::vector<std::string> expected = {"b/", "a/"};
	for(const std::string &dir : dirs_of(scope.saved()))
	{
		expected.push_back(dir);
	}
	expected.push_back("/opt/agent/share/grivets/");
	expected.push_back("/usr/share/velmor/grivets/");
	EXPECT_EQ(dirs_of(*g_grivet_dirs), expected);
}

namespace
{
class analyzer_grivets : public ::testing::Test
{
protected:
	// Puts the temporary directory on the search list, so add_grivet finds a script by its bare
	// name. m_dirs copied the list before this body ran and takes the entry out again at the end.
	analyzer_grivets()
	{
		grivet_add_dir(m_dir.path(), true);
		m_inspector.m_event_processor = &m_analyzer;
	}

	void write(const std::string &name, const std::string &body)
	{
		tvx_test::write_file(m_dir.path() + "/" + name + ".lua", "args = {}\n" + body);
	}

	// A script that pushes count gauges from its end-of-sample hook.
	void pusher(const std::string &name, int count)
	{
		// pusher("two", 2) gives a script that pushes two_1 with value 1 and two_2 with value 2,
		// each tagged t.
		write(name, "function on_end_of_sample() for i = 1, " + std::to_string(count) +
		                " do velmor.push_metric('" + name +
		                "_' .. i, i, {'t'}) end "
		                "return true end\n");
	}

	const tavrixproto::statsd_info &statsd() { return m_access.metrics().protos().statsd(); }

	tvx_test::log_capture m_log;
	grivet_dirs_scope m_dirs;
	tvx_test::temp_dir m_dir{"analyzer_grivets"};
	trovi m_inspector;
	trovi_analyzer m_analyzer{&m_inspector};
	trovi_analyzer_test_access m_access{m_analyzer};
};
} // namespace

TEST_F(analyzer_grivets, end_of_sample_metrics_reach_the_sample_in_push_order)
{
	pusher("two", 2);
	m_analyzer.grivets().add_grivet(trovi_grivet_details{"two", {}});
	ASSERT_EQ(m_access.grivets().size(), 1u);
	EXPECT_TRUE(m_access.run_grivets());
	m_analyzer.grivets().initialize_grivets();

	// Pushed outside the hook: gone at the next flush.
	statsd_metric early;
	early.m_name = "early";
	m_analyzer.add_grivet_metric(&early);
	m_analyzer.grivets().emit_grivet_metrics();
	ASSERT_EQ(statsd().statsd_metrics_size(), 2);
	EXPECT_EQ(statsd().statsd_metrics(0).name(), "two_1");
	EXPECT_EQ(statsd().statsd_metrics(1).name(), "two_2");
	EXPECT_EQ(statsd().statsd_metrics(1).type(), tavrixproto::STATSD_GAUGE);
	EXPECT_TRUE(m_log.contains("Added 2 grivet metrics"));
}

TEST_F(analyzer_grivets, at_most_300_and_a_warning_only_when_one_is_dropped)
{
	// 300 fills the limit exactly and must stay quiet; 301 drops one metric and logs once. Both
	// rounds end with 300 in the sample.
	for(int count : {300, 301})
	{
		m_log.clear();
		m_access.metrics().Clear();
		for(trovi_grivet *grivet : m_access.grivets())
		{
			// The list holds plain pointers, so clearing it would not free the grivets. If they
			// stayed listed, the first round's script would push its 300 again in the second.
			delete grivet;
		}
		m_access.grivets().clear();
		const std::string name = "p" + std::to_string(count);
		pusher(name, count);
		m_analyzer.grivets().add_grivet(trovi_grivet_details{name, {}});
		m_analyzer.grivets().initialize_grivets();
		m_analyzer.grivets().emit_grivet_metrics();
		EXPECT_EQ(statsd().statsd_metrics_size(), 300) << count;
		EXPECT_EQ(m_log.count("statsd metrics limit reached, skipping remaining ones"),
		          count == 301 ? 1u : 0u);
		EXPECT_TRUE(m_log.contains("Added 300 grivet metrics"));
	}
}

TEST_F(analyzer_grivets, nothing_pushed_adds_no_statsd_section)
{
	write("quiet", "function on_end_of_sample() return true end\n");
	m_analyzer.grivets().add_grivet(trovi_grivet_details{"quiet", {}});
	m_analyzer.grivets().emit_grivet_metrics();
	EXPECT_FALSE(m_access.metrics().has_protos());
	EXPECT_FALSE(m_log.contains("grivet metrics"));
}

TEST_F(analyzer_grivets, failing_start_hook_removes_only_that_grivet)
{
	write("bad", "function on_capture_start() error('no start') end\n");
	write("good",
	      "started = false\nfunction on_capture_start() started = true return true end\n");
	m_analyzer.grivets().add_grivet(trovi_grivet_details{"bad", {}});
	m_analyzer.grivets().add_grivet(trovi_grivet_details{"good", {}});
	m_analyzer.grivets().add_grivet(trovi_grivet_details{"missing_script", {}});
	// missing_script already fails in add_grivet, so two remain; bad loads and fails later, in its
	// start hook.
	ASSERT_EQ(m_access.grivets().size(), 2u);
	EXPECT_TRUE(m_log.contains("unable to start grivet missing_script: "));
	m_analyzer.grivets().grivets_on_capture_start();
	ASSERT_EQ(m_access.grivets().size(), 1u);
	// good stood behind the removed entry, so this also shows that the removal did not take its
	// neighbour along.
	EXPECT_NE(m_access.grivets()[0]->get_filename().find("good"), std::string::npos);
	EXPECT_TRUE(m_log.contains("unable to start grivet "));
	EXPECT_TRUE(m_log.contains("no start"));
}
