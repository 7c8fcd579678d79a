// The intake of one streamed scrape result: its job, the metric filter,
// the statistics, container, pod and host identity, and the store.
#include "agent-prom.pb.h"
#include "limits/metric_limits.h"
#include "prom_helper.h"
#include "prom_infra_iface.h"
#include "promreap.h"
#include "promreap_log.h"
#include "uri/uri.h"

#include <cmath>
#include <limits>

namespace
{
const log_sink &s_log = g_promreap_log;

// A meta sample's value as a count: NaN, infinite and out-of-range values
// are no count at all.
int32_t count_of(double value)
{
	// Both bounds are checked before the cast, because converting an out-of-range double to an
	// integer is undefined. 2147483647 still passes, and a fraction such as 12.7 becomes 12. The
	// -1 is what handle_result tests for as "not available".
	if(!std::isfinite(value) || value < 0 ||
	   value > static_cast<double>(std::numeric_limits<int32_t>::max()))
	{
		return -1;
	}
	return static_cast<int32_t>(value);
}

std::string instance_of(const agent_promreap::ScrapeResult &result)
{
	// The meta sample is asked first and the first ordinary sample only if that gave nothing. The
	// label is taken from a single sample, so the result is empty when neither carries it.
	std::string instance;
	if(result.meta_samples_size() > 0)
	{
		instance = prom_helper::get_label_value(result.meta_samples(0), "instance");
	}
	if(instance.empty() && result.samples_size() > 0)
	{
		instance = prom_helper::get_label_value(result.samples(0), "instance");
	}
	return instance;
}

// The host part of an instance: "[::1]:9100" gives "::1", "h:9100" gives "h".
std::string host_of(const std::string &instance)
{
	if(!instance.empty() && instance.front() == '[')
	{
		// For "[::1]:9100" the bracket closes at index 4, so three characters from index 1 are
		// taken. Without a closing bracket the host is empty, which the caller treats as not
		// local.
		const size_t close = instance.find(']');
		return close == std::string::npos ? "" : instance.substr(1, close - 1);
	}
	// Without a colon, find gives npos and the whole string is the host.
	return instance.substr(0, instance.find(':'));
}
} // namespace

// Works in order: find the job, read the source labels, build the stored copy, count, add identity
// labels, then publish under m_mutex. The lock is not held during the filtering and lookups in
// between, so the job is looked up a second time before anything is stored.
void promreap::handle_result(agent_promreap::ScrapeResult &result)
{
	int64_t job_id = 0;
	std::string url;
	if(m_conf.m_prom_service_discovery)
	{
		if(result.url().empty())
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Missing url from promreap v2 result, dropping scrape results");
			return;
		}
		url = result.url();
		std::string job_name;
		if(result.meta_samples_size() > 0)
		{
			job_name = prom_helper::get_label_value(result.meta_samples(0), "job");
		}
		if(job_name.empty() && result.samples_size() > 0)
		{
			job_name = prom_helper::get_label_value(result.samples(0), "job");
		}
		// With service discovery the result names no known job; the id comes from the url and the
		// job label, which may be empty here.
		job_id = job_url_to_job_id(url, job_name);
	}
	else
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		job_id = result.job_id();
		const auto job = m_jobs.find(job_id);
		if(job == m_jobs.end())
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "received results for unknown job %ld", job_id);
			return;
		}
		if(!result.url().empty())
		{
			url = result.url();
			// A differing url is only logged. The scraped url, not the requested one, then keys
			// the statistics.
			if(url != job->second.url)
			{
				s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
				          "job %ld: scraped url %s doesn't match requested url %s",
				          job_id, uri::hide_credentials(url).c_str(),
				          uri::hide_credentials(job->second.url).c_str());
			}
		}
		else
		{
			url = job->second.url;
		}
	}

	std::string container_id;
	std::string pod_id;
	std::string container_name;
	bool bypass = false;
	bool omit = false;
	for(const agent_promreap::Label &label : result.source_labels())
	{
		if(label.name() == "container_id")
		{
			container_id = label.value();
		}
		else if(label.name() == "pod_id")
		{
			pod_id = label.value();
		}
		else if(label.name() == "container_name")
		{
			container_name = label.value();
		}
		else if(label.name() == "velmor_bypass")
		{
			// allow_bypass is asked only when the label is exactly "true"; any other value leaves
			// the metric limits in force.
			if(label.value() == "true" && allow_bypass())
			{
				bypass = true;
			}
		}
		else if(label.name() == "velmor_omit_source" && !label.value().empty())
		{
			omit = true;
		}
	}

	auto stored = std::make_shared<agent_promreap::ScrapeResult>();
	int raw_total = 0;
	int raw_kept = 0;
	int calc_total = 0;
	int calc_kept = 0;
	if(m_metric_limits && !bypass)
	{
		// The filtered copy starts empty, so the id, timestamp and url have to be carried over by
		// hand, and the meta samples and source labels after the loop. The job id is the one
		// resolved above, not the one in the result.
		stored->set_job_id(job_id);
		stored->set_timestamp(result.timestamp());
		stored->set_url(result.url());
		for(const agent_promreap::Sample &sample : result.samples())
		{
			std::string filter;
			const bool allowed = m_metric_limits->allow(sample.metric_name(), filter,
			                                            nullptr, "promreap");
			// The totals count each sample before the filter's verdict, so total minus kept is the
			// number the filter dropped.
			const bool raw =
			    prom_helper::metric_type_is_raw(sample.legacy_metric_type());
			(raw ? raw_total : calc_total)++;
			if(allowed)
			{
				stored->add_samples()->CopyFrom(sample);
				(raw ? raw_kept : calc_kept)++;
			}
		}
		stored->mutable_meta_samples()->CopyFrom(result.meta_samples());
		stored->mutable_source_labels()->CopyFrom(result.source_labels());
	}
	else
	{
		// Swapping avoids copying the samples but leaves the result empty. From here on only the
		// stored message may be read.
		stored->Swap(&result);
		for(const agent_promreap::Sample &sample : stored->samples())
		{
			if(prom_helper::metric_type_is_raw(sample.legacy_metric_type()))
			{
				raw_total++;
			}
			else
			{
				calc_total++;
			}
		}
		raw_kept = raw_total;
		calc_kept = calc_total;
	}

	// -1 marks a count as missing, so a genuine 0 stays distinguishable from an absent meta
	// sample.
	int32_t scraped = -1;
	int32_t post = -1;
	int32_t added = -1;
	for(const agent_promreap::Sample &meta : stored->meta_samples())
	{
		if(meta.metric_name() == "scrape_samples_scraped")
		{
			scraped = count_of(meta.value());
		}
		else if(meta.metric_name() == "scrape_samples_post_metric_relabeling")
		{
			post = count_of(meta.value());
		}
		else if(meta.metric_name() == "scrape_series_added")
		{
			added = count_of(meta.value());
		}
	}
	// All three counts are needed for the subtractions. With 100 scraped and 80 left after
	// relabeling, 20 go down as dropped by the job filter.
	if(scraped >= 0 && post >= 0 && added >= 0)
	{
		m_stats.set_stats(url, scraped, scraped - post, post - added, raw_total - raw_kept,
		                  calc_total, 0, 0, calc_total - calc_kept);
	}
	else
	{
		if(m_conf.m_ingest_raw)
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Missing metadata metrics for %s. Results may be incorrect in "
			          "subsequent "
			          "metrics summary",
			          uri::hide_credentials(url).c_str());
		}
		// Without them the samples received stand in for the scraped count, and both job-level
		// drops are reported as 0.
		m_stats.set_stats(url, raw_total, 0, 0, raw_total - raw_kept, calc_total, 0, 0,
		                  calc_total - calc_kept);
	}

	if(container_id.empty() && !pod_id.empty() && !container_name.empty() && m_infra_state)
	{
		container_id = m_infra_state->get_container_id_from_k8s_pod_and_k8s_pod_name(
		    std::make_pair(std::string("k8s_pod"), pod_id), container_name);
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Correlated container id %s from %s:%s", container_id.c_str(),
		          pod_id.c_str(), container_name.c_str());
		if(!container_id.empty())
		{
			prom_helper::set_label_value(stored->mutable_source_labels(),
			                             "container_id", container_id);
		}
	}

	// Read from the stored copy, since the incoming result may have been emptied by the swap.
	const std::string instance = instance_of(*stored);
	if(pod_id.empty() && container_id.empty() && m_infra_state)
	{
		if(instance.empty())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "job %ld: couldn't find instance label", job_id);
		}
		else
		{
			const std::string host = host_of(instance);
			// The owner stays empty for loopback hosts, so those get a host_mac label but no
			// pod_id.
			std::pair<std::string, std::string> owner;
			bool local = false;
			if(host == "localhost" || host == "127.0.0.1" || host == "::1")
			{
				local = true;
			}
			else if(!host.empty())
			{
				local = m_infra_state->find_local_ip(host, &owner);
			}
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "job %ld: instance %s is %s",
			          job_id, instance.c_str(), local ? "local" : "not local");
			if(local)
			{
				agent_promreap::Label *mac = stored->add_source_labels();
				mac->set_name("host_mac");
				mac->set_value(m_infra_state->get_machine_id());
				if(owner.first == "k8s_pod")
				{
					s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
					          "job %ld: instance %s, set pod_id to %s", job_id,
					          instance.c_str(), owner.second.c_str());
					prom_helper::set_label_value(
					    stored->mutable_source_labels(), "pod_id",
					    owner.second);
				}
			}
		}
	}

	{
		std::lock_guard<std::mutex> lock(m_mutex);
		// The mutex was released since the first lookup and the job may be gone, so the earlier
		// iterator cannot be reused. Stopping here keeps m_jobresults free of entries without a
		// job.
		const auto job = m_jobs.find(job_id);
		if(job == m_jobs.end())
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "job %ld got pruned while processing", job_id);
			return;
		}
		// Replaces the job's previous result. The message is complete by now; its labels must not
		// be changed after this point, as others can reach it through the map.
		m_jobresults[job_id] = stored;
		job->second.data_ts = m_last_ts;
		// Counts the samples before filtering. The cast makes the addition 64-bit, so two large
		// totals cannot overflow int.
		job->second.num_samples = static_cast<int64_t>(raw_total) + calc_total;
		job->second.bypass_limits = bypass;
		job->second.omit_source = omit;
	}
	if(!instance.empty())
	{
		// Runs after the block has released this class's mutex, because the statistics take a lock
		// of their own.
		m_stats.process_scrape(instance, stored);
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "got %d of %d raw and %d of %d calculated samples for job %ld", raw_kept,
	          raw_total, calc_kept, calc_total, job_id);
	if(bypass && m_bypass_cb)
	{
		// Gets only the job id, so it has to come after the job's entries are updated. It may
		// return null, in which case the callback is not called.
		std::shared_ptr<tavrixproto::raw_prometheus_metrics> message =
		    create_bypass_protobuf(job_id);
		if(message)
		{
			s_log.log(
			    Poco::Message::PRIO_DEBUG, __LINE__,
			    "Sending limit-bypassed samples through standalone protobuf message");
			m_bypass_cb(message);
		}
		else
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "Failed to create standalone protobuf message for job %ld",
			          job_id);
		}
	}
}
