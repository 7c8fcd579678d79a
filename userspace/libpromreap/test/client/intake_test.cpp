#include "client_fixture.h"
#include "prom_helper.h"

#include <cmath>
#include <limits>

using namespace client_test;

namespace
{
class intake : public client_fixture
{
protected:
	// A configured client with one job for pid 10 on port 9100.
	int64_t configured(std::shared_ptr<metric_limits> limits = {}, bool allow_bypass = false)
	{
		promreap &client = make(promreap_conf(), std::move(limits));
		client.set_allow_bypass(allow_bypass);
		start_stream();
		client.sendconfig({process(10, {9100})});
		return only_job_id();
	}

	std::shared_ptr<agent_promreap::ScrapeResult>
	stored(int64_t id, promreap::prom_job_config *job = nullptr)
	{
		return m_client->get_job_result_ptr(id, job);
	}

	static std::string label_of(const agent_promreap::ScrapeResult &r, const std::string &name)
	{
		for(const auto &l : r.source_labels())
		{
			if(l.name() == name)
			{
				return l.value();
			}
		}
		return "<none>";
	}
};

std::shared_ptr<metric_limits> refuse_all()
{
	return metric_limits::build({{"*", false}}, false, 100, 60);
}
} // namespace

TEST_F(intake, filter_refusing_everything_still_stores_meta_samples_and_labels)
{
	const int64_t id = configured(refuse_all());
	agent_promreap::ScrapeResult r = result_for(id, 3, 2);
	add_label(r.mutable_source_labels(), "container_id", "c1");
	deliver(r);
	promreap::prom_job_config job;
	const auto result = stored(id, &job);
	ASSERT_TRUE(result);
	EXPECT_EQ(0, result->samples_size());
	EXPECT_EQ(3, result->meta_samples_size());
	EXPECT_EQ("c1", label_of(*result, "container_id"));
	EXPECT_EQ(5, job.num_samples);
	EXPECT_TRUE(m_log.contains("got 0 of 3 raw and 0 of 2 calculated samples for job"));
	const auto stats = m_client->stats().get_stats().at("http://localhost:9100/metrics");
	EXPECT_EQ(3, stats.raw_global_filter_dropped);
	EXPECT_EQ(2, stats.calc_global_filter_dropped);
	EXPECT_EQ(2, stats.calc_scraped);
}

TEST_F(intake, bypass_needs_both_permissions)
{
	struct bypass_case
	{
		bool setting;
		bool owner;
		bool bypassed;
	} cases[] = {{false, true, false}, {true, false, false}, {true, true, true}};
	for(const bypass_case &c : cases)
	{
		prom_helper::c_allow_bypass.set(c.setting);
		const int64_t id = configured(refuse_all(), c.owner);
		int messages = 0;
		m_client->set_bypass_cb(
		    [&messages](std::shared_ptr<tavrixproto::raw_prometheus_metrics> m)
		    { messages += m->prometheus_size(); });
		agent_promreap::ScrapeResult r = result_for(id, 2, 0);
		add_label(r.mutable_source_labels(), "velmor_bypass", "true");
		deliver(r);
		promreap::prom_job_config job;
		const auto result = stored(id, &job);
		ASSERT_TRUE(result);
		EXPECT_EQ(c.bypassed ? 2 : 0, result->samples_size()) << c.setting << c.owner;
		EXPECT_EQ(c.bypassed, job.bypass_limits);
		EXPECT_EQ(c.bypassed ? 1 : 0, messages);
	}
	prom_helper::c_allow_bypass.set(true);
}

TEST_F(intake, local_instances_get_the_host_and_pods_are_not_asked_for)
{
	struct host_case
	{
		const char *instance;
		const char *pod_label;
		const char *host_mac;
		const char *pod_id;
		const char *asked;
	} cases[] = {
	    {"localhost:9100", "", "mac-1", "<none>", ""},
	    {"[::1]:9100", "", "mac-1", "<none>", ""},
	    {"10.0.0.5:9100", "", "mac-1", "pod-9", "find_local_ip 10.0.0.5"},
	    {"[fd00::5]:9100", "", "<none>", "<none>", "find_local_ip fd00::5"},
	    {"localhost:9100", "pod-2", "<none>", "pod-2", ""},
	};
	m_infra.m_local["10.0.0.5"] = {"k8s_pod", "pod-9"};
	for(const host_case &c : cases)
	{
		const int64_t id = configured();
		m_infra.m_calls.clear();
		agent_promreap::ScrapeResult r = result_for(id, 1, 0, c.instance);
		if(*c.pod_label != '\0')
		{
			add_label(r.mutable_source_labels(), "pod_id", c.pod_label);
		}
		deliver(r);
		const auto result = stored(id);
		ASSERT_TRUE(result);
		EXPECT_EQ(c.host_mac, label_of(*result, "host_mac")) << c.instance;
		EXPECT_EQ(c.pod_id, label_of(*result, "pod_id")) << c.instance;
		const std::string asked = m_infra.m_calls.empty() ? "" : m_infra.m_calls.front();
		EXPECT_EQ(c.asked, asked) << c.instance;
	}
}

TEST_F(intake, container_id_from_pod_and_container_name)
{
	const int64_t id = configured();
	agent_promreap::ScrapeResult r = result_for(id, 1, 0);
	add_label(r.mutable_source_labels(), "pod_id", "pod-1");
	add_label(r.mutable_source_labels(), "container_name", "app");
	deliver(r);
	EXPECT_EQ("c-from-pod", label_of(*stored(id), "container_id"));
}

TEST_F(intake, meta_sample_counts_that_are_no_counts_degrade_to_totals)
{
	const double nan = std::numeric_limits<double>::quiet_NaN();
	for(double scraped : {nan, std::numeric_limits<double>::infinity(), 1e12, -3.0})
	{
		const int64_t id = configured();
		agent_promreap::ScrapeResult r = result_for(id, 4, 1);
		r.mutable_meta_samples(0)->set_value(scraped);
		deliver(r);
		const auto stats =
		    m_client->stats().get_stats().at("http://localhost:9100/metrics");
		EXPECT_EQ(4, stats.raw_scraped) << scraped;
		EXPECT_EQ(0, stats.raw_job_filter_dropped);
		EXPECT_EQ(0, stats.raw_over_job_limit);
	}
}

TEST_F(intake, counts_from_meta_samples)
{
	const int64_t id = configured();
	agent_promreap::ScrapeResult r = result_for(id, 4, 0);
	r.mutable_meta_samples(0)->set_value(10);
	r.mutable_meta_samples(1)->set_value(8);
	r.mutable_meta_samples(2)->set_value(5);
	deliver(r);
	const auto stats = m_client->stats().get_stats().at("http://localhost:9100/metrics");
	EXPECT_EQ(10, stats.raw_scraped);
	EXPECT_EQ(2, stats.raw_job_filter_dropped);
	EXPECT_EQ(3, stats.raw_over_job_limit);

	// Without scrape_series_added: the raw total, no job drops.
	const int64_t next = configured();
	agent_promreap::ScrapeResult partial = result_for(next, 4, 0);
	partial.mutable_meta_samples()->RemoveLast();
	deliver(partial);
	const auto degraded = m_client->stats().get_stats().at("http://localhost:9100/metrics");
	EXPECT_EQ(4, degraded.raw_scraped);
	EXPECT_EQ(0, degraded.raw_job_filter_dropped);
}

TEST_F(intake, unknown_jobs_and_urls)
{
	const int64_t id = configured();
	deliver(result_for(id + 1000, 1, 0));
	EXPECT_TRUE(m_log.contains("received results for unknown job"));
	agent_promreap::ScrapeResult other = result_for(id, 1, 0);
	other.set_url("http://u:pw-secret@elsewhere:1/");
	deliver(other);
	EXPECT_TRUE(m_log.contains("doesn't match requested url"));
	EXPECT_FALSE(m_log.contains("pw-secret"));
}

TEST_F(intake, job_deleted_while_processing_drops_the_result_but_keeps_the_stats)
{
	const int64_t id = configured();
	m_infra.m_on_find = [this, id] { m_client->delete_job(id); };
	deliver(result_for(id, 2, 0, "10.1.1.1:9100"));
	EXPECT_TRUE(m_log.contains("got pruned while processing"));
	EXPECT_FALSE(m_client->pid_has_metrics(10));
	EXPECT_EQ(1u, m_client->stats().get_stats().count("http://localhost:9100/metrics"));
}

TEST_F(intake, discovery_result_without_url_is_dropped)
{
	promreap_conf conf;
	conf.m_prom_service_discovery = true;
	make(conf);
	start_stream();
	deliver(result_for(0, 1, 0));
	EXPECT_TRUE(m_log.contains("Missing url from promreap v2 result, dropping scrape results"));
	EXPECT_TRUE(m_client->jobs().empty());
}
