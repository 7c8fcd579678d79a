// The exports of the stored scrape results into the metrics sample, the
// standalone bypass message and the fast-protocol callback. A job goes out
// whole or not at all under the Prometheus limit; its meta samples always,
// up to a handful.
#include "agent-prom.pb.h"
#include "limits/metric_limits.h"
#include "prom_helper.h"
#include "prom_infra_iface.h"
#include "prom_sample_writer.h"
#include "promreap.h"
#include "promreap_log.h"
#include "tavrix.pb.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>

using prom_sample_writer::meta_raw_type;
using prom_sample_writer::prometheus_limit;
using prom_sample_writer::prometheus_type_of;
using prom_sample_writer::write_raw;

namespace
{
const log_sink &s_log = g_promreap_log;

// The standalone messages' numbers, process-wide.
std::atomic<uint64_t> s_bypass_index{1};

// Fills the limit arguments of result_to_protobuf for bypass messages. Those calls pass
// enforce_limit as false, so no sample is held back by it.
constexpr uint32_t c_bypass_limit = 10000000;

// Samples of a stale job go out as NaN instead of repeating their last scraped value as if it were
// current.
double value_of(const agent_promreap::Sample &sample, bool stale)
{
	return stale ? std::numeric_limits<double>::quiet_NaN() : sample.value();
}

tavrixproto::app_metric_type app_type_of(int legacy)
{
	// The two enums are matched by number. Numbers the protocol enum does not declare, and the
	// invalid type, become PROMETHEUS_RAW, so the cast below is reached only with a declared
	// value.
	if(legacy == agent_promreap::Sample::MT_INVALID ||
	   !tavrixproto::app_metric_type_IsValid(legacy))
	{
		return tavrixproto::APP_METRIC_TYPE_PROMETHEUS_RAW;
	}
	return static_cast<tavrixproto::app_metric_type>(legacy);
}

// A template because app_metric and prom_metric are separate messages with the same setters. The
// sample's own labels come first, then the job's tags; keys are not merged, so one present in both
// appears twice.
template <typename M>
void write_legacy(const agent_promreap::Sample &sample, double value, int raw_type,
                  const std::map<std::string, std::string> &tags, M *out)
{
	out->set_name(sample.metric_name());
	out->set_value(value);
	out->set_type(app_type_of(sample.legacy_metric_type()));
	out->set_prometheus_type(prometheus_type_of(raw_type));
	for(const agent_promreap::BucketMetric &bucket : sample.buckets())
	{
		tavrixproto::app_metric_bucket *b = out->add_buckets();
		b->set_label(bucket.label());
		b->set_count(bucket.count());
	}
	for(const agent_promreap::Label &label : sample.labels())
	{
		tavrixproto::app_tag *tag = out->add_tags();
		tag->set_key(label.name());
		tag->set_value(label.value());
	}
	for(const auto &entry : tags)
	{
		tavrixproto::app_tag *tag = out->add_tags();
		tag->set_key(entry.first);
		tag->set_value(entry.second);
	}
}

// Writes the first meta samples of a job, as many as are written outside the
// limit; returns how many more the result holds, which are dropped.
template <typename W>
uint32_t write_meta_samples(const agent_promreap::ScrapeResult &result, W write)
{
	// Samples past the cap are only counted. With two more than the cap the function returns 2,
	// which the callers add to the dropped count in the statistics.
	const int kept =
	    std::min(result.meta_samples_size(), prom_sample_writer::c_max_meta_samples);
	for(int i = 0; i < kept; ++i)
	{
		write(result.meta_samples(i));
	}
	return static_cast<uint32_t>(result.meta_samples_size() - kept);
}

void log_over_limit(const agent_promreap::ScrapeResult &result, uint32_t limit)
{
	// An over-limit job logs a line for each of its samples, so this happens only while limit
	// logging is switched on.
	if(!user_configured_limits::log_flags<metric_limits>::m_log.load())
	{
		return;
	}
	for(const agent_promreap::Sample &sample : result.samples())
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "[promreap] metric over limit (total, %u max): %s", limit,
		          sample.metric_name().c_str());
	}
}
} // namespace

std::shared_ptr<agent_promreap::ScrapeResult> promreap::exportable_result(int64_t job_id,
                                                                          prom_job_config &job)
{
	std::shared_ptr<agent_promreap::ScrapeResult> result = get_job_result_ptr(job_id, &job);
	// Without a bypass callback nothing was delivered on the side, so a bypassing job is then
	// exported through the sample like any other and counts against the limit.
	if(result && job.bypass_limits && m_bypass_cb)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Metrics for bypass job %ld were already sent previously, skipping",
		          job_id);
		return nullptr;
	}
	return result;
}

// Passes two gates that may postpone the export, then copies the process's job ids and writes the
// jobs one after another. A call from metrics_request_callback skips both gates: it is the
// postponed export itself, and the first gate would only put the pid back into the pending set.
template <typename T>
uint32_t promreap::pid_to_protobuf(int pid, T *proto, uint32_t &remaining, uint32_t limit,
                                   uint32_t *filtered, uint32_t *total, bool from_callback)
{
	if(!from_callback)
	{
		// In callback mode nothing is written now. The pid waits in the set until
		// metrics_request_callback collects it, and repeated requests before then collapse into
		// one entry.
		if(prom_helper::can_use_metrics_request_callback())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "adding pid %d to export set", pid);
			std::lock_guard<std::mutex> lock(m_export_pids_mutex);
			m_export_pids.insert(pid);
			m_emit_counters = false;
			return 0;
		}
		if(prom_helper::flush_10s_enabled())
		{
			const int64_t interval = m_flush_interval ? m_flush_interval() : 10;
			const uint64_t now = m_next_ts.load();
			// Signed: an interval of 0 or less must not wrap into a window
			// that skips every flush.
			const int64_t window_end =
			    static_cast<int64_t>(m_last_proto_ts) +
			    interval * static_cast<int64_t>(prom_helper::get_one_second_in_ns()) -
			    static_cast<int64_t>(prom_helper::get_one_second_in_ns() / 2);
			// Skips flushes until half a second before the interval is over, which tolerates a
			// slightly early flush. With an interval of 10 and the last export at 100 s the window
			// ends at 109.5 s: 105 s is skipped, 110 s exports. The first comparison lets further
			// pids of the same flush through, because by then the last export time equals now.
			if(m_last_proto_ts < now && static_cast<int64_t>(now) < window_end)
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "skipping protobuf");
				m_emit_counters = false;
				return 0;
			}
			m_emit_counters = true;
			m_last_proto_ts = now;
		}
	}
	// The ids are copied so that m_mutex is free again while exporting. The export looks each job
	// up anew, and a stale job is deleted on the way, which would change a list still being
	// walked.
	std::vector<int64_t> ids;
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if(pid != 0)
		{
			const auto listed = m_pids.find(pid);
			if(listed == m_pids.end())
			{
				return 0;
			}
			ids.assign(listed->second.begin(), listed->second.end());
		}
		else
		{
			// The map is ordered by key, so jobs with lower priority numbers are exported first
			// and get the first claim on the remaining limit.
			for(const auto &priority : m_prio_jobs)
			{
				ids.insert(ids.end(), priority.second.begin(),
				           priority.second.end());
			}
		}
	}
	uint32_t written = 0;
	for(int64_t id : ids)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "pid %d: have job %ld", pid, id);
		written += job_to_protobuf(id, proto, remaining, limit, filtered, total);
	}
	return written;
}

template <>
uint32_t promreap::job_to_protobuf(int64_t job_id, tavrixproto::metrics *proto, uint32_t &remaining,
                                   uint32_t limit, uint32_t *filtered, uint32_t *total)
{
	prom_job_config job;
	const std::shared_ptr<agent_promreap::ScrapeResult> result = exportable_result(job_id, job);
	// Tested before add_prometheus, so a job with nothing to export leaves no empty block in the
	// message.
	if(!result)
	{
		return 0;
	}
	return result_to_protobuf(job_id, result, &job, proto->add_prometheus(), true, remaining,
	                          limit, filtered, total);
}

template <>
uint32_t promreap::job_to_protobuf(int64_t job_id, tavrixproto::app_info *proto,
                                   uint32_t &remaining, uint32_t limit, uint32_t *filtered,
                                   uint32_t *total)
{
	return legacy_job_to_protobuf<tavrixproto::app_info, tavrixproto::app_metric>(
	    job_id, proto, remaining, limit, filtered, total);
}

template <>
uint32_t promreap::job_to_protobuf(int64_t job_id, tavrixproto::prometheus_info *proto,
                                   uint32_t &remaining, uint32_t limit, uint32_t *filtered,
                                   uint32_t *total)
{
	return legacy_job_to_protobuf<tavrixproto::prometheus_info, tavrixproto::prom_metric>(
	    job_id, proto, remaining, limit, filtered, total);
}

// Fills one block with a job's labels, raw samples and meta samples. It serves both the sample
// export, which enforces the limit, and the bypass message, which does not and passes null for the
// two counters.
uint32_t promreap::result_to_protobuf(int64_t job_id,
                                      const std::shared_ptr<agent_promreap::ScrapeResult> &result,
                                      const prom_job_config *job, tavrixproto::prom_metrics *proto,
                                      bool enforce_limit, uint32_t &remaining, uint32_t limit,
                                      uint32_t *filtered, uint32_t *total)
{
	if(!result || proto == nullptr || job == nullptr)
	{
		return 0;
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "have metrics for job %ld", job_id);
	proto->set_timestamp(result->timestamp());
	// Tags are written once as labels common to the block, whereas the legacy form repeats them on
	// each metric.
	for(const auto &tag : job->add_tags)
	{
		tavrixproto::prom_label *label = proto->add_common_labels();
		label->set_name(tag.first);
		label->set_value(tag.second);
	}
	if(!job->omit_source)
	{
		auto add_source = [proto](const std::string &name, const std::string &value)
		{
			tavrixproto::prom_label *label = proto->add_source_metadata();
			label->set_name(name);
			label->set_value(value);
		};
		// Jobs from service discovery have pid 0, which names no process and is therefore left out
		// of the source labels.
		if(job->pid != 0)
		{
			add_source("pid", std::to_string(job->pid));
		}
		if(!job->container_id.empty())
		{
			add_source("container_id", job->container_id);
		}
		for(const agent_promreap::Label &label : result->source_labels())
		{
			if(!label.name().empty() && !label.value().empty())
			{
				add_source(label.name(), label.value());
			}
		}
		if(m_infra_state)
		{
			const std::string cluster_id = m_infra_state->get_k8s_cluster_id();
			if(!cluster_id.empty())
			{
				add_source("cluster_id", cluster_id);
			}
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "job %ld: Copied %d source labels: %d", job_id,
		          result->source_labels_size(), proto->source_metadata_size());
	}
	// The cluster name is a common label and sits outside the omit_source check, so a job that
	// hides its source still carries it. An empty name adds no label.
	if(m_infra_state)
	{
		const std::string cluster_name = m_infra_state->get_k8s_cluster_name();
		if(!cluster_name.empty())
		{
			tavrixproto::prom_label *label = proto->add_common_labels();
			label->set_name("kube_cluster_name");
			label->set_value(cluster_name);
		}
	}

	const uint32_t n = static_cast<uint32_t>(result->samples_size());
	// The comparison comes before the subtraction because both are unsigned and would wrap. With
	// 120 samples and 100 remaining, over is 20 and the whole job is held back; remaining stays at
	// 100, so a smaller job after it can still fit.
	const uint32_t over = enforce_limit && n > remaining ? n - remaining : 0;
	uint32_t raw_sent = 0;
	uint32_t calc_count = 0;
	if(over > 0)
	{
		if(enforce_limit)
		{
			log_over_limit(*result, limit);
		}
	}
	else
	{
		for(const agent_promreap::Sample &sample : result->samples())
		{
			// This form carries raw samples only. Calculated ones are counted for the statistics
			// but neither written nor taken off the remaining limit.
			if(!prom_helper::metric_type_is_raw(sample.legacy_metric_type()))
			{
				calc_count++;
				continue;
			}
			write_raw(sample, value_of(sample, job->stale), sample.raw_metric_type(),
			          proto);
			raw_sent++;
			if(enforce_limit)
			{
				remaining--;
			}
		}
	}
	const uint32_t meta_dropped =
	    write_meta_samples(*result,
	                       [&](const agent_promreap::Sample &meta)
	                       {
		                       // scrape_series_added is replaced by the number of raw samples
		                       // really written, so it agrees with the block: 0 when the job was
		                       // held back over the limit, and a real number even for a stale job.
		                       // Meta samples do not reduce remaining.
		                       const double value =
		                           meta.metric_name() == "scrape_series_added"
		                               ? static_cast<double>(raw_sent)
		                               : value_of(meta, job->stale);
		                       write_raw(meta, value, meta_raw_type(meta), proto);
	                       });
	// filtered grows by the samples in the stored result even if the limit held them back, while
	// total takes the count kept in the job's record.
	if(filtered != nullptr)
	{
		*filtered += n;
	}
	if(total != nullptr)
	{
		*total += static_cast<uint32_t>(job->num_samples);
	}
	m_stats.add_stats(job->url, static_cast<int>(over + meta_dropped),
	                  static_cast<int>(raw_sent), static_cast<int>(calc_count));
	// A stale job gets this one last export, with NaN values, and is then removed. Deleting here
	// is possible because the callers hold their own reference to the result and a copy of the
	// record.
	if(job->stale)
	{
		delete_job(job_id);
	}
	return raw_sent + calc_count;
}

// Differs from result_to_protobuf in that the limit always applies, each metric carries the job's
// tags itself, and calculated samples are written too. There are no source labels in this form.
template <typename T, typename M>
uint32_t promreap::legacy_job_to_protobuf(int64_t job_id, T *proto, uint32_t &remaining,
                                          uint32_t limit, uint32_t *filtered, uint32_t *total)
{
	prom_job_config job;
	const std::shared_ptr<agent_promreap::ScrapeResult> result = exportable_result(job_id, job);
	if(!result || proto == nullptr)
	{
		return 0;
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "have metrics for job %ld", job_id);
	const uint32_t n = static_cast<uint32_t>(result->samples_size());
	// The job goes out whole or not at all. Starting with 100 remaining, jobs of 80, 50 and 20
	// samples end with the first and third written: 50 does not fit into the 20 left, but 20 does.
	const uint32_t over = n > remaining ? n - remaining : 0;
	uint32_t raw_sent = 0;
	uint32_t calc_sent = 0;
	if(over > 0)
	{
		log_over_limit(*result, limit);
	}
	else
	{
		for(const agent_promreap::Sample &sample : result->samples())
		{
			// Both kinds of sample use up the limit here; telling raw from calculated only matters
			// for the statistics and for scrape_series_added.
			write_legacy(sample, value_of(sample, job.stale), sample.raw_metric_type(),
			             job.add_tags, proto->add_metrics());
			(prom_helper::metric_type_is_raw(sample.legacy_metric_type())
			     ? raw_sent
			     : calc_sent)++;
			remaining--;
		}
	}
	const uint32_t meta_dropped = write_meta_samples(
	    *result,
	    [&](const agent_promreap::Sample &meta)
	    {
		    const bool added = meta.metric_name() == "scrape_series_added";
		    write_legacy(meta,
		                 added ? static_cast<double>(raw_sent) : value_of(meta, job.stale),
		                 meta_raw_type(meta), job.add_tags, proto->add_metrics());
	    });
	if(filtered != nullptr)
	{
		*filtered += n;
	}
	if(total != nullptr)
	{
		*total += static_cast<uint32_t>(job.num_samples);
	}
	m_stats.add_stats(job.url, static_cast<int>(over + meta_dropped),
	                  static_cast<int>(raw_sent), static_cast<int>(calc_sent));
	if(job.stale)
	{
		delete_job(job_id);
	}
	return raw_sent + calc_sent;
}

std::shared_ptr<tavrixproto::raw_prometheus_metrics>
promreap::create_bypass_protobuf(int64_t job_id)
{
	std::vector<int64_t> ids;
	{
		// The ids are gathered first and the lock released before any result is converted, since
		// conversion deletes stale jobs and would invalidate an iterator into m_jobs.
		std::lock_guard<std::mutex> lock(m_mutex);
		if(job_id < 0)
		{
			for(const auto &job : m_jobs)
			{
				if(job.second.bypass_limits)
				{
					ids.push_back(job.first);
				}
			}
		}
		else if(m_jobs.count(job_id) == 0)
		{
			s_log.log(
			    Poco::Message::PRIO_WARNING, __LINE__,
			    "Tried to create raw prometheus protobuf for non-existing job %ld",
			    job_id);
			return nullptr;
		}
		else
		{
			ids.push_back(job_id);
		}
	}
	if(ids.empty())
	{
		return nullptr;
	}
	auto message = std::make_shared<tavrixproto::raw_prometheus_metrics>();
	message->set_timestamp_ns(m_next_ts.load());
	// The number is drawn only once there is a job to report, so calls that return null use none
	// up. fetch_add yields the old value, so the first message gets 1.
	message->set_index(s_bypass_index.fetch_add(1));
	for(int64_t id : ids)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Creating bypass message for job %ld", id);
		prom_job_config job;
		const std::shared_ptr<agent_promreap::ScrapeResult> result =
		    get_job_result_ptr(id, &job);
		// A job can exist without a stored result, or vanish after its id was collected. It is
		// skipped, so the message may come back with no blocks at all; null is returned only when
		// no job matched.
		if(!result)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Couldn't find scrape results for job %ld", id);
			continue;
		}
		uint32_t remaining = c_bypass_limit;
		result_to_protobuf(id, result, &job, message->add_prometheus(), false, remaining,
		                   c_bypass_limit, nullptr, nullptr);
	}
	return message;
}

// Carries out the exports that pid_to_protobuf postponed. It builds a fresh message, drains the
// pending pids, writes their jobs under one shared limit and records the counts in the host's
// resource counters.
std::shared_ptr<tavrixproto::metrics> promreap::metrics_request_callback()
{
	auto message = std::make_shared<tavrixproto::metrics>();
	const uint32_t limit = prometheus_limit();
	uint32_t remaining = limit;
	tavrixproto::resource_categories *counters =
	    message->mutable_hostinfo()->mutable_resource_counters();
	// Without the fast-protocol export the reply holds just zero counters, and the pending pids
	// stay in the set untouched.
	if(!prom_helper::c_export_fastproto->get_value())
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "metrics callback not yet supported for per-process export");
		counters->set_prometheus_sent(0);
		counters->set_prometheus_total(0);
		return message;
	}
	std::set<int32_t> pids;
	{
		std::lock_guard<std::mutex> export_lock(m_export_pids_mutex);
		// The swap empties the pending set in one step, so a pid requested from now on waits for
		// the next callback. Both locks end with this block, because pid_to_protobuf takes m_mutex
		// itself.
		pids.swap(m_export_pids);
		std::lock_guard<std::mutex> lock(m_mutex);
		for(const auto &job : m_jobs)
		{
			// A stale job's process may no longer be requested by anyone, so its pid is added
			// here; otherwise the final NaN export and the deletion that follows it could be
			// missed. With pids 12 and 40 pending and a stale job on 57, all three are exported,
			// each once.
			if(job.second.stale)
			{
				s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
				          "Found stale job %ld for pid %d", job.first,
				          job.second.pid);
				pids.insert(job.second.pid);
			}
		}
	}
	uint32_t sent = 0;
	uint32_t filtered = 0;
	uint32_t total = 0;
	// All pids draw on the same remaining count, in ascending order, so pid 0 with the discovery
	// jobs comes first when present and higher pids get what is left.
	for(int32_t pid : pids)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "callback: exporting pid %d", pid);
		sent +=
		    pid_to_protobuf(pid, message.get(), remaining, limit, &filtered, &total, true);
	}
	counters->set_prometheus_sent(sent);
	counters->set_prometheus_total(total);
	if(remaining > 0)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Sent %u Prometheus metrics of %u filtered, %u total", sent, filtered,
		          total);
	}
	else
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "Prometheus metrics limit (%u) reached, %u sent of %u filtered, %u total",
		          limit, sent, filtered, total);
	}
	return message;
}

// The template's body is visible only in this source file, so other files can link only against
// the types instantiated here. A new message type needs a line here as well as its own
// job_to_protobuf specialization, declared in the header.
template uint32_t promreap::pid_to_protobuf(int, tavrixproto::metrics *, uint32_t &, uint32_t,
                                            uint32_t *, uint32_t *, bool);
template uint32_t promreap::pid_to_protobuf(int, tavrixproto::app_info *, uint32_t &, uint32_t,
                                            uint32_t *, uint32_t *, bool);
template uint32_t promreap::pid_to_protobuf(int, tavrixproto::prometheus_info *, uint32_t &,
                                            uint32_t, uint32_t *, uint32_t *, bool);
