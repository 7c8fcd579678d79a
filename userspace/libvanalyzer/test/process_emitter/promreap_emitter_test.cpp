// Prometheus results attached to programs: the second generation's results
// go once into the agent's own program, the first generation's per process;
// both count per program, container and host.

#include "agent-prom.pb.h"
#include "config/type_config.h"
#include "discovery/prom_emitter.h"
#include "discovery/prom_protobuf.h"
#include "process_emitter/promreap_emitter.h"
#include "prom_grpc_iface.h"
#include "prom_helper.h"
#include "promreap.h"
#include "promreap_conf.h"
#include "records/trovi_procinfo.h"
#include "rules/prometheus.h"
#include "tavrix.pb.h"
#include "threads/trovi_threadinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace
{
// These tests need no running collector. Results for the second generation are put straight into
// the queue that the prom_emitter reads, and the first generation gets a real client over two idle
// connections, with a result handed to it directly. The test process plays the agent: a program
// counts as the agent's own when its pids contain getpid(). The emitters write into a process
// message or the metrics sample and add to m_counts, which is keyed by container id.
class idle_unary : public prom_unarygrpc_iface
{
public:
	bool send_config(uint64_t, std::shared_ptr<agent_promreap::Config>, done_cb) override
	{
		return false;
	}
	void reset() override {}
	void process_queue() override {}
};

// Never reports itself as started and drops the callback it is given, so no result reaches the
// client through this connection.
class idle_stream : public prom_streamgrpc_iface
{
public:
	void start_stream_connection(uint64_t, result_cb) override {}
	bool started() override { return false; }
	void reset() override {}
	void process_queue() override {}
};

std::shared_ptr<prom_protobuf> record(int samples)
{
	auto r = std::make_shared<prom_protobuf>();
	r->url = "http://127.0.0.1:9100/metrics";
	r->job_name = "job";
	for(int i = 0; i < samples; ++i)
	{
		auto s = std::make_shared<agent_promreap::Sample>();
		s->set_metric_name("m");
		s->set_value(i);
		s->set_index(i);
		s->set_raw_metric_type(agent_promreap::Sample::RAW_COUNTER);
		r->samples[i] = s;
	}
	// The count is kept apart from the sample map, so it has to be set to match it.
	r->num_samples = samples;
	return r;
}

class promreap_emitter_fixture : public ::testing::Test
{
protected:
	promreap_emitter_fixture() { m_thread.m_tid = m_thread.m_pid = getpid(); }
	// Both settings are static, and tests here change them, so they are put back for whatever runs
	// next.
	~promreap_emitter_fixture() override
	{
		prom_helper::c_use_promreap.set(true);
		prom_helper::c_export_fastproto->set(false);
	}

	tavrixproto::process emit_v2(promreap_v2_emitter &emitter, std::set<int64_t> pids,
	                             tavrixproto::metrics &metrics,
	                             const std::string &container = "")
	{
		trovi_procinfo procinfo;
		procinfo.m_program_pids = std::move(pids);
		// All calls share m_thread, so the container is set each time; the default argument also
		// clears the one from an earlier call.
		m_thread.m_container_id = container;
		tavrixproto::process process;
		emitter.emit(procinfo, m_thread, process, metrics);
		return process;
	}

	// Declared before m_prom, whose initializer uses it. Sharing the queue lets a test put in
	// records that the emitter later takes out.
	std::shared_ptr<prom_emitter::result_queue> m_queue =
	    std::make_shared<prom_emitter::result_queue>(100);
	std::shared_ptr<prom_emitter> m_prom =
	    std::make_shared<prom_emitter>(promreap_conf(), nullptr, m_queue, nullptr);
	metric_counts m_counts;
	trovi_threadinfo m_thread;
};

TEST_F(promreap_emitter_fixture, second_generation_results_go_to_the_agents_own_program)
{
	ASSERT_TRUE(m_queue->put(record(3)));
	promreap_v2_emitter emitter(m_prom, m_counts, 1000000000000ULL);
	tavrixproto::metrics metrics;
	// A program without the agent's pid gets a sent count of 0 and no metrics, and it must leave
	// the queued results for the agent's own program.
	const tavrixproto::process other = emit_v2(emitter, {1}, metrics, "c1");
	EXPECT_FALSE(other.has_protos());
	EXPECT_TRUE(other.resource_counters().has_prometheus_sent());
	EXPECT_EQ(0u, other.resource_counters().prometheus_sent());

	// One matching pid among several is enough to make this the agent's own program.
	const tavrixproto::process own = emit_v2(emitter, {1, getpid()}, metrics);
	ASSERT_TRUE(own.protos().has_prometheus());
	EXPECT_EQ(3, own.protos().prometheus().metrics_size());
	EXPECT_EQ(3u, own.resource_counters().prometheus_sent());
	EXPECT_EQ((std::tuple<uint32_t, uint32_t>(0, 0)), m_counts["c1"]);
	// Both programs count towards this entry: 0 from the one in c1 and 3 from the agent's own.
	EXPECT_EQ(3u, std::get<0>(m_counts[""]));
}

TEST_F(promreap_emitter_fixture, the_newer_protocol_writes_into_the_sample)
{
	prom_helper::c_export_fastproto->set(true);
	ASSERT_TRUE(m_queue->put(record(2)));
	promreap_v2_emitter emitter(m_prom, m_counts, 1000000000000ULL);
	tavrixproto::metrics metrics;
	const tavrixproto::process own = emit_v2(emitter, {getpid()}, metrics);
	// The results go into the metrics sample instead of the process message, while the count of 2
	// is still written on the process.
	EXPECT_FALSE(own.has_protos());
	EXPECT_EQ(1, metrics.prometheus_size());
	EXPECT_EQ(2u, own.resource_counters().prometheus_sent());
}

TEST_F(promreap_emitter_fixture, first_generation_counts_even_when_switched_off)
{
	prometheus_conf conf;
	auto client = std::make_shared<promreap>(nullptr, promreap_conf(), false, nullptr,
	                                         std::make_unique<idle_unary>(),
	                                         std::make_unique<idle_stream>());
	for(bool use_promreap : {false, true})
	{
		prom_helper::c_use_promreap.set(use_promreap);
		// Emptied for each round, so the single entry expected below comes from this round's
		// emitter.
		m_counts.clear();
		promreap_emitter emitter(conf, client, m_counts, 1000000000000ULL);
		trovi_procinfo procinfo;
		procinfo.m_program_pids = {1, getpid()};
		tavrixproto::process process;
		tavrixproto::metrics metrics;
		// The client holds no results, so nothing is sent with the switch on or off, yet the total
		// is written in both rounds.
		EXPECT_EQ(0u, emitter.emit(procinfo, m_thread, process, metrics));
		EXPECT_TRUE(process.resource_counters().has_prometheus_total());
		EXPECT_EQ(1u, m_counts.size())
		    << "a program in no container changes the host entry";
		EXPECT_EQ(1u, m_counts.count(""));
		EXPECT_EQ(0u, emitter.sent());
	}
}
TEST_F(promreap_emitter_fixture, first_generation_discovery_jobs_go_to_the_agents_own_program)
{
	prometheus_conf conf;
	promreap_conf client_conf;
	client_conf.m_prom_service_discovery = true;
	auto client = std::make_shared<promreap>(nullptr, client_conf, false, nullptr,
	                                         std::make_unique<idle_unary>(),
	                                         std::make_unique<idle_stream>());
	// One scrape with four samples, handed to the client directly in place of the idle stream.
	agent_promreap::ScrapeResult result;
	result.set_url("http://127.0.0.1:9100/metrics");
	result.set_timestamp(42);
	for(int i = 0; i < 4; ++i)
	{
		agent_promreap::Sample *s = result.add_samples();
		s->set_metric_name("m" + std::to_string(i));
		s->set_value(i);
		s->set_index(i);
		s->set_raw_metric_type(agent_promreap::Sample::RAW_GAUGE);
	}
	client->handle_result(result);
	// Results found by service discovery are filed under pid 0 and not under a scraped process, so
	// the emitter has to attach them to a program itself.
	ASSERT_TRUE(client->pid_has_jobs(0));

	promreap_emitter emitter(conf, client, m_counts, 1000000000000ULL);
	tavrixproto::metrics metrics;
	trovi_procinfo other;
	other.m_program_pids = {1};
	tavrixproto::process other_process;
	// Pid 1 is not the agent, so the jobs under pid 0 must not be attached here.
	EXPECT_EQ(0u, emitter.emit(other, m_thread, other_process, metrics));
	EXPECT_FALSE(other_process.has_protos());

	trovi_procinfo own;
	own.m_program_pids = {getpid()};
	m_thread.m_container_id = "c1";
	tavrixproto::process own_process;
	emitter.emit(own, m_thread, own_process, metrics);
	ASSERT_TRUE(own_process.protos().has_prometheus());
	EXPECT_EQ(4, own_process.protos().prometheus().metrics_size());
	EXPECT_EQ(4u, own_process.resource_counters().prometheus_sent());
	// The agent's own program runs in a container this time, so its 4 samples count both for c1
	// and in the host entry.
	EXPECT_EQ(4u, std::get<0>(m_counts["c1"]));
	EXPECT_EQ(4u, std::get<0>(m_counts[""]));
	// The emitter's own total covers both calls: 0 from the first and 4 from the second.
	EXPECT_EQ(4u, emitter.sent());
}
} // namespace
