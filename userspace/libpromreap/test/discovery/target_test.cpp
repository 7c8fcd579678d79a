// A target turns one companion result into a staged record: staleness,
// filtering, source labels, host identity and family counts.
#include "discovery/scrape_target.h"
#include "discovery_fixture.h"
#include "limits/metric_limits.h"
#include "prom_sample_writer.h"
#include "recording_prom_infra.h"
#include "tavrix.pb.h"

#include <cmath>
#include <limits>

using namespace discovery_test;

namespace
{
// GoogleTest builds a fresh fixture for each test, so the queue, the limits and the target start
// clean there. Inside one test the same m_target often takes several results in turn, and staged()
// must then describe the latest one alone.
class target_fixture : public ::testing::Test
{
protected:
	std::shared_ptr<scrape_target::result_queue> m_queue =
	    std::make_shared<scrape_target::result_queue>(100);
	// Names beginning with "drop" are refused, everything else passes.
	std::shared_ptr<metric_limits> m_limits =
	    metric_limits::build({{"drop*", false}, {"*", true}}, false, 100, 60);
	recording_prom_infra m_infra;
	scrape_target m_target{"http://t/metrics", "job"};
	discovery_settings m_settings;

	// Counts the default priority only; a record put under another priority would not show up
	// here.
	size_t queued() { return m_queue->size(scrape_target::result_queue::DEFAULT_PRIORITY); }
};

// Starts from a result without samples and gives each name its own index, counted from 1. The
// staged samples are keyed by index, so repeated names such as two "a_bucket" stay two entries.
agent_promreap::ScrapeResult with_samples(const std::vector<std::string> &names,
                                          const labels_t &source = {})
{
	agent_promreap::ScrapeResult r = result("http://t/metrics", "job", 0, -1, source);
	uint64_t index = 1;
	for(const std::string &name : names)
	{
		*r.add_samples() = sample(name, 1, index++);
	}
	return r;
}
} // namespace

TEST_F(target_fixture, staleness_marker_is_never_queued)
{
	agent_promreap::ScrapeResult r =
	    result("http://t/metrics", "job", 3, std::numeric_limits<double>::quiet_NaN());
	m_target.handle_result(m_limits, r, &m_infra);
	// The record is staged first and offered to the queue second. Both ends are checked below:
	// nothing is queued, and the staged record exists but holds no samples.
	m_target.add_to_emitter(m_queue, 5);
	EXPECT_EQ(0u, queued());
	EXPECT_TRUE(m_target.staged()->samples.empty());
}

TEST_F(target_fixture, bypass_only_for_exactly_true)
{
	struct
	{
		std::string value;
		bool bypass;
		// Samples left after filtering. "drop_me" matches the "drop*" rule, so one of two stays
		// unless the bypass is on.
		size_t kept;
	} cases[] = {{"true", true, 2}, {"yes", false, 1}, {"", false, 1}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.value);
		agent_promreap::ScrapeResult r =
		    with_samples({"keep", "drop_me"}, {{"velmor_bypass", c.value}});
		// The "true" case runs first on the shared target, so the later cases also prove that a
		// bypass is switched off again by the next result.
		m_target.handle_result(m_limits, r, &m_infra);
		EXPECT_EQ(c.bypass, m_target.bypass());
		EXPECT_EQ(c.kept, m_target.staged()->samples.size());
		// num_samples counts what arrived, before the filter, and is therefore 2 in every case.
		EXPECT_EQ(2, m_target.staged()->num_samples);
	}
}

TEST_F(target_fixture, omit_source_removes_labels_and_keeps_cluster_name)
{
	m_infra.m_cluster_name = "prod";
	m_infra.m_cluster_id = "cid";
	// The omit label carries "false" and still removes the source labels: its presence decides,
	// not its value.
	agent_promreap::ScrapeResult r = with_samples(
	    {"a"}, {{"velmor_omit_source", "false"}, {"team", "x"}, {"container_id", ""}});
	m_target.handle_result(m_limits, r, &m_infra);
	EXPECT_TRUE(m_target.staged()->source_labels.empty());
	EXPECT_EQ("prod", m_target.staged()->cluster_name);

	// The same target without the omit label gets its labels back. The empty container_id is left
	// out, and cluster_id is filled in from the infrastructure state.
	agent_promreap::ScrapeResult plain =
	    with_samples({"a"}, {{"team", "x"}, {"container_id", ""}});
	m_target.handle_result(m_limits, plain, &m_infra);
	const auto &labels = m_target.staged()->source_labels;
	EXPECT_EQ("x", labels.at("team"));
	EXPECT_EQ("cid", labels.at("cluster_id"));
	EXPECT_EQ(0u, labels.count("container_id"));
}

TEST_F(target_fixture, container_correlated_from_pod_and_name)
{
	// The result carries no container_id. The expected id has to come from the infrastructure
	// double, looked up by pod and container name.
	agent_promreap::ScrapeResult r =
	    with_samples({"a"}, {{"pod_id", "pod-1"}, {"container_name", "app"}});
	m_target.handle_result(m_limits, r, &m_infra);
	EXPECT_EQ("c-from-pod", m_target.staged()->source_labels.at("container_id"));
}

TEST_F(target_fixture, family_counts)
{
	// The suffixes _bucket, _sum and _count fold into their family: 2 + 1 + 1 gives 4 for "a". A
	// bare "_sum" would leave an empty family name and is counted nowhere.
	agent_promreap::ScrapeResult r =
	    with_samples({"a_bucket", "a_bucket", "a_sum", "a_count", "b", "_sum"});
	m_target.handle_result(m_limits, r, &m_infra);
	const auto &counts = m_target.staged()->timeseries_count;
	EXPECT_EQ(4u, counts.at("a"));
	EXPECT_EQ(1u, counts.at("b"));
	EXPECT_EQ(0u, counts.count(""));
	EXPECT_EQ(2u, counts.size());
}

TEST_F(target_fixture, later_sample_of_one_index_wins)
{
	agent_promreap::ScrapeResult r = with_samples({});
	*r.add_samples() = sample("first", 1, 7);
	*r.add_samples() = sample("second", 2, 7);
	m_target.handle_result(m_limits, r, &m_infra);
	ASSERT_EQ(1u, m_target.staged()->samples.size());
	EXPECT_EQ("second", m_target.staged()->samples.at(7)->metric_name());
}

TEST_F(target_fixture, instance_locality)
{
	m_infra.m_local["10.0.0.5"] = {"k8s_pod", "uid-5"};
	struct
	{
		std::string instance;
		std::string asked; // empty: the infrastructure state is not asked
		bool local;
	} cases[] = {{"localhost:9100", "", true},
	             {"10.0.0.5:9100", "find_local_ip 10.0.0.5", true},
	             {"10.0.0.6", "find_local_ip 10.0.0.6", false},
	             {"[::1]:9100", "find_local_ip ::1", false}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.instance);
		m_infra.m_calls.clear();
		agent_promreap::ScrapeResult r =
		    result("http://t/metrics", "job", 1, -1, {}, c.instance);
		// A new target for each instance, so no state from the previous case can carry over.
		scrape_target target("http://t/metrics", "job");
		target.handle_result(m_limits, r, &m_infra);
		const std::vector<std::string> expected = c.asked.empty()
		                                              ? std::vector<std::string>()
		                                              : std::vector<std::string>{c.asked};
		// The whole call list is compared, so a port or bracket left on the address fails, and so
		// does a lookup for localhost.
		EXPECT_EQ(expected, m_infra.m_calls);
		// The host_mac label is the visible sign that the target was taken as local.
		EXPECT_EQ(c.local ? 1u : 0u, target.staged()->source_labels.count("host_mac"));
	}
}

TEST_F(target_fixture, meta_counts_that_are_no_numbers_count_as_none)
{
	// Infinity and 1e300 fit no integer, and converting them directly would be undefined behaviour
	// in C++; -5 converts but is no count. The two real samples are sent regardless.
	for(const double value : {std::numeric_limits<double>::infinity(), -5.0, 1e300})
	{
		agent_promreap::ScrapeResult r = result("http://t/metrics", "job", 2);
		r.mutable_meta_samples(0)->set_value(value);
		m_target.handle_result(m_limits, r, &m_infra);
		uint32_t remaining = 100;
		tavrixproto::prom_metrics out;
		const target_stats stats = m_target.staged()->to_proto_imp(&out, remaining);
		EXPECT_EQ(0, stats.scraped);
		EXPECT_EQ(0, stats.job_filter_dropped);
		EXPECT_EQ(2, stats.sent);
	}
}

TEST_F(target_fixture, meta_samples_past_the_handful_are_dropped_and_counted)
{
	agent_promreap::ScrapeResult r = result("http://t/metrics", "job", 2);
	// Taken before the loop adds its 10000, so it includes the meta samples the helper already
	// made.
	const int given = r.meta_samples_size() + 10000;
	for(int i = 0; i < 10000; ++i)
	{
		*r.add_meta_samples() = sample("meta_" + std::to_string(i), i, 0);
	}
	m_target.handle_result(m_limits, r, &m_infra);
	const int kept = prom_sample_writer::c_max_meta_samples;
	EXPECT_EQ(static_cast<size_t>(kept), m_target.staged()->meta_samples.size());
	uint32_t remaining = 100;
	tavrixproto::prom_metrics out;
	const target_stats stats = m_target.staged()->to_proto_imp(&out, remaining);
	EXPECT_EQ(2 + kept, out.samples_size());
	// Only the two ordinary samples draw on the budget: 100 - 2 = 98, although the kept meta
	// samples are written as well.
	EXPECT_EQ(98u, remaining);
	EXPECT_EQ(2, stats.scraped);
	// Meta samples beyond the cap are reported as over the global limit, so the loss stays visible
	// in the statistics.
	EXPECT_EQ(given - kept, stats.over_global_limit);
}
