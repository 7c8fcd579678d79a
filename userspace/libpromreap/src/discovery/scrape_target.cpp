/*
 * Turns one companion result into a new staged prom_protobuf and later puts that on a queue.
 * handle_result runs its steps in an order they depend on: the meta samples decide whether the
 * result is a staleness marker, the instance is needed for the host lookup, and the source labels
 * set the bypass flag that switches off the sample filter. m_instance and m_bypass outlive a
 * result, while the staged object and m_stale start afresh with each one.
 */
#include "discovery/scrape_target.h"

#include "limits/metric_limits.h"
#include "logging/log_sink.h"
#include "prom_helper.h"
#include "prom_infra_iface.h"
#include "prom_sample_writer.h"

#include <cmath>

namespace
{
log_sink s_log(__FILE__, "promreap");

bool ends_with(const std::string &name, const std::string &suffix)
{
	return name.size() >= suffix.size() &&
	       name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Removes one suffix at most: "rpc_time_bucket" and "rpc_time_sum" both give "rpc_time". Only the
// name is looked at, so a plain "worker_count" becomes "worker" too.
std::string family_of(const std::string &name)
{
	for(const char *suffix : {"_sum", "_count", "_bucket"})
	{
		const std::string s(suffix);
		if(ends_with(name, s))
		{
			return name.substr(0, name.size() - s.size());
		}
	}
	return name;
}

// The host part of an instance: up to the port's colon; a bracketed IPv6
// address is taken whole, without its brackets, as the address it names.
std::string host_of(const std::string &instance)
{
	if(!instance.empty() && instance[0] == '[')
	{
		const size_t close = instance.find(']');
		if(close != std::string::npos)
		{
			// With the closing bracket at index 4, substr(1, 3) takes the three characters between
			// the brackets.
			return instance.substr(1, close - 1);
		}
		return instance;
	}
	// "localhost:9100" gives "localhost"; without a colon find returns npos and the whole text is
	// kept.
	return instance.substr(0, instance.find(':'));
}

uint64_t meta_count(double value)
{
	return static_cast<uint64_t>(target_counts::from_double(value));
}
} // namespace

scrape_target::scrape_target(const std::string &url, const std::string &job_name)
    : m_url(url), m_job_name(job_name)
{
}

void scrape_target::handle_result(const std::shared_ptr<metric_limits> &limits,
                                  agent_promreap::ScrapeResult &result, prom_infra_iface *infra)
{
	reset_prom_protobuf();
	m_prom_protobuf->refresh_cache = result.refresh_cache();
	process_meta_samples(result);
	if(m_stale)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Ignoring end of run staleness scrape results");
		return;
	}
	// A result with no updates for existing samples has its instance read anew; otherwise the one
	// found earlier stays.
	if(result.cmap().empty())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Creating new instance");
		m_instance.clear();
	}
	find_instance(result);
	process_source_labels(result, infra);
	process_samples(limits, result);
	for(const auto &update : result.cmap())
	{
		m_prom_protobuf->cmap[update.first] = update.second;
	}
	update_timeseries_count(result);
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "got cache updates for %d existing samples",
	          static_cast<int>(result.cmap().size()));
}

void scrape_target::reset_prom_protobuf()
{
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Resetting prom protobuf");
	// A new object, not a cleared one: a queue may still share the previous result, which must not
	// change under its reader.
	m_prom_protobuf = std::make_shared<prom_protobuf>();
	m_prom_protobuf->url = m_url;
	m_prom_protobuf->job_name = m_job_name;
	m_stale = false;
}

void scrape_target::process_meta_samples(const agent_promreap::ScrapeResult &result)
{
	uint64_t scraped = 0;
	uint64_t post_relabel = 0;
	uint64_t added = 0;
	for(const agent_promreap::Sample &meta : result.meta_samples())
	{
		const std::string &name = meta.metric_name();
		if(name == "scrape_samples_scraped")
		{
			// NaN here is the end of run marker; meta_count would turn it into 0 and hide it.
			if(std::isnan(meta.value()))
			{
				m_stale = true;
			}
			else
			{
				scraped = meta_count(meta.value());
			}
		}
		else if(name == "scrape_samples_post_metric_relabeling")
		{
			post_relabel = meta_count(meta.value());
		}
		else if(name == "scrape_series_added")
		{
			added = meta_count(meta.value());
		}
		// Checked after the names, so a staleness marker past the cap is still seen although its
		// sample is only counted as dropped.
		if(m_prom_protobuf->meta_samples.size() >=
		   static_cast<size_t>(prom_sample_writer::c_max_meta_samples))
		{
			m_prom_protobuf->meta_samples_dropped =
			    target_counts::sum(m_prom_protobuf->meta_samples_dropped, 1);
			continue;
		}
		auto copy = std::make_shared<agent_promreap::Sample>(meta);
		// A meta sample without a usable type is staged as a gauge; the change is made to the
		// copy, as result is const.
		if(copy->raw_metric_type() == agent_promreap::Sample::RAW_INVALID ||
		   copy->raw_metric_type() == agent_promreap::Sample::RAW_UNKNOWN)
		{
			copy->set_raw_metric_type(agent_promreap::Sample::RAW_GAUGE);
		}
		m_prom_protobuf->meta_samples.push_back(std::move(copy));
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "Incoming: Total samples:%lu, Samples after relabeling:%lu, Newly added "
	          "samples:%lu for target with url %s",
	          scraped, post_relabel, added, m_url.c_str());
}

// Keeps an instance already known. Otherwise the first meta sample is asked before the first
// ordinary sample, and m_instance stays empty if neither has the label.
void scrape_target::find_instance(const agent_promreap::ScrapeResult &result)
{
	if(!m_instance.empty())
	{
		return;
	}
	if(result.meta_samples_size() > 0)
	{
		m_instance = prom_helper::get_label_value(result.meta_samples(0), "instance");
	}
	if(m_instance.empty() && result.samples_size() > 0)
	{
		m_instance = prom_helper::get_label_value(result.samples(0), "instance");
	}
}

void scrape_target::process_source_labels(const agent_promreap::ScrapeResult &result,
                                          prom_infra_iface *infra)
{
	std::string omit;
	std::string bypass;
	std::string container_id;
	std::string pod_id;
	std::string container_name;
	std::map<std::string, std::string> &labels = m_prom_protobuf->source_labels;
	for(const agent_promreap::Label &label : result.source_labels())
	{
		if(label.name().empty() || label.value().empty())
		{
			continue;
		}
		const std::string &name = label.name();
		if(name == "velmor_omit_source")
		{
			omit = label.value();
		}
		else if(name == "velmor_bypass")
		{
			bypass = label.value();
		}
		else if(name == "container_id")
		{
			container_id = label.value();
		}
		else if(name == "pod_id")
		{
			pod_id = label.value();
		}
		else if(name == "container_name")
		{
			container_name = label.value();
		}
		labels[name] = label.value();
	}
	// A container id among the source labels wins. Without one, a pod id and container name are
	// looked up together, and only a result with no pod id falls back to matching the instance
	// against this host.
	if(container_id.empty())
	{
		if(pod_id.empty())
		{
			if(infra != nullptr)
			{
				process_host_info(infra);
			}
		}
		else if(!container_name.empty() && infra != nullptr)
		{
			const std::string found =
			    infra->get_container_id_from_k8s_pod_and_k8s_pod_name(
			        std::make_pair(std::string("k8s_pod"), pod_id), container_name);
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Correlated container id %s from %s:%s", found.c_str(),
			          pod_id.c_str(), container_name.c_str());
			if(!found.empty())
			{
				labels["container_id"] = found;
			}
		}
	}
	// Assigned for every result that is not stale, so a missing label ends an earlier bypass; only
	// the exact text "true" counts.
	m_bypass = bypass == "true";
	// Any non-empty value clears the labels, including the container, host and pod ids derived
	// above, and keeps cluster_id out. This must therefore stay after the lookups.
	if(!omit.empty())
	{
		labels.clear();
	}
	else if(infra != nullptr)
	{
		const std::string cluster_id = infra->get_k8s_cluster_id();
		if(!cluster_id.empty())
		{
			labels["cluster_id"] = cluster_id;
		}
	}
	if(infra != nullptr)
	{
		m_prom_protobuf->cluster_name = infra->get_k8s_cluster_name();
	}
}

void scrape_target::process_host_info(prom_infra_iface *infra)
{
	if(m_instance.empty())
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "job with url %s: couldn't find instance label", m_url.c_str());
		return;
	}
	const std::string host = host_of(m_instance);
	std::pair<std::string, std::string> key;
	// The loopback names match without a lookup, so key stays empty and no pod_id is set for them.
	const bool local = host == "localhost" || host == "127.0.0.1" ||
	                   (!host.empty() && infra->find_local_ip(host, &key));
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "job with url %s: instance %s is %s",
	          m_url.c_str(), m_instance.c_str(), local ? "local" : "not local");
	if(!local)
	{
		return;
	}
	m_prom_protobuf->source_labels["host_mac"] = infra->get_machine_id();
	if(key.first == "k8s_pod")
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "job with url %s: instance %s, set pod_id to %s", m_url.c_str(),
		          m_instance.c_str(), key.second.c_str());
		m_prom_protobuf->source_labels["pod_id"] = key.second;
	}
}

void scrape_target::process_samples(const std::shared_ptr<metric_limits> &limits,
                                    const agent_promreap::ScrapeResult &result)
{
	prom_protobuf &staged = *m_prom_protobuf;
	staged.timestamp = result.timestamp();
	const bool filter = limits && !m_bypass;
	int passed = 0;
	std::string filter_text;
	for(const agent_promreap::Sample &sample : result.samples())
	{
		// Counted before the filter: 10 samples of which 3 are refused leave num_samples at 10 and
		// passed at 7.
		staged.num_samples = target_counts::sum(staged.num_samples, 1);
		if(filter && !limits->allow(sample.metric_name(), filter_text, nullptr, "promreap"))
		{
			continue;
		}
		staged.samples[sample.index()] = std::make_shared<agent_promreap::Sample>(sample);
		passed++;
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
	          "Total new samples is %d and after agent filtering:%d for target with url %s",
	          staged.num_samples, passed, m_url.c_str());
}

// Counts runs of neighbouring samples of one family, whether or not the filter took them: a_sum,
// a_count, b gives a = 2 and b = 1. A family must arrive unbroken, because a later run of the same
// name replaces the earlier count.
void scrape_target::update_timeseries_count(const agent_promreap::ScrapeResult &result)
{
	std::string current;
	uint32_t count = 0;
	for(const agent_promreap::Sample &sample : result.samples())
	{
		std::string family = family_of(sample.metric_name());
		if(family == current)
		{
			count++;
			continue;
		}
		if(!current.empty())
		{
			m_prom_protobuf->timeseries_count[current] = count;
		}
		current = std::move(family);
		count = 1;
	}
	if(!current.empty())
	{
		m_prom_protobuf->timeseries_count[current] = count;
	}
}

void scrape_target::add_to_emitter(const std::shared_ptr<result_queue> &queue,
                                   int job_priority) const
{
	if(!queue || m_stale || !m_prom_protobuf)
	{
		return;
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Proto added to queue: url %s, job %s",
	          m_url.c_str(), m_job_name.c_str());
	// Must be set before put: afterwards the queue's reader may already be using the object.
	m_prom_protobuf->job_priority = job_priority;
	// A full queue drops the result: the next scrape brings a fresh one.
	static_cast<void>(queue->put(m_prom_protobuf, result_queue::DEFAULT_PRIORITY));
}
