#include "client_fixture.h"
#include "config/type_config.h"
#include "config_files/prom_config_file_manager.h"
#include "prom_helper.h"
#include "prom_sample_writer.h"
#include "setting_scope.h"

#include <cmath>

using namespace client_test;

namespace
{
class exports : public client_fixture
{
protected:
	// One configured job per port of pid 10, each with the given result.
	std::vector<int64_t> jobs_with(const std::vector<std::pair<int, int>> &raw_calc,
	                               std::function<int()> interval = {})
	{
		std::set<uint16_t> ports;
		for(size_t i = 0; i < raw_calc.size(); ++i)
		{
			ports.insert(static_cast<uint16_t>(9100 + i));
		}
		make(promreap_conf(), {}, false, std::move(interval));
		start_stream();
		m_client->sendconfig({process(10, ports)});
		std::vector<int64_t> ids;
		for(const auto &job : m_client->jobs())
		{
			ids.push_back(job.first);
		}
		for(size_t i = 0; i < ids.size(); ++i)
		{
			deliver(result_for(ids[i], raw_calc[i].first, raw_calc[i].second));
		}
		return ids;
	}

	// The raw form of pid 10's only job, remaining starting at the limit.
	tavrixproto::prom_metrics only_raw_job(uint32_t &remaining, uint32_t written)
	{
		tavrixproto::metrics sample;
		EXPECT_EQ(written, m_client->pid_to_protobuf(10, &sample, remaining, remaining,
		                                             nullptr, nullptr));
		EXPECT_EQ(1, sample.prometheus_size());
		return sample.prometheus_size() == 0 ? tavrixproto::prom_metrics()
		                                     : sample.prometheus(0);
	}
};
} // namespace

TEST_F(exports, a_job_over_the_limit_is_skipped_whole_and_the_next_fits)
{
	const auto ids = jobs_with({{11, 0}, {10, 0}});
	tavrixproto::metrics sample;
	uint32_t remaining = 10;
	uint32_t filtered = 0;
	uint32_t total = 0;
	EXPECT_EQ(10u, m_client->pid_to_protobuf(10, &sample, remaining, 10, &filtered, &total));
	EXPECT_EQ(0u, remaining);
	ASSERT_EQ(2, sample.prometheus_size());
	// The first job: meta samples only.
	EXPECT_EQ(3, sample.prometheus(0).samples_size());
	EXPECT_EQ(13, sample.prometheus(1).samples_size());
	EXPECT_EQ(21u, filtered);
	EXPECT_EQ(21u, total);
	const auto stats = m_client->stats().get_stats();
	EXPECT_EQ(1, stats.at("http://localhost:9100/metrics").over_global_limit);
	EXPECT_EQ(0, stats.at("http://localhost:9101/metrics").over_global_limit);
	EXPECT_EQ(10, stats.at("http://localhost:9101/metrics").raw_sent);
}

TEST_F(exports, raw_form_writes_raw_samples_and_counts_calculated)
{
	jobs_with({{5, 3}});
	uint32_t remaining = 100;
	const tavrixproto::prom_metrics job = only_raw_job(remaining, 8);
	EXPECT_EQ(95u, remaining);
	ASSERT_EQ(8, job.samples_size());
	EXPECT_EQ(77, job.timestamp());
	const tavrixproto::prom_sample &added = job.samples(7);
	EXPECT_EQ("scrape_series_added", added.metric_name());
	EXPECT_EQ(5.0, added.value());
	ASSERT_EQ(1, job.common_labels_size());
	EXPECT_EQ("team", job.common_labels(0).name());
	ASSERT_GE(job.source_metadata_size(), 1);
	EXPECT_EQ("pid", job.source_metadata(0).name());
	EXPECT_EQ("10", job.source_metadata(0).value());
}

TEST_F(exports, meta_samples_past_the_handful_are_dropped_and_counted)
{
	make(promreap_conf(), {}, false);
	start_stream();
	m_client->sendconfig({process(10, {9100})});
	agent_promreap::ScrapeResult result = result_for(only_job_id(), 2, 0);
	const int extra = 10000;
	for(int i = 0; i < extra; ++i)
	{
		*result.add_meta_samples() =
		    sample("meta_" + std::to_string(i), i, agent_promreap::Sample::MT_RAW);
	}
	const int dropped = 3 + extra - prom_sample_writer::c_max_meta_samples;
	deliver(result);

	uint32_t remaining = 100;
	const tavrixproto::prom_metrics job = only_raw_job(remaining, 2);
	EXPECT_EQ(98u, remaining);
	ASSERT_EQ(2 + prom_sample_writer::c_max_meta_samples, job.samples_size());
	// The companion's own meta samples come first and are kept.
	EXPECT_EQ("scrape_series_added", job.samples(4).metric_name());
	EXPECT_EQ(2.0, job.samples(4).value());
	EXPECT_EQ(
	    dropped,
	    m_client->stats().get_stats().at("http://localhost:9100/metrics").over_global_limit);

	tavrixproto::app_info app;
	remaining = 100;
	EXPECT_EQ(2u, m_client->pid_to_protobuf(10, &app, remaining, 100, nullptr, nullptr));
	EXPECT_EQ(2 + prom_sample_writer::c_max_meta_samples, app.metrics_size());
	EXPECT_EQ(
	    dropped,
	    m_client->stats().get_stats().at("http://localhost:9100/metrics").over_global_limit);
}

TEST_F(exports, legacy_forms_write_every_sample)
{
	jobs_with({{5, 3}});
	tavrixproto::app_info app;
	uint32_t remaining = 100;
	EXPECT_EQ(8u, m_client->pid_to_protobuf(10, &app, remaining, 100, nullptr, nullptr));
	EXPECT_EQ(92u, remaining);
	ASSERT_EQ(11, app.metrics_size());
	EXPECT_EQ(tavrixproto::APP_METRIC_TYPE_PROMETHEUS_RAW, app.metrics(0).type());
	EXPECT_EQ(tavrixproto::APP_METRIC_TYPE_GAUGE, app.metrics(5).type());

	tavrixproto::prometheus_info prom;
	remaining = 100;
	EXPECT_EQ(8u, m_client->pid_to_protobuf(10, &prom, remaining, 100, nullptr, nullptr));
	EXPECT_EQ(11, prom.metrics_size());
	// Tags: the sample's labels, then the job's.
	const tavrixproto::prom_metric &first = prom.metrics(0);
	ASSERT_EQ(2, first.tags_size());
	EXPECT_EQ("instance", first.tags(0).key());
	EXPECT_EQ("team", first.tags(1).key());
}

TEST_F(exports, stale_job_goes_out_once_with_nan_and_is_deleted)
{
	const auto ids = jobs_with({{2, 1}});
	now_ns() += c_second;
	m_client->next(now_ns());
	m_client->sendconfig({process(10, {7000})});
	ASSERT_TRUE(m_client->jobs().at(ids[0]).stale);
	tavrixproto::metrics raw;
	uint32_t remaining = 100;
	m_client->pid_to_protobuf(10, &raw, remaining, 100, nullptr, nullptr);
	ASSERT_EQ(1, raw.prometheus_size());
	EXPECT_TRUE(std::isnan(raw.prometheus(0).samples(0).value()));
	EXPECT_EQ(0u, m_client->jobs().count(ids[0]));

	const auto legacy_ids = jobs_with({{1, 1}});
	now_ns() += c_second;
	m_client->next(now_ns());
	m_client->sendconfig({process(10, {7000})});
	tavrixproto::app_info app;
	m_client->pid_to_protobuf(10, &app, remaining, 100, nullptr, nullptr);
	ASSERT_GE(app.metrics_size(), 2);
	EXPECT_TRUE(std::isnan(app.metrics(0).value()));
	EXPECT_TRUE(std::isnan(app.metrics(1).value()));
	EXPECT_EQ(0u, m_client->jobs().count(legacy_ids[0]));
}

TEST_F(exports, bypassed_job_is_skipped_only_while_a_sink_is_set)
{
	make();
	m_client->set_allow_bypass(true);
	start_stream();
	m_client->sendconfig({process(10, {9100})});
	const int64_t id = only_job_id();
	std::vector<std::shared_ptr<tavrixproto::raw_prometheus_metrics>> sent;
	m_client->set_bypass_cb([&sent](std::shared_ptr<tavrixproto::raw_prometheus_metrics> m)
	                        { sent.push_back(m); });
	now_ns() += c_second;
	agent_promreap::ScrapeResult r = result_for(id, 2, 0);
	add_label(r.mutable_source_labels(), "velmor_bypass", "true");
	m_stream->queued.emplace_back(streaming_grpc::OK, r);
	m_client->next(now_ns());
	ASSERT_EQ(1u, sent.size());
	EXPECT_EQ(now_ns(), sent[0]->timestamp_ns());
	ASSERT_EQ(1, sent[0]->prometheus_size());
	EXPECT_EQ(5, sent[0]->prometheus(0).samples_size());

	tavrixproto::metrics sample;
	uint32_t remaining = 100;
	EXPECT_EQ(0u, m_client->pid_to_protobuf(10, &sample, remaining, 100, nullptr, nullptr));
	EXPECT_EQ(0, sample.prometheus_size());
	const auto all = m_client->create_bypass_protobuf(-1);
	ASSERT_TRUE(all);
	EXPECT_EQ(sent[0]->index() + 1, all->index());
	EXPECT_FALSE(m_client->create_bypass_protobuf(id + 100));

	m_client->set_bypass_cb(nullptr);
	EXPECT_EQ(2u, m_client->pid_to_protobuf(10, &sample, remaining, 100, nullptr, nullptr));
}

TEST_F(exports, omitted_source_keeps_common_labels)
{
	m_infra.m_cluster_name = "prod";
	m_infra.m_cluster_id = "cid";
	make();
	start_stream();
	m_client->sendconfig({process(10, {9100})});
	const int64_t id = only_job_id();
	agent_promreap::ScrapeResult r = result_for(id, 1, 0);
	add_label(r.mutable_source_labels(), "velmor_omit_source", "yes");
	add_label(r.mutable_source_labels(), "empty", "");
	deliver(r);
	tavrixproto::metrics sample;
	uint32_t remaining = 100;
	m_client->pid_to_protobuf(10, &sample, remaining, 100, nullptr, nullptr);
	ASSERT_EQ(1, sample.prometheus_size());
	EXPECT_EQ(0, sample.prometheus(0).source_metadata_size());
	ASSERT_EQ(2, sample.prometheus(0).common_labels_size());
	EXPECT_EQ("kube_cluster_name", sample.prometheus(0).common_labels(1).name());

	agent_promreap::ScrapeResult shown = result_for(id, 1, 0);
	add_label(shown.mutable_source_labels(), "empty", "");
	add_label(shown.mutable_source_labels(), "zone", "z1");
	deliver(shown);
	tavrixproto::metrics second;
	m_client->pid_to_protobuf(10, &second, remaining, 100, nullptr, nullptr);
	const auto &meta = second.prometheus(0).source_metadata();
	ASSERT_EQ(3, meta.size());
	EXPECT_EQ("pid", meta.Get(0).name());
	EXPECT_EQ("zone", meta.Get(1).name());
	EXPECT_EQ("cluster_id", meta.Get(2).name());
}

TEST_F(exports, ten_second_flush_writes_at_most_once_per_interval)
{
	setting_scope<bool> flush_10s("10s_flush_enable", "", true);
	jobs_with({{1, 0}});
	const uint64_t start = now_ns();
	struct step
	{
		uint64_t offset_ms;
		bool writes;
	} steps[] = {{0, true}, {9400, false}, {9600, true}};
	for(const step &s : steps)
	{
		m_client->next(start + s.offset_ms * 1000000ULL);
		tavrixproto::prometheus_info prom;
		uint32_t remaining = 100;
		m_client->pid_to_protobuf(10, &prom, remaining, 100, nullptr, nullptr);
		EXPECT_EQ(s.writes, prom.metrics_size() > 0) << s.offset_ms;
		EXPECT_EQ(s.writes, m_client->emit_counters()) << s.offset_ms;
	}
}

TEST_F(exports, ten_second_flush_of_no_interval_never_skips)
{
	setting_scope<bool> flush_10s("10s_flush_enable", "", true);
	jobs_with({{1, 0}}, [] { return 0; });
	for(int i = 0; i < 3; ++i)
	{
		m_client->next(now_ns() + i);
		tavrixproto::prometheus_info prom;
		uint32_t remaining = 100;
		m_client->pid_to_protobuf(10, &prom, remaining, 100, nullptr, nullptr);
		EXPECT_GT(prom.metrics_size(), 0) << i;
	}
}

TEST_F(exports, pid_zero_writes_discovery_jobs_by_priority)
{
	promreap_conf conf;
	conf.m_prom_service_discovery = true;
	make(conf);
	start_stream();
	prom_config_file_manager::instance()->set_job_priority("late", 50);
	prom_config_file_manager::instance()->set_job_priority("early", 10);
	for(const char *job : {"late", "early"})
	{
		agent_promreap::ScrapeResult r = result_for(0, 1, 0);
		r.set_url(std::string("http://") + job + ":1/metrics");
		r.set_timestamp(job[0]);
		r.mutable_meta_samples(0)->mutable_labels(1)->set_value(job);
		deliver(r);
	}
	tavrixproto::metrics sample;
	uint32_t remaining = 100;
	m_client->pid_to_protobuf(0, &sample, remaining, 100, nullptr, nullptr);
	ASSERT_EQ(2, sample.prometheus_size());
	EXPECT_EQ('e', sample.prometheus(0).timestamp());
	EXPECT_EQ('l', sample.prometheus(1).timestamp());
}

TEST_F(exports, types_outside_the_sample_schema_are_written_as_invalid)
{
	make();
	start_stream();
	m_client->sendconfig({process(10, {9100})});
	const int64_t id = only_job_id();
	agent_promreap::ScrapeResult r = result_for(id, 1, 0);
	r.mutable_samples(0)->set_raw_metric_type(
	    static_cast<agent_promreap::Sample_RawMetricType>(77));
	r.mutable_samples(0)->set_legacy_metric_type(
	    static_cast<agent_promreap::Sample_LegacyMetricType>(-5));
	deliver(r);
	tavrixproto::metrics raw;
	uint32_t remaining = 100;
	// Legacy type -5 is calculated; make it raw for the raw form.
	m_client->pid_to_protobuf(10, &raw, remaining, 100, nullptr, nullptr);
	tavrixproto::app_info app;
	remaining = 100;
	m_client->pid_to_protobuf(10, &app, remaining, 100, nullptr, nullptr);
	ASSERT_GE(app.metrics_size(), 1);
	EXPECT_EQ(tavrixproto::PROMETHEUS_TYPE_INVALID, app.metrics(0).prometheus_type());
	EXPECT_EQ(tavrixproto::APP_METRIC_TYPE_PROMETHEUS_RAW, app.metrics(0).type());
}

TEST_F(exports, metrics_callback_without_the_fast_protocol)
{
	make();
	const auto sample = m_client->metrics_request_callback();
	ASSERT_TRUE(sample);
	EXPECT_EQ(0u, sample->hostinfo().resource_counters().prometheus_sent());
	EXPECT_TRUE(m_log.contains("metrics callback not yet supported for per-process export"));
}

TEST_F(exports, metrics_callback_with_the_fast_protocol_exports_collected_pids)
{
	prom_helper::c_export_fastproto->set(true);
	setting_scope<bool> flush_10s("10s_flush_enable", "", true);
	jobs_with({{2, 0}});
	tavrixproto::metrics ignored;
	uint32_t remaining = 100;
	EXPECT_EQ(0u, m_client->pid_to_protobuf(10, &ignored, remaining, 100, nullptr, nullptr));
	EXPECT_FALSE(m_client->emit_counters());
	const auto sample = m_client->metrics_request_callback();
	ASSERT_EQ(1, sample->prometheus_size());
	EXPECT_EQ(2u, sample->hostinfo().resource_counters().prometheus_sent());
	EXPECT_EQ(2u, sample->hostinfo().resource_counters().prometheus_total());
	EXPECT_EQ(0, m_client->metrics_request_callback()->prometheus_size());
	prom_helper::c_export_fastproto->set(false);
}
