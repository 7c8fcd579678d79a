// Companion results and staged records for the discovery tests, a
// settable wall clock, and the Prometheus limit set per test.
#pragma once

#include "agent-prom.pb.h"
#include "agent_platform_scope.h"
#include "config/configuration_manager.h"
#include "config/type_config.h"
#include "discovery/prom_protobuf.h"
#include "limits/metric_forwarding_configuration.h"
#include "log_capture.h"
#include "prom_helper.h"
#include "promreap_conf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace discovery_test
{
constexpr uint64_t c_second = 1000000000ULL;

/** "10s_flush_enable", the feature manager's unit. */
type_config<bool> &flush_10s();

inline uint64_t &now_ns()
{
	static uint64_t s_now = 1000 * c_second;
	return s_now;
}

inline uint64_t fake_realtime()
{
	return now_ns();
}

inline const tvagent::agent_platform &clock_table()
{
	static tvagent::agent_platform s_table = []
	{
		tvagent::agent_platform t{};
		t.realtime_ns = fake_realtime;
		return t;
	}();
	return s_table;
}

using labels_t = std::vector<std::pair<std::string, std::string>>;

inline agent_promreap::Sample sample(const std::string &name, double value, uint64_t index,
                                     const labels_t &labels = {})
{
	agent_promreap::Sample s;
	s.set_metric_name(name);
	s.set_value(value);
	s.set_index(index);
	s.set_raw_metric_type(agent_promreap::Sample::RAW_COUNTER);
	for(const auto &l : labels)
	{
		agent_promreap::Label *label = s.add_labels();
		label->set_name(l.first);
		label->set_value(l.second);
	}
	return s;
}

/** A result of n samples "m_<i>" (index i) with the three counting meta samples. */
inline agent_promreap::ScrapeResult result(const std::string &url, const std::string &job, int n,
                                           double scraped = -1, const labels_t &source = {},
                                           const std::string &instance = "10.1.1.1:9100")
{
	agent_promreap::ScrapeResult r;
	r.set_url(url);
	r.set_job_name(job);
	r.set_timestamp(42);
	for(int i = 0; i < n; ++i)
	{
		*r.add_samples() = sample("m_" + std::to_string(i), i, i, {{"instance", instance}});
	}
	const double count = scraped < 0 ? n : scraped;
	*r.add_meta_samples() =
	    sample("scrape_samples_scraped", count, 0, {{"instance", instance}});
	*r.add_meta_samples() = sample("scrape_samples_post_metric_relabeling", n, 0);
	*r.add_meta_samples() = sample("scrape_series_added", 0, 0);
	for(const auto &l : source)
	{
		agent_promreap::Label *label = r.add_source_labels();
		label->set_name(l.first);
		label->set_value(l.second);
	}
	return r;
}

/** A staged record of n samples (index i, value i) under (url, job). */
inline std::shared_ptr<prom_protobuf> record(const std::string &url, const std::string &job, int n,
                                             int priority = 99)
{
	auto r = std::make_shared<prom_protobuf>();
	r->url = url;
	r->job_name = job;
	r->job_priority = priority;
	for(int i = 0; i < n; ++i)
	{
		r->samples[i] = std::make_shared<agent_promreap::Sample>(sample("m", i, i));
	}
	r->num_samples = n;
	return r;
}

inline promreap_conf conf(int expiration = 300)
{
	promreap_conf c;
	c.m_metric_expiration = expiration;
	return c;
}

/** The Prometheus limit as the configuration sets it. */
inline void set_prometheus_limit(int limit)
{
	configuration_manager::instance()
	    ->get_mutable_config<int>("prometheus.max_metrics")
	    ->set(limit);
	metric_forwarding_configuration::s_instance.init();
}

/** Sets the Prometheus limit and the discovery settings a test relies on. */
class discovery_settings
{
public:
	explicit discovery_settings(int limit = 1000, bool emit_all = false)
	{
		set_prometheus_limit(limit);
		prom_helper::c_promreap_emit_all.set(emit_all);
		prom_helper::c_export_fastproto->set(false);
		prom_helper::c_use_promreap.set(true);
		prom_helper::c_allow_bypass.set(true);
		flush_10s().set(false);
	}
	~discovery_settings()
	{
		prom_helper::c_promreap_emit_all.set(false);
		flush_10s().set(false);
	}
};
} // namespace discovery_test
