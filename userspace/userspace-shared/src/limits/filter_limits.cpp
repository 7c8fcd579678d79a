#include "limits/filter_limits.h"

#include "logging/log_sink.h"
#include "platform/agent_platform.h"

#include <fnmatch.h>

#include <cmath>
#include <utility>

namespace
{

const log_sink s_log(__FILE__, "");

bool information_enabled()
{
	return s_log.is_enabled(Poco::Message::PRIO_INFORMATION);
}

// Wall-clock seconds of the purge and log windows; tests set the table's clock.
time_t now_seconds()
{
	return static_cast<time_t>(tvagent::get_agent_platform()->realtime_ns() / 1000000000ull);
}

} // namespace

user_configured_limits::entry::entry(bool included, const user_configured_filter &filter, int pos)
    : m_included(included), m_filter(filter), m_pos(pos), m_last_access(now_seconds())
{
}

user_configured_limits::user_configured_limits(std::vector<user_configured_filter> &&filters,
                                               std::string target, std::atomic<bool> &log,
                                               std::atomic<bool> &enable_log,
                                               std::atomic<long> &last, std::atomic<long> &running,
                                               unsigned int capacity, unsigned long expiry)
    : m_filters(std::move(filters)), m_cache_max_entries(capacity), m_last_purge_ts(0),
      m_purge_seconds(expiry), m_target(std::move(target)), m_log(log), m_enable_log(enable_log),
      m_last(last), m_running(running)
{
	// Nothing after a leading exclude-all rule could ever decide.
	if(m_filters.size() >= 2 && !m_filters.front().included && m_filters.front().pattern == "*")
	{
		m_filters.resize(1);
	}
	m_last_purge_ts = now_seconds();
}

user_configured_limits::~user_configured_limits() = default;

bool user_configured_limits::allow(const std::string &name, std::string &filter, int *pos,
                                   const std::string &type)
{
	if(m_filters.empty())
	{
		return true;
	}
	filter.clear();

	if(m_cache_max_entries != 0)
	{
		auto cached = m_cache.find(name);
		if(cached != m_cache.end())
		{
			entry &decision = cached->second;
			decision.m_last_access = now_seconds();
			filter = decision.m_filter.pattern;
			if(pos != nullptr)
			{
				*pos = decision.m_pos;
				return decision.m_included;
			}
			check_log_required();
			log_decision(name, type, decision.m_included, decision.m_filter.pattern);
			return decision.m_included;
		}
	}

	for(size_t i = 0; i < m_filters.size(); ++i)
	{
		const user_configured_filter &rule = m_filters[i];
		const int result = fnmatch(rule.pattern.c_str(), name.c_str(), FNM_CASEFOLD);
		if(result == FNM_NOMATCH)
		{
			continue;
		}
		if(result != 0)
		{
			if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
			{
				s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
				          "%s limits: error glob matching [%s] with pattern [%s]",
				          m_target.c_str(), name.c_str(), rule.pattern.c_str());
			}
			continue;
		}
		const int position = static_cast<int>(i + 1);
		insert(name, rule, rule.included, position);
		filter = rule.pattern;
		if(pos != nullptr)
		{
			*pos = position;
			return rule.included;
		}
		check_log_required();
		log_decision(name, type, rule.included, rule.pattern);
		return rule.included;
	}

	insert(name, user_configured_filter{"", true}, true, INT_MAX);
	if(pos != nullptr)
	{
		*pos = INT_MAX;
		return true;
	}
	check_log_required();
	log_decision(name, type, true, std::string());
	return true;
}

void user_configured_limits::log_decision(const std::string &name, const std::string &type,
                                          bool included, const std::string &pattern) const
{
	if(!m_log.load(std::memory_order_relaxed))
	{
		return;
	}
	std::string filter_text = std::string("filter: ") + (included ? '+' : '-') + "[" +
	                          (pattern.empty() ? std::string(" ") : pattern) + "]";
	log(name, type, m_target, included, true, std::move(filter_text));
}

void user_configured_limits::log(const std::string &name, const std::string &type,
                                 const std::string &target, bool included, bool log_enabled,
                                 std::string &&filter)
{
	if(!log_enabled || !information_enabled())
	{
		return;
	}
	if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "%c[%s] %s %s: %s (%s)",
		          included ? '+' : '-', type.c_str(), target.c_str(),
		          included ? "included" : "excluded", name.c_str(), filter.c_str());
	}
}

bool user_configured_limits::allows_everything(const std::vector<user_configured_filter> &filters)
{
	return filters.empty() || (filters.front().included && (filters.front().pattern.empty() ||
	                                                        filters.front().pattern == "*"));
}

bool user_configured_limits::_log_targets(bool enable, std::atomic<long> &last,
                                          std::atomic<long> &running, unsigned int interval,
                                          unsigned int duration)
{
	if(!enable)
	{
		return false;
	}
	const long now = static_cast<long>(now_seconds());
	if(now - running.load(std::memory_order_relaxed) <= static_cast<long>(duration))
	{
		return true;
	}
	const long previous = last.load(std::memory_order_relaxed);
	if(now - previous >= static_cast<long>(interval))
	{
		last.store(now, std::memory_order_relaxed);
		running.store(now, std::memory_order_relaxed);
		// The call that opens the very first window does not log yet.
		return previous != 0;
	}
	return false;
}

bool user_configured_limits::log_targets(unsigned int interval, unsigned int duration)
{
	return _log_targets(m_enable_log.load(std::memory_order_relaxed), m_last, m_running,
	                    interval, duration);
}

void user_configured_limits::check_log_required()
{
	m_log.store(log_targets(LOG_INTERVAL_SECONDS, LOG_DURATION_SECONDS),
	            std::memory_order_relaxed);
}

void user_configured_limits::insert(const std::string &name, const user_configured_filter &filter,
                                    bool included, int pos)
{
	if(m_cache_max_entries == 0)
	{
		return;
	}
	purge_cache();
	if(m_cache.size() >= m_cache_max_entries)
	{
		if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "Metric limit cache full, metric [%s] will not be cached.",
			          name.c_str());
		}
		return;
	}
	m_cache.emplace(name, entry(included, filter, pos));
}

void user_configured_limits::purge_cache()
{
	const double threshold = std::round(m_cache_max_entries * 2.0 / 3.0);
	if(static_cast<double>(m_cache.size()) <= threshold)
	{
		return;
	}
	const auto expired = [this](time_t since)
	{
		const time_t elapsed = now_seconds() - since;
		return elapsed > 0 && static_cast<unsigned long>(elapsed) > m_purge_seconds;
	};
	if(!expired(m_last_purge_ts))
	{
		return;
	}
	for(auto it = m_cache.begin(); it != m_cache.end();)
	{
		if(expired(it->second.m_last_access))
		{
			it = m_cache.erase(it);
		}
		else
		{
			++it;
		}
	}
	m_last_purge_ts = now_seconds();
}
