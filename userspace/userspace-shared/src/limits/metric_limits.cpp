/*
 * Checks and builds the include/exclude filter for custom metric names. The constructor hands the
 * rules, the log settings of this family and the cache size to the base class, then validates what
 * the base now holds. A rule list that breaks the rules throws, while an oversized cache is only
 * reduced.
 */
#include "limits/metric_limits.h"

#include "logging/log_sink.h"
#include "trovi_exception.h"

#include <string>
#include <utility>

namespace
{

const log_sink s_log(__FILE__, "");

} // namespace

metric_limits::metric_limits(std::vector<user_configured_filter> &&filters, unsigned int capacity,
                             unsigned long expiry)
    : user_configured_limits(std::move(filters), "Metrics", log_flags<metric_limits>::m_log,
                             log_flags<metric_limits>::m_enable_log,
                             log_flags<metric_limits>::m_last, log_flags<metric_limits>::m_running,
                             capacity, expiry)
{
	// Has to follow the base constructor, because it reads the rule list and cache size stored
	// there; a throw here means no object comes into being.
	sanitize_filters();
}

metric_limits::~metric_limits() = default;

void metric_limits::sanitize_filters()
{
	if(m_filters.empty())
	{
		throw trovi_exception(
		    "An attempt to create metric limits with no filters detected.");
	}
	if(allows_everything(m_filters))
	{
		throw trovi_exception(
		    "An attempt to create metric limits with 'allow all' (empty or '*') "
		    "first pattern detected.");
	}
	// 100 rules are accepted, 101 throw.
	if(m_filters.size() > CUSTOM_METRICS_FILTERS_HARD_LIMIT)
	{
		throw trovi_exception("An attempt to create metric limits with filter size (" +
		                      std::to_string(m_filters.size()) +
		                      ") exceeding max allowed (" +
		                      std::to_string(CUSTOM_METRICS_FILTERS_HARD_LIMIT) + ").");
	}
	// A request for 100001 entries is lowered to 100000, and the warning comes before the
	// assignment so that it can still print the requested size.
	if(m_cache_max_entries > CUSTOM_METRICS_CACHE_HARD_LIMIT)
	{
		if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
		{
			s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
			          "Metric limits max cache size (%u) exceeded, reduced to %u",
			          m_cache_max_entries, CUSTOM_METRICS_CACHE_HARD_LIMIT);
		}
		m_cache_max_entries = CUSTOM_METRICS_CACHE_HARD_LIMIT;
	}
}

metric_limits::sptr_t metric_limits::build(std::vector<user_configured_filter> filters,
                                           bool log_enabled, unsigned int capacity,
                                           unsigned long expiry)
{
	return build_family<metric_limits>(std::move(filters), log_enabled, capacity, expiry);
}
