// The owner's road through discovered scraping: the companion's stream into
// the scrape manager, the flush into the metrics sample, bypass targets
// through their callback, and the configuration files pushed and merged.
#include "agent_platform_scope.h"
#include "config/configuration_manager.h"
#include "config_files/prom_config_file_manager.h"
#include "discovery/bypass_handler.h"
#include "discovery/prom_emitter.h"
#include "discovery/prom_stats.h"
#include "discovery/scrape_mgr.h"
#include "fake_scrape_service.h"
#include "limits/metric_forwarding_configuration.h"
#include "limits/metric_limits.h"
#include "log_capture.h"
#include "prom_grpc.h"
#include "prom_helper.h"
#include "recording_prom_infra.h"
#include "tavrix.pb.h"
#include "test_files.h"
#include "unix_grpc_server.h"

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <signal.h>

#include <chrono>
#include <thread>

namespace
{
// Nanoseconds in one second; the times handed to the manager and the emitter are multiples of it.
constexpr uint64_t c_second = 1000000000ULL;

// Builds one result with samples kept_0, kept_1 and drop_me, plus one meta sample. The bypass
// label is present either way, and only its value differs between the two targets.
agent_promreap::ScrapeResult scrape(const std::string &url, const std::string &job, bool bypass)
{
	agent_promreap::ScrapeResult r;
	r.set_url(url);
	r.set_job_name(job);
	r.set_timestamp(1234);
	for(uint64_t i = 0; i < 3; ++i)
	{
		agent_promreap::Sample *s = r.add_samples();
		s->set_metric_name(i == 2 ? "drop_me" : "kept_" + std::to_string(i));
		s->set_value(static_cast<double>(i));
		s->set_index(i);
		s->set_raw_metric_type(agent_promreap::Sample::RAW_GAUGE);
		agent_promreap::Label *instance = s->add_labels();
		instance->set_name("instance");
		instance->set_value("localhost:9100");
	}
	agent_promreap::Sample *meta = r.add_meta_samples();
	meta->set_metric_name("scrape_samples_scraped");
	meta->set_value(3);
	agent_promreap::Label *source = r.add_source_labels();
	source->set_name("velmor_bypass");
	source->set_value(bypass ? "true" : "false");
	return r;
}

pid_t parent_77()
{
	return 77;
}

// record_kill is a plain function without state of its own, so it notes its calls here. The list
// outlives a test and has to be cleared before use.
std::vector<std::pair<pid_t, int>> s_kills;

// Replaces the real kill, so no process is signalled; 0 is what kill returns on success.
int record_kill(pid_t pid, int sig)
{
	s_kills.emplace_back(pid, sig);
	return 0;
}
} // namespace

TEST(scraping_owner, stream_to_sample_and_bypass_message)
{
	tvx_test::log_capture log;
	configuration_manager::instance()
	    ->get_mutable_config<int>("prometheus.max_metrics")
	    ->set(100);
	metric_forwarding_configuration::s_instance.init();
	prom_helper::c_promreap_emit_all.set(false);
	prom_helper::c_allow_bypass.set(true);
	promreap_conf conf;
	conf.m_metric_expiration = 300;

	// Step 1: the objects.
	auto queue = std::make_shared<prom_emitter::result_queue>(100);
	// Shared by the emitter and the bypass handler, so both report into the same statistics.
	auto stats = std::make_shared<prom_stats>(conf);
	prom_emitter emitter(
	    conf, [] { return 10; }, queue, stats);
	auto bypass = std::make_shared<bypass_handler>(conf, stats);
	// The manager gets the same queue as the emitter: handle_result fills it and to_protobuf
	// drains it. Bypass targets go to the handler instead.
	scrape_mgr mgr(metric_limits::build({{"drop*", false}, {"*", true}}, false, 100, 60), conf,
	               queue, bypass);
	// Step 2: permission, callback and the infrastructure state.
	std::vector<bypass_handler::message_ptr> standalone;
	// Permission and callback are in place before the first result arrives; the callback only
	// collects the messages for the checks at the end.
	bypass->set_allow_bypass(true);
	bypass->set_bypass_cb([&standalone](bypass_handler::message_ptr m)
	                      { standalone.push_back(m); });
	recording_prom_infra infra;
	infra.m_cluster_name = "prod";
	mgr.set_infra_state(&infra);
	mgr.next(500 * c_second);

	// Step 4: every result of the companion's stream, on one thread.
	fake_scrape_service service;
	unix_grpc_server server({&service}, "run/promreap.sock");
	prom_streamgrpc stream("unix:" + server.path());
	int handled = 0;
	stream.start_stream_connection(
	    1,
	    [&](streaming_grpc::Status status, agent_promreap::ScrapeResult &result)
	    {
		    // Other statuses are ignored, so handled counts real results only.
		    if(status == streaming_grpc::OK)
		    {
			    mgr.handle_result(result, 1000 * c_second);
			    handled++;
		    }
	    });
	service.push(scrape("http://app:9100/metrics", "apps", false));
	service.push(scrape("http://fast:9100/metrics", "fast", true));
	// A deadline of 30 seconds: if a result never arrives, the assertion after the loop fails and
	// the test does not hang.
	const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
	while(handled < 2 && std::chrono::steady_clock::now() < limit)
	{
		stream.process_queue();
		std::this_thread::yield();
	}
	ASSERT_EQ(2, handled);
	stream.reset();
	// Pruning at 1001 s comes one second after the results were handled at 1000 s, so both jobs
	// are still fresh and must stay.
	mgr.prune_jobs(1001 * c_second);
	EXPECT_EQ(2u, mgr.jobs().size());

	tavrixproto::metrics sample;
	// Only the regular target is found in this flush, hence a single prometheus entry although two
	// results were handled.
	const prom_emitter::emitter_stats sent = emitter.to_protobuf(&sample, 600 * c_second);
	ASSERT_EQ(1, sample.prometheus_size());
	const tavrixproto::prom_metrics &regular = sample.prometheus(0);
	EXPECT_EQ(1234, regular.timestamp());
	// Two samples passed the filter, and the meta sample always goes.
	EXPECT_EQ(3, regular.samples_size());
	// Counts the two filtered samples but not the meta sample, which is why it is one less than
	// samples_size.
	EXPECT_EQ(2u, sent.sent);
	// The one common label is the cluster name from the infrastructure state. The velmor_bypass
	// source label steers the agent and is not sent on.
	ASSERT_EQ(1, regular.common_labels_size());
	EXPECT_EQ("prod", regular.common_labels(0).value());
	EXPECT_EQ(2, stats->get_target_stats("http://app:9100/metrics", "apps").sent);

	ASSERT_EQ(1u, standalone.size());
	EXPECT_EQ(1u, standalone[0]->index());
	// The message must hold four samples: kept_0, kept_1, drop_me and the meta sample.
	ASSERT_EQ(1, standalone[0]->prometheus_size());
	// The bypass target skips the metric filter.
	EXPECT_EQ(4, standalone[0]->prometheus(0).samples_size());
}

TEST(scraping_owner, pushed_file_merged_and_companion_asked_to_reload)
{
	tvx_test::log_capture log;
	tvx_test::temp_dir root("prom_owner");
	tvagent::agent_platform table{};
	// With these two entries replaced, the reload request goes to the made-up parent 77 and ends
	// in s_kills.
	table.getppid = parent_77;
	table.kill = record_kill;
	agent_platform_scope scope(table);
	s_kills.clear();

	// Step 5: on, local files, every pushed file, then the periodic update.
	c_prom_config_enabled.set(true);
	prom_config_file_manager manager(root.path());
	manager.set_enabled(true);
	// The local file and the pushed one both define the job "custom", which sets up the conflict
	// the merge has to resolve.
	tvx_test::write_file(root.path() + "/etc/prometheus.yaml",
	                     "scrape_configs:\n- job_name: custom\n");
	manager.load_local_configs();
	tavrixproto::config_file file;
	file.set_name("backend.yaml");
	file.set_type(tavrixproto::PROM_LOCAL_CONFIG);
	file.set_priority(3);
	file.set_content("scrape_configs:\n- job_name: pushed\n- job_name: custom\n");
	std::string error;
	// The push has to be saved before update_files, which writes the merged file and asks for the
	// reload.
	ASSERT_EQ(1, manager.save_config(file, error)) << error;
	manager.update_files();
	const YAML::Node merged = YAML::LoadFile(root.path() + "/etc/promreap.yaml");
	// Two jobs and not three: "custom" appears once although both files define it.
	ASSERT_EQ(2u, merged["scrape_configs"].size());
	EXPECT_EQ("pushed", merged["scrape_configs"][0]["job_name"].as<std::string>());
	// The job carries priority 3, that of the pushed file, so the pushed definition is the one
	// that counts.
	EXPECT_EQ(3, manager.get_job_priority("custom"));
	EXPECT_EQ((std::vector<std::pair<pid_t, int>>{{77, SIGHUP}}), s_kills);
	// Nothing changed since the last update, so the second one must not signal the companion
	// again.
	manager.update_files();
	EXPECT_EQ(1u, s_kills.size());
	// The setting is global and would otherwise stay on for later tests.
	c_prom_config_enabled.set(false);
}
