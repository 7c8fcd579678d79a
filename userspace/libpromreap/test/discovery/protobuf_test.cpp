// A staged record's export: all samples or none, meta samples always, and
// the per-target counters.
#include "discovery_fixture.h"
#include "tavrix.pb.h"

#include <cstring>
#include <limits>

using namespace discovery_test;

namespace
{
// NaN compares unequal to everything, itself included, so the tests compare its bit pattern.
// Copying the bytes avoids the undefined behaviour of a pointer cast.
uint64_t bits_of(double value)
{
	uint64_t bits;
	std::memcpy(&bits, &value, sizeof(bits));
	return bits;
}

// The meta samples follow the n ordinary ones on export, at positions n to n + 2. The 99 for the
// added series is a marker that the export has to overwrite.
std::shared_ptr<prom_protobuf> with_meta(int n, double scraped, double post_relabel)
{
	auto r = record("http://a", "job", n);
	auto meta = [&r](const std::string &name, double value) {
		r->meta_samples.push_back(
		    std::make_shared<agent_promreap::Sample>(sample(name, value, 0)));
	};
	meta("scrape_samples_scraped", scraped);
	meta("scrape_samples_post_metric_relabeling", post_relabel);
	meta("scrape_series_added", 99);
	return r;
}
} // namespace

TEST(prom_protobuf_export, all_or_nothing_under_the_remaining_limit)
{
	// Ten samples fit a limit of 10 exactly and use it up. With 9 none is sent, the limit stays at
	// 9 for the next target and the target counts as over the limit. The three meta samples are
	// written in both cases and do not use the limit.
	struct
	{
		uint32_t remaining;
		uint32_t remaining_after;
		int sent;
		int over;
	} cases[] = {{10, 0, 10, 0}, {9, 9, 0, 1}};
	for(const auto &c : cases)
	{
		SCOPED_TRACE(c.remaining);
		auto r = with_meta(10, 12, 11);
		tavrixproto::metrics out;
		uint32_t remaining = c.remaining;
		const target_stats stats = r->to_protobuf(&out, remaining);
		EXPECT_EQ(c.remaining_after, remaining);
		EXPECT_EQ(c.sent, stats.sent);
		EXPECT_EQ(c.over, stats.over_global_limit);
		ASSERT_EQ(1, out.prometheus_size());
		EXPECT_EQ(c.sent + 3, out.prometheus(0).samples_size());
		// The series added is what this export wrote.
		EXPECT_EQ(c.sent, out.prometheus(0).samples(c.sent + 2).value());
		// Of 12 scraped samples 11 were left after relabeling, so the job filter dropped 1. The
		// record holds 10 of those 11, so 1 was over the job limit. Neither depends on what was
		// sent.
		EXPECT_EQ(1, stats.job_filter_dropped);
		EXPECT_EQ(1, stats.over_job_limit);
	}
}

TEST(prom_protobuf_export, stale_record_writes_nan_and_real_meta_values)
{
	auto r = with_meta(2, 2, 2);
	// Marking the whole record replaces the ordinary values with the quiet NaN pattern, while the
	// meta samples keep their numbers.
	r->stale = true;
	tavrixproto::metrics out;
	uint32_t remaining = 100;
	r->to_protobuf(&out, remaining);
	const tavrixproto::prom_metrics &entry = out.prometheus(0);
	ASSERT_EQ(5, entry.samples_size());
	EXPECT_EQ(0x7FF8000000000000ULL, bits_of(entry.samples(0).value()));
	EXPECT_EQ(0x7FF8000000000000ULL, bits_of(entry.samples(1).value()));
	EXPECT_EQ("scrape_samples_scraped", entry.samples(2).metric_name());
	EXPECT_EQ(2, entry.samples(2).value());
}

TEST(prom_protobuf_export, a_stale_sample_goes_out_once)
{
	auto r = record("http://a", "job", 3);
	// A single stale sample is written one last time and then removed from the record, so the
	// first export changes its state: num_samples drops from 3 to 2 and the next export writes 2.
	r->samples[1]->set_stale(true);
	tavrixproto::metrics first;
	tavrixproto::metrics second;
	uint32_t remaining = 100;
	const target_stats stats = r->to_protobuf(&first, remaining);
	EXPECT_EQ(3, first.prometheus(0).samples_size());
	EXPECT_EQ(1, stats.stale_removed);
	EXPECT_EQ(2, r->num_samples);
	r->to_protobuf(&second, remaining);
	EXPECT_EQ(2, second.prometheus(0).samples_size());
}

TEST(prom_protobuf_export, labels_and_the_legacy_forms)
{
	auto r = record("http://a", "job", 1);
	// The label with an empty value is skipped, so one of the two is exported. The common label
	// depends on cluster_name and is missing until that is set below.
	r->source_labels = {{"team", "x"}, {"empty", ""}};
	r->timestamp = 77;
	tavrixproto::metrics out;
	uint32_t remaining = 10;
	r->to_protobuf(&out, remaining);
	ASSERT_EQ(1, out.prometheus(0).source_metadata_size());
	EXPECT_EQ(0, out.prometheus(0).common_labels_size());
	EXPECT_EQ(77, out.prometheus(0).timestamp());
	r->cluster_name = "prod";
	tavrixproto::raw_prometheus_metrics raw;
	r->to_protobuf(&raw, remaining);
	ASSERT_EQ(1, raw.prometheus(0).common_labels_size());
	EXPECT_EQ("kube_cluster_name", raw.prometheus(0).common_labels(0).name());

	tavrixproto::app_info app;
	r->to_protobuf(&app, remaining);
	ASSERT_EQ(1, app.metrics_size());
	EXPECT_EQ(tavrixproto::APP_METRIC_TYPE_PROMETHEUS_RAW, app.metrics(0).type());
	// The type comes from RAW_COUNTER, which sample() sets on the samples it builds.
	EXPECT_EQ(tavrixproto::PROMETHEUS_TYPE_COUNTER, app.metrics(0).prometheus_type());
	tavrixproto::prometheus_info info;
	r->to_protobuf(&info, remaining);
	EXPECT_EQ(1, info.metrics_size());
}

TEST(prom_protobuf_export, null_message_and_no_scraped_count)
{
	auto r = record("http://a", "job", 4);
	uint32_t remaining = 10;
	const target_stats none =
	    r->to_protobuf(static_cast<tavrixproto::metrics *>(nullptr), remaining);
	EXPECT_EQ(0, none.sent);
	EXPECT_EQ(10u, remaining);
	tavrixproto::prometheus_info info;
	const target_stats stats = r->to_protobuf(&info, remaining);
	// Without the meta sample the scraped count is 0, and the dropped count stays at 0 instead of
	// becoming 0 - 4.
	EXPECT_EQ(0, stats.scraped);
	EXPECT_EQ(0, stats.global_filter_dropped);
	EXPECT_EQ(4, stats.sent);
}

TEST(prom_protobuf_export, counters_saturate)
{
	constexpr int32_t max = std::numeric_limits<int32_t>::max();
	constexpr int32_t min = std::numeric_limits<int32_t>::min();
	auto r = with_meta(1, 1, max);
	// An extreme count makes the differences leave the 32-bit range: max - min is clamped to max
	// instead of wrapping to a negative number. 1 - max still fits and stays exact.
	r->num_samples = min;
	tavrixproto::metrics out;
	uint32_t remaining = 10;
	const target_stats stats = r->to_protobuf(&out, remaining);
	EXPECT_EQ(1 - max, stats.job_filter_dropped);
	EXPECT_EQ(max, stats.over_job_limit);
	EXPECT_EQ(min, stats.global_filter_dropped);

	target_stats filtered;
	filtered.job_filter_dropped = max;
	filtered.global_filter_dropped = max;
	// The sum of two maxima is held at max, and so is the difference max - min below.
	EXPECT_EQ(max, filtered.get_total_filtered_metrics());
	target_stats unsent;
	unsent.scraped = max;
	unsent.sent = min;
	EXPECT_EQ(max, unsent.get_total_unsent_metrics());
	EXPECT_EQ(0, target_stats().get_total_unsent_metrics());
}
