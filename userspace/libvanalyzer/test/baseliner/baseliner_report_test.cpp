#include "baseliner_fixture.h"
#include "containers/trovi_container_info.h"
#include "jmx/jmx_state.h"
#include "log_capture.h"
#include "security/secure_profiling_handler.h"
#include "security/security_counter_sink.h"
#include "trovi_exception.h"

#include <json/json.h>

#include <fstream>

namespace
{
using namespace baseliner_test;
using strings = std::vector<std::string>;

class recording_protocol_side : public secure_profiling_handler
{
public:
	void secure_profiling_data_ready(uint64_t ts,
	                                 const secure::profiling::fingerprint *fp) override
	{
		m_ts.push_back(ts);
		m_progs.push_back(fp->progs_size());
	}
	std::vector<uint64_t> m_ts;
	std::vector<int> m_progs;
};

class baseliner_report : public baseliner_fixture
{
protected:
	baseliner_report() { process(100, "srv"); }

	void add_container(const std::string &id, const std::string &name, const std::string &repo,
	                   const std::string &tag)
	{
		auto info = std::make_shared<trovi_container_info>();
		info->m_id = id;
		info->m_name = name;
		info->m_image = repo.empty() ? "" : repo + ":" + tag;
		info->m_imagerepo = repo;
		info->m_imagetag = tag;
		info->m_imageid = repo.empty() ? "" : "sha256:1234";
		m_inspector->m_container_manager.add_container(info);
	}
};

TEST_F(baseliner_report, each_report_of_a_capture_file_holds_each_program_once)
{
	open_file(100, 3, "/etc/a", 1, at(1));
	trovi_baseliner &baseliner = run();
	recording_profiling_handler handler;
	baseliner.set_data_handler(&handler);
	for(int i = 0; i < 3; ++i)
	{
		baseliner.emit_as_protobuf(0);
		baseliner.flush(at(i));
	}
	ASSERT_EQ(handler.m_reports.size(), 3u);
	for(const auto &fp : handler.m_reports)
	{
		EXPECT_EQ(fp.progs_size(), 1);
		EXPECT_EQ(values(fp, "srv", "files", true, "r"), strings{"/etc/a"});
	}
	// A capture file keeps its tables over the reports.
	EXPECT_EQ(baseliner.program_count(), 1u);
}

TEST_F(baseliner_report, flush_reports_the_hand_over_and_skips_missing_sinks)
{
	trovi_baseliner &baseliner = run();
	baseliner.emit_as_protobuf(0);
	baseliner.flush(at(1));

	recording_profiling_metrics metrics;
	baseliner.set_internal_metrics(&metrics);
	baseliner.flush(at(2));
	EXPECT_TRUE(metrics.m_sent.empty());

	recording_profiling_handler handler;
	baseliner.set_data_handler(&handler);
	baseliner.set_internal_metrics(nullptr);
	baseliner.flush(at(3));
	baseliner.set_internal_metrics(&metrics);
	baseliner.flush(at(4));
	EXPECT_EQ(handler.m_ts, (std::vector<uint64_t>{at(3), at(4)}));
	EXPECT_EQ(metrics.m_sent, std::vector<int>{1});
}

TEST_F(baseliner_report, the_analyzer_passes_reports_to_the_protocol_side)
{
	trovi_baseliner &baseliner = run();
	recording_protocol_side protocol;
	m_analyzer->security_counters().set_secure_profiling_handler(&protocol);
	m_analyzer->enable_secure_profiling();
	baseliner.emit_as_protobuf(0);
	baseliner.flush(at(9));
	EXPECT_EQ(protocol.m_ts, std::vector<uint64_t>{at(9)});
	EXPECT_EQ(protocol.m_progs, std::vector<int>{1});
	EXPECT_EQ(m_analyzer->security_counters().get_secure_profiling_sent(), 1);
}

TEST_F(baseliner_report, drop_rates_are_measured_since_the_start)
{
	tvx_test::log_capture log;
	trovi_baseliner &baseliner = open();
	m_inspector->m_events = 1000;
	m_inspector->m_drops = 10;
	baseliner.start_baseline_calculation();
	EXPECT_FALSE(baseliner.is_drops_buffer_rate_critical(0.1f));

	m_inspector->m_events = 1100;
	m_inspector->m_drops = 21;
	EXPECT_TRUE(baseliner.is_drops_buffer_rate_critical(0.1f));
	EXPECT_TRUE(log.contains("secure_profiling critical drop buffer rate 0.110000 (upper "
	                         "threshold 0.100000)"))
	    << log.joined();
	EXPECT_FALSE(baseliner.is_drops_buffer_rate_critical(0.2f));

	// New drops without new events: all of them lost.
	m_inspector->m_events = 1000;
	EXPECT_TRUE(baseliner.is_drops_buffer_rate_critical(0.99f));
	m_inspector->m_drops = 10;
	EXPECT_FALSE(baseliner.is_drops_buffer_rate_critical(0.0f));

	// A report starts the next measure.
	m_inspector->m_events = 2000;
	m_inspector->m_drops = 500;
	baseliner.emit_as_protobuf(0);
	EXPECT_FALSE(baseliner.is_drops_buffer_rate_critical(0.1f));
}

TEST_F(baseliner_report, the_start_waits_for_its_time_and_happens_once)
{
	trovi_baseliner &baseliner = open();
	EXPECT_FALSE(baseliner.is_baseline_runtime_enabled());
	baseliner.set_baseline_runtime_enable_start_time(UINT64_MAX);
	EXPECT_FALSE(baseliner.should_start_baseline_calculation());
	baseliner.set_baseline_runtime_enable_start_time(1);
	EXPECT_TRUE(baseliner.should_start_baseline_calculation());
	baseliner.start_baseline_calculation();
	EXPECT_TRUE(baseliner.is_baseline_runtime_start_init());
	EXPECT_FALSE(baseliner.should_start_baseline_calculation());
	baseliner.disable_baseline_calculation();
	EXPECT_FALSE(baseliner.is_baseline_runtime_enabled());
	EXPECT_EQ(baseliner.get_fingerprint(1), nullptr);
	baseliner.set_baseline_runtime_enable_start_time(1);
	EXPECT_FALSE(baseliner.is_baseline_runtime_start_init());
}

TEST_F(baseliner_report, java_programs_take_the_name_the_helper_reported)
{
	process(300, "java");
	process(400, "java2");
	trovi_baseliner &baseliner = run();
	m_analyzer->jmx().set_java_process_name(300, "tomcat");
	const auto &fp = report(baseliner);
	EXPECT_NE(program(fp, "tomcat"), nullptr);
	EXPECT_EQ(program(fp, "java"), nullptr);
	EXPECT_EQ(program(fp, "tomcat")->exe(), "/bin/java");
	EXPECT_EQ(program(fp, "srv")->user_id(), 1000u);
	EXPECT_TRUE(program(fp, "srv")->container_id().empty());
}

TEST_F(baseliner_report, containers_are_reported_with_their_image)
{
	trovi_baseliner &baseliner = run();
	add_container("abc", "web", "nginx", "1.25");
	add_container("def", "bare", "", "");
	const auto &fp = report(baseliner);
	ASSERT_EQ(fp.container_size(), 2);
	EXPECT_EQ(fp.container(0).id(), "abc");
	EXPECT_EQ(fp.container(0).name(), "web");
	EXPECT_EQ(fp.container(0).image_name(), "nginx:1.25");
	EXPECT_EQ(fp.container(0).image_id(), "sha256:1234");
	EXPECT_TRUE(fp.container(0).labels().empty());
	EXPECT_EQ(fp.container(1).image_name(), "");
}

TEST_F(baseliner_report, the_json_dump_holds_programs_and_containers)
{
	open_file(100, 3, "/etc/a", 1, at(1));
	trovi_baseliner &baseliner = run();
	add_container("abc", "web", "nginx", "1.25");
	const std::string path = m_dir.path() + "/dump.json";
	baseliner.serialize_json(path);
	std::ifstream in(path);
	Json::Value doc;
	in >> doc;
	ASSERT_EQ(doc["progs"].size(), 1u);
	const Json::Value &prog = doc["progs"][0];
	EXPECT_EQ(prog["comm"].asString(), "srv");
	EXPECT_EQ(prog["user_id"].asUInt(), 1000u);
	EXPECT_FALSE(prog.isMember("container_id"));
	EXPECT_EQ(prog["files"]["startup"]["r"]["d"]["/etc/a"].asInt(), 1);
	EXPECT_FALSE(prog["files"].isMember("regular"));
	EXPECT_EQ(doc["containers"]["abc"]["image_name"].asString(), "nginx:1.25");

	try
	{
		baseliner.serialize_json(m_dir.path() + "/missing/dump.json");
		FAIL() << "no exception";
	}
	catch(const trovi_exception &e)
	{
		EXPECT_EQ(std::string(e.what()),
		          "can't open file " + m_dir.path() + "/missing/dump.json for writing");
	}
}
} // namespace
