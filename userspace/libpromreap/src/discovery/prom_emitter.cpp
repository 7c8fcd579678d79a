/*
 * Merges queued scrape results into a per-target cache and writes that cache into outgoing
 * messages under a sample limit. A flush enters through to_protobuf(), or through
 * metrics_request_callback() when callback mode is on; both end in emit(), which drains, writes
 * and then expires. m_last_ts, set by to_protobuf(), is the clock for update times and expiry. A
 * cached key is also listed in m_priority_map under its entry's job_priority, and the two have to
 * change together.
 */
#include "discovery/prom_emitter.h"

#include "discovery/prom_stats.h"
#include "logging/log_sink.h"
#include "prom_helper.h"
#include "prom_sample_writer.h"
#include "tavrix.pb.h"

#include <algorithm>

namespace
{
log_sink s_log(__FILE__, "promreap");

// Negative b counts as 0 and the sum stops at UINT32_MAX instead of wrapping: 5 and -3 give 5,
// 4294967290 and 10 give 4294967295.
uint32_t add_saturated(uint32_t a, int64_t b)
{
	const int64_t sum = static_cast<int64_t>(a) + std::max<int64_t>(b, 0);
	return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}
} // namespace

prom_emitter::prom_emitter(const promreap_conf &conf, std::function<int()> flush_interval,
                           std::shared_ptr<result_queue> queue, std::shared_ptr<prom_stats> stats)
    : m_result_queue(std::move(queue)), m_stats(std::move(stats)), m_conf(conf),
      m_flush_interval(std::move(flush_interval)), m_emit_queue(std::make_shared<prom_emit_queue>())
{
}

template <typename T> prom_emitter::emitter_stats prom_emitter::to_protobuf(T *message, uint64_t ts)
{
	// In this mode the samples go out through metrics_request_callback(), so only the time is
	// recorded here; drain() and expire() still depend on it.
	if(prom_helper::can_use_metrics_request_callback())
	{
		m_emit_counters = false;
		m_last_ts = ts;
		return emitter_stats();
	}
	if(prom_helper::flush_10s_enabled())
	{
		const int64_t interval = m_flush_interval ? m_flush_interval() : 10;
		const int64_t second = static_cast<int64_t>(prom_helper::get_one_second_in_ns());
		// Signed: a last time of 0 with an interval of 0 must not wrap into a
		// window that skips every flush.
		const int64_t window_end =
		    static_cast<int64_t>(m_last_ts) + interval * second - second / 2;
		// Half a second of slack admits a slightly early flush: with an interval of 10, one 9.4 s
		// after the last emission is skipped and one 9.5 s after it goes out. A skipped flush
		// leaves m_last_ts alone, so the window keeps counting from the last emission.
		if(ts > m_last_ts && static_cast<int64_t>(ts) < window_end)
		{
			m_emit_counters = false;
			return emitter_stats();
		}
		m_emit_counters = true;
	}
	m_last_ts = ts;
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "populating protobuf");
	uint32_t remaining = prom_sample_writer::prometheus_limit();
	return emit(message, remaining);
}

std::vector<std::pair<size_t, prom_emitter::key_t>> prom_emitter::drain()
{
	std::vector<std::pair<size_t, key_t>> arrived;
	if(!m_result_queue)
	{
		return arrived;
	}
	// The count is fixed before the loop, so results pushed meanwhile wait for the next drain and
	// a busy producer cannot keep this loop running.
	size_t n = 0;
	for(const auto priority : {result_queue::HIGH_PRIORITY, result_queue::DEFAULT_PRIORITY,
	                           result_queue::LOW_PRIORITY})
	{
		n += m_result_queue->size(priority);
	}
	s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "Proto q size: %d", static_cast<int>(n));
	for(size_t i = 0; i < n; ++i)
	{
		result_ptr fresh;
		if(!m_result_queue->get(&fresh, 0) || !fresh)
		{
			continue;
		}
		const key_t key(fresh->url, fresh->job_name);
		const auto found = m_cache.find(key);
		if(found == m_cache.end())
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Adding new emit cache url %s, job_name %s, job priority %d",
			          key.first.c_str(), key.second.c_str(), fresh->job_priority);
			m_priority_map[fresh->job_priority].push_back(key);
			arrived.emplace_back(fresh->samples.size(), key);
			fresh->last_update_ts = m_last_ts;
			m_cache.emplace(key, std::move(fresh));
			continue;
		}
		result_ptr &cached = found->second;
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Updating emit cache url %s, job_name %s", key.first.c_str(),
		          key.second.c_str());
		// Relist the key while cached still holds the old priority; update_protobuf_cache()
		// overwrites it, and the old list could then no longer be found.
		if(fresh->job_priority != cached->job_priority)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Updating priority of job name %s from %d to %d",
			          key.second.c_str(), cached->job_priority, fresh->job_priority);
			delete_job_from_priority_map(key.first, key.second, cached->job_priority);
			m_priority_map[fresh->job_priority].push_back(key);
		}
		update_protobuf_cache(cached, std::move(fresh));
		// The size after merging, since the whole entry is written and not just what arrived.
		arrived.emplace_back(cached->samples.size(), key);
	}
	return arrived;
}

template <typename T>
void prom_emitter::emit_entry(const key_t &key, const result_ptr &entry, T *message,
                              uint32_t &remaining, emitter_stats &result)
{
	// Write first: to_protobuf() lowers num_samples for each ended series it sends, and
	// stale_removed adds those back. With 100 samples of which 3 ended, num_samples becomes 97 and
	// the total still grows by 100.
	target_stats stats = entry->to_protobuf(message, remaining);
	result.sent = add_saturated(result.sent, stats.sent);
	result.total = add_saturated(result.total, entry->num_samples);
	result.total = add_saturated(result.total, stats.stale_removed);
	if(m_stats && !entry->stale)
	{
		m_stats->update_stats(key.first, key.second, std::move(stats));
	}
}

template <typename T>
void prom_emitter::emit_all(T *message, uint32_t &remaining, emitter_stats &result,
                            std::vector<std::pair<size_t, key_t>> &arrived)
{
	// Small targets go first and equal sizes keep their arrival order. Keys left from an earlier
	// emission are already queued and stay ahead of these.
	std::stable_sort(arrived.begin(), arrived.end(),
	                 [](const auto &a, const auto &b) { return a.first < b.first; });
	for(const auto &noted : arrived)
	{
		m_emit_queue->push(noted.second);
	}
	const uint32_t limit = prom_sample_writer::prometheus_limit();
	while(!m_emit_queue->empty())
	{
		const key_t key = m_emit_queue->front();
		const auto found = m_cache.find(key);
		if(found == m_cache.end())
		{
			m_emit_queue->pop();
			continue;
		}
		const result_ptr entry = found->second;
		const size_t count = entry->samples.size();
		// Stop only for a target that a full limit could hold; it stays at the front for the next
		// emission. A larger one must go on, or it could block the queue for good. With a limit of
		// 3000 and 500 remaining, 800 samples stop the loop, while 5000 pass to emit_entry(),
		// which writes none of them but counts them in the total.
		if(count > remaining && count < limit)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Emitting done as url %s, job_name %s, count %d is greater than "
			          "remaining limit %d",
			          key.first.c_str(), key.second.c_str(), static_cast<int>(count),
			          static_cast<int>(remaining));
			break;
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Emitting url %s, job_name %s, count %d", key.first.c_str(),
		          key.second.c_str(), static_cast<int>(count));
		emit_entry(key, entry, message, remaining, result);
		if(entry->stale)
		{
			s_log.log(
			    Poco::Message::PRIO_INFORMATION, __LINE__,
			    "Erasing emitter cache url %s, job_name %s as we received stale marker",
			    key.first.c_str(), key.second.c_str());
			// This mode does not walk the priority lists, so the key is removed by hand; left
			// there, it would be listed twice once the target came back.
			delete_job_from_priority_map(key.first, key.second, entry->job_priority);
			m_cache.erase(found);
		}
		m_emit_queue->pop();
	}
}

// Goes through the whole cache at each emission, lowest job_priority number first. An entry that
// does not fit is passed over whole and a smaller one may still follow: with 100 remaining, 150
// samples are left out and the next 80 go out, leaving 20.
template <typename T>
void prom_emitter::emit_by_priority(T *message, uint32_t &remaining, emitter_stats &result)
{
	for(auto &priority : m_priority_map)
	{
		std::list<key_t> &keys = priority.second;
		for(auto it = keys.begin(); it != keys.end();)
		{
			const auto found = m_cache.find(*it);
			if(found == m_cache.end())
			{
				it = keys.erase(it);
				continue;
			}
			const result_ptr entry = found->second;
			emit_entry(*it, entry, message, remaining, result);
			if(entry->stale)
			{
				s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
				          "Erasing emitter cache url %s, job_name %s",
				          it->first.c_str(), it->second.c_str());
				m_cache.erase(found);
				it = keys.erase(it);
				continue;
			}
			++it;
		}
	}
}

// Marks entries whose last update is m_metric_expiration seconds old or more: with 300, an age of
// 299 is kept and 300 is marked. Nothing is erased here; a later emission writes the entry as
// stale and erases it, unless a new result clears the mark first.
void prom_emitter::expire()
{
	const bool emit_all = prom_helper::c_promreap_emit_all.get_value();
	for(auto &entry : m_cache)
	{
		prom_protobuf &record = *entry.second;
		if(static_cast<int32_t>(prom_helper::elapsed_s(record.last_update_ts, m_last_ts)) <
		   m_conf.m_metric_expiration)
		{
			continue;
		}
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Marking scrape target %s, job %s as stale", entry.first.first.c_str(),
		          entry.first.second.c_str());
		record.stale = true;
		if(emit_all)
		{
			// A departed target sends nothing that would queue it: queue it here so
			// its NaN values go out once and the entry is erased.
			m_emit_queue->push(entry.first);
		}
	}
}

template <typename T>
prom_emitter::emitter_stats prom_emitter::emit(T *message, uint32_t &remaining)
{
	emitter_stats result;
	// Drain before writing, so that a target that has reported again loses its stale mark in time.
	std::vector<std::pair<size_t, key_t>> arrived = drain();
	if(prom_helper::c_promreap_emit_all.get_value())
	{
		emit_all(message, remaining, result, arrived);
	}
	else
	{
		emit_by_priority(message, remaining, result);
	}
	expire();
	return result;
}

void prom_emitter::update_protobuf_cache(result_ptr &cached, result_ptr fresh)
{
	// A refresh replaces the entry, so samples missing from the new result vanish; otherwise the
	// result is merged and they stay.
	if(fresh->refresh_cache)
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
		          "Replacing emit cache protobuf url %s, job_name %s", fresh->url.c_str(),
		          fresh->job_name.c_str());
		cached = std::move(fresh);
		cached->last_update_ts = m_last_ts;
		cached->stale = false;
		cached->refresh_cache = false;
		return;
	}
	prom_protobuf &c = *cached;
	for(auto &sample : fresh->samples)
	{
		auto inserted = c.samples.emplace(sample.first, sample.second);
		// A series already cached must not be counted twice when num_samples is summed below. With
		// 10 cached and 4 fresh of which 3 are known, fresh drops to 1 and the sum is 11.
		if(!inserted.second)
		{
			inserted.first->second = std::move(sample.second);
			fresh->num_samples = target_counts::difference(fresh->num_samples, 1);
		}
	}
	c.source_labels = std::move(fresh->source_labels);
	c.meta_samples = std::move(fresh->meta_samples);
	c.meta_samples_dropped = fresh->meta_samples_dropped;
	// cmap carries bare values for known series. Applied after the merge, it also reaches samples
	// just added; keys not in the cache are ignored.
	for(const auto &update : fresh->cmap)
	{
		const auto found = c.samples.find(update.first);
		if(found != c.samples.end())
		{
			found->second->set_value(update.second);
		}
	}
	for(const auto &count : fresh->timeseries_count)
	{
		c.timeseries_count[count.first] = count.second;
	}
	c.num_samples = target_counts::sum(c.num_samples, fresh->num_samples);
	c.job_priority = fresh->job_priority;
	c.last_update_ts = m_last_ts;
	c.stale = false;
}

// priority must be the one the key is listed under now; an unknown priority or key changes
// nothing.
void prom_emitter::delete_job_from_priority_map(const std::string &url, const std::string &job_name,
                                                int32_t priority)
{
	const auto found = m_priority_map.find(priority);
	if(found == m_priority_map.end())
	{
		return;
	}
	found->second.remove(key_t(url, job_name));
}

std::shared_ptr<tavrixproto::metrics> prom_emitter::metrics_request_callback()
{
	const uint32_t limit = prom_sample_writer::prometheus_limit();
	uint32_t remaining = limit;
	auto message = std::make_shared<tavrixproto::metrics>();
	tavrixproto::resource_categories *counters =
	    message->mutable_hostinfo()->mutable_resource_counters();
	if(prom_helper::c_export_fastproto->get_value())
	{
		const emitter_stats stats = emit(message.get(), remaining);
		counters->set_prometheus_sent(stats.sent);
		counters->set_prometheus_total(stats.total);
		if(remaining > 0)
		{
			s_log.log(Poco::Message::PRIO_DEBUG, __LINE__,
			          "Sent %u Prometheus metrics of %u total", stats.sent,
			          stats.total);
		}
		else
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "Prometheus metrics limit (%u) reached, %u sent, %u total", limit,
			          stats.sent, stats.total);
		}
	}
	else
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "metrics callback not yet supported for per-process export");
		counters->set_prometheus_sent(0);
		counters->set_prometheus_total(0);
	}
	return message;
}

// Ask after to_protobuf() has run for the flush, as that call sets the flag. Without the
// ten-second rule the answer is always yes.
bool prom_emitter::emit_counters() const
{
	if(!prom_helper::c_use_promreap.get_value())
	{
		return true;
	}
	if(!prom_helper::flush_10s_enabled())
	{
		return true;
	}
	return m_emit_counters;
}

// The template bodies live in this source file, so a further message type needs its own line here
// to link.
template prom_emitter::emitter_stats prom_emitter::to_protobuf(tavrixproto::metrics *, uint64_t);
template prom_emitter::emitter_stats prom_emitter::to_protobuf(tavrixproto::app_info *, uint64_t);
template prom_emitter::emitter_stats prom_emitter::to_protobuf(tavrixproto::prometheus_info *,
                                                               uint64_t);
template prom_emitter::emitter_stats prom_emitter::emit(tavrixproto::metrics *, uint32_t &);
template prom_emitter::emitter_stats prom_emitter::emit(tavrixproto::app_info *, uint32_t &);
template prom_emitter::emitter_stats prom_emitter::emit(tavrixproto::prometheus_info *, uint32_t &);
template prom_emitter::emitter_stats prom_emitter::emit(tavrixproto::raw_prometheus_metrics *,
                                                        uint32_t &);
