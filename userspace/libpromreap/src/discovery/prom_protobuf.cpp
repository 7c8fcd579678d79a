/*
 * Writes one target's cached samples into an outgoing message and reports how many were sent or
 * dropped at each stage. The to_protobuf() overloads share to_proto_imp(): app_info and
 * prometheus_info take the samples directly, while metrics and raw_prometheus_metrics first get a
 * prom_metrics entry for the target. Writing also changes the record, since ended series are
 * erased as they go out, so a second call need not repeat the first.
 */
#include "discovery/prom_protobuf.h"

#include "limits/metric_limits.h"
#include "logging/log_sink.h"
#include "prom_sample_writer.h"
#include "tavrix.pb.h"

#include <limits>

namespace
{
log_sink s_log(__FILE__, "promreap");

const std::string c_scraped = "scrape_samples_scraped";
const std::string c_post_relabel = "scrape_samples_post_metric_relabeling";
const std::string c_series_added = "scrape_series_added";

// value is passed apart from the sample so that a stale target can write NaN without touching the
// cached value.
template <typename E>
void write_tagged(const agent_promreap::Sample &sample, double value, int raw_type, E *entry)
{
	entry->set_name(sample.metric_name());
	entry->set_value(value);
	entry->set_type(tavrixproto::APP_METRIC_TYPE_PROMETHEUS_RAW);
	entry->set_prometheus_type(prom_sample_writer::prometheus_type_of(raw_type));
	for(const agent_promreap::Label &label : sample.labels())
	{
		tavrixproto::app_tag *tag = entry->add_tags();
		tag->set_key(label.name());
		tag->set_value(label.value());
	}
}

void write_entry(const agent_promreap::Sample &sample, double value, int raw_type,
                 tavrixproto::app_info *out)
{
	write_tagged(sample, value, raw_type, out->add_metrics());
}

void write_entry(const agent_promreap::Sample &sample, double value, int raw_type,
                 tavrixproto::prometheus_info *out)
{
	write_tagged(sample, value, raw_type, out->add_metrics());
}

void write_entry(const agent_promreap::Sample &sample, double value, int raw_type,
                 tavrixproto::prom_metrics *out)
{
	prom_sample_writer::write_raw(sample, value, raw_type, out);
}

// These flat messages get no source or cluster labels; the empty overloads let to_proto_imp()
// serve all three types.
void write_labels(const prom_protobuf &, tavrixproto::app_info *) {}
void write_labels(const prom_protobuf &, tavrixproto::prometheus_info *) {}

void write_labels(const prom_protobuf &record, tavrixproto::prom_metrics *out)
{
	for(const auto &label : record.source_labels)
	{
		if(label.first.empty() || label.second.empty())
		{
			continue;
		}
		tavrixproto::prom_label *meta = out->add_source_metadata();
		meta->set_name(label.first);
		meta->set_value(label.second);
	}
	if(!record.cluster_name.empty())
	{
		tavrixproto::prom_label *common = out->add_common_labels();
		common->set_name("kube_cluster_name");
		common->set_value(record.cluster_name);
	}
}

uint32_t to_u32(size_t n)
{
	return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
	                                                : static_cast<uint32_t>(n);
}
} // namespace

template <typename M> target_stats prom_protobuf::to_proto_imp(M *out, uint32_t &remaining)
{
	target_stats stats;
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "have metrics for job with url %s jobname %s", url.c_str(), job_name.c_str());
	if(out == nullptr)
	{
		return stats;
	}
	const uint32_t cached = to_u32(samples.size());
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Sample cache size %d", cached);
	// All or nothing: the samples are written only if all of them fit. With 120 cached and 100
	// remaining, overshoot is 20, no cached sample goes out and remaining stays 100 for the next
	// target.
	const uint32_t overshoot = remaining < cached ? cached - remaining : 0;
	uint32_t exported = 0;
	int32_t stale_removed = 0;
	if(overshoot > 0)
	{
		if(user_configured_limits::log_flags<metric_limits>::m_log.load())
		{
			for(const auto &entry : samples)
			{
				s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
				          "[promreap] metric over limit: %s",
				          entry.second->metric_name().c_str());
			}
		}
	}
	else
	{
		for(auto it = samples.begin(); it != samples.end();)
		{
			const agent_promreap::Sample &sample = *it->second;
			write_entry(sample,
			            stale ? std::numeric_limits<double>::quiet_NaN()
			                  : sample.value(),
			            sample.raw_metric_type(), out);
			exported++;
			if(sample.stale())
			{
				// A series the companion saw end goes out once.
				it = samples.erase(it);
				// Keep num_samples in step with the map; emit_entry() adds stale_removed back to
				// its total.
				num_samples = target_counts::difference(num_samples, 1);
				stale_removed++;
				continue;
			}
			++it;
		}
		remaining -= exported;
	}
	int32_t scraped = 0;
	int32_t post_relabel = 0;
	// Meta samples are written even when the others did not fit, and they do not lower remaining.
	for(const sample_ptr &meta : meta_samples)
	{
		const std::string &name = meta->metric_name();
		if(name == c_scraped)
		{
			scraped = target_counts::from_double(meta->value());
		}
		else if(name == c_post_relabel)
		{
			post_relabel = target_counts::from_double(meta->value());
		}
		else if(name == c_series_added)
		{
			// Replaced by the number of samples written just now, before write_entry() reads the
			// value below.
			meta->set_value(exported);
		}
		write_entry(*meta, meta->value(), prom_sample_writer::meta_raw_type(*meta), out);
	}
	write_labels(*this, out);
	// Each figure is the loss between two stages. For 100 scraped, 90 after relabeling,
	// num_samples 80, 70 cached and 50 remaining: 10 dropped by the job filter, 10 over the job
	// limit, 10 by the global filter and 20 over the global limit. Without a scraped count there
	// is nothing to subtract from, so these fields keep their defaults.
	if(scraped != 0)
	{
		stats.scraped = scraped;
		stats.job_filter_dropped = target_counts::difference(scraped, post_relabel);
		stats.over_job_limit = target_counts::difference(post_relabel, num_samples);
		stats.global_filter_dropped = target_counts::difference(num_samples, cached);
		stats.over_global_limit = target_counts::difference(overshoot, 0);
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "scraped %d, post_relabel %d, total_samples %d, samples_after_filter %d",
		          scraped, post_relabel, num_samples, cached);
	}
	// Outside the test above, so dropped meta samples are reported even without a scraped count.
	stats.over_global_limit = target_counts::sum(stats.over_global_limit, meta_samples_dropped);
	stats.stale_removed = stale_removed;
	stats.sent = target_counts::difference(exported, 0);
	stats.timeseries_count = timeseries_count;
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "total_stale_samples %d, samples_sent %d",
	          stats.stale_removed, stats.sent);
	return stats;
}

template target_stats prom_protobuf::to_proto_imp(tavrixproto::app_info *, uint32_t &);
template target_stats prom_protobuf::to_proto_imp(tavrixproto::prometheus_info *, uint32_t &);
template target_stats prom_protobuf::to_proto_imp(tavrixproto::prom_metrics *, uint32_t &);

target_stats prom_protobuf::to_protobuf(tavrixproto::app_info *message, uint32_t &remaining)
{
	return to_proto_imp(message, remaining);
}

target_stats prom_protobuf::to_protobuf(tavrixproto::prometheus_info *message, uint32_t &remaining)
{
	return to_proto_imp(message, remaining);
}

namespace
{
// The entry is added before it is known whether the samples fit, so a target over the limit still
// sends its timestamp, meta samples and labels. The null check comes first because
// add_prometheus() needs a real message.
template <typename M>
target_stats to_prometheus_entry(prom_protobuf &record, M *message, uint32_t &remaining)
{
	if(message == nullptr)
	{
		return target_stats();
	}
	tavrixproto::prom_metrics *entry = message->add_prometheus();
	entry->set_timestamp(record.timestamp);
	return record.to_proto_imp(entry, remaining);
}
} // namespace

target_stats prom_protobuf::to_protobuf(tavrixproto::metrics *message, uint32_t &remaining)
{
	return to_prometheus_entry(*this, message, remaining);
}

target_stats prom_protobuf::to_protobuf(tavrixproto::raw_prometheus_metrics *message,
                                        uint32_t &remaining)
{
	return to_prometheus_entry(*this, message, remaining);
}
