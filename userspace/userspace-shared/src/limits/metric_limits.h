#pragma once

#include "limits/filter_limits.h"

#include <cstdint>
#include <memory>
#include <vector>

/**
 * The include/exclude filter of custom metric names (statsd, JMX,
 * application checks, Prometheus), with hard limits on the rule list and the
 * cache. Producers share one object; a null pointer from build means every
 * name passes.
 */
class metric_limits : public user_configured_limits
{
public:
	using sptr_t = std::shared_ptr<metric_limits>;

	static constexpr uint32_t CUSTOM_METRICS_FILTERS_HARD_LIMIT = 100;
	static constexpr uint32_t CUSTOM_METRICS_CACHE_HARD_LIMIT = 100000;

	/** Throws trovi_exception for a list that is empty, allows all or is too long. */
	metric_limits(std::vector<user_configured_filter> &&filters, unsigned int capacity,
	              unsigned long expiry);
	~metric_limits() override;

	/**
	 * Switches the family's decision log on when asked, then answers null
	 * for a list that lets everything through, else a shared filter.
	 */
	static sptr_t build(std::vector<user_configured_filter> filters, bool log_enabled,
	                    unsigned int capacity, unsigned long expiry);

private:
	void sanitize_filters();
};
