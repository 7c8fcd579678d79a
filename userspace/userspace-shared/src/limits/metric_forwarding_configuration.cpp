#include "limits/metric_forwarding_configuration.h"

#include "config/type_config.h"
#include "logging/log_sink.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace
{

const log_sink s_log(__FILE__, "");

std::shared_ptr<type_config<bool>> make_flexible_metric_limits()
{
	auto setting =
	    std::make_shared<type_config<bool>>(false,
	                                        "Whether the limit for one type of metric can be "
	                                        "raised by lowering the limit for another type.",
	                                        "flexible_metric_limits", "enabled", "");
	setting->hidden(true);
	return setting;
}

const std::shared_ptr<type_config<bool>> c_flexible_metric_limits = make_flexible_metric_limits();

const std::shared_ptr<const type_config<int>> c_prometheus_max_metrics =
    type_config_builder<int>(
        3000, "The maximum number of prometheus metrics that will be reported to Velmor Monitor.",
        "prometheus", "max_metrics", "")
        .min(0)
        .max(100000)
        .build();

const std::shared_ptr<const type_config<int>> c_statsd_limit =
    type_config_builder<int>(
        100, "The maximum number of statsd metrics that will be reported to Velmor Monitor.",
        "statsd", "limit", "")
        .min(0)
        .max(100000)
        .build();

const std::shared_ptr<const type_config<int>> c_jmx_limit =
    type_config_builder<int>(
        500, "The maximum number of jmx metrics that will be reported to Velmor Monitor.", "jmx",
        "limit", "")
        .min(0)
        .max(5000)
        .build();

const std::shared_ptr<const type_config<int>> c_app_checks_limit =
    type_config_builder<int>(
        500, "The maximum number of app checks metrics that will be reported to Velmor Monitor.",
        "app_checks_limit", "", "")
        .min(0)
        .max(5000)
        .build();

int capped(const std::shared_ptr<const type_config<int>> &setting)
{
	return std::min(setting->get_value(), metric_forwarding_configuration::MAX_LIMIT_PER_TYPE);
}

} // namespace

// Built after the settings above, so the constructor sees their defaults.
metric_forwarding_configuration metric_forwarding_configuration::s_instance;

metric_forwarding_configuration::metric_forwarding_configuration()
    : m_prometheus_limit(capped(c_prometheus_max_metrics)), m_statsd_limit(capped(c_statsd_limit)),
      m_jmx_limit(capped(c_jmx_limit)), m_app_checks_limit(capped(c_app_checks_limit))
{
}

int metric_forwarding_configuration::configured_limit_sum() const
{
	return c_prometheus_max_metrics->get_value() + c_statsd_limit->get_value() +
	       c_jmx_limit->get_value() + c_app_checks_limit->get_value();
}

float metric_forwarding_configuration::metric_divisor(int total) const
{
	if(total == 0)
	{
		return 0;
	}
	const float divisor =
	    static_cast<float>(configured_limit_sum()) / static_cast<float>(total);
	return std::max(divisor, 1.0f);
}

int metric_forwarding_configuration::calculate_limit(int value, int total) const
{
	if(total == 0)
	{
		return 0;
	}
	return static_cast<int>(static_cast<float>(value) / metric_divisor(total));
}

void metric_forwarding_configuration::set_limits(int prometheus, int statsd, int jmx,
                                                 int app_checks)
{
	m_prometheus_limit.store(prometheus);
	m_statsd_limit.store(statsd);
	m_jmx_limit.store(jmx);
	m_app_checks_limit.store(app_checks);
}

void metric_forwarding_configuration::scale_to(int total)
{
	set_limits(calculate_limit(c_prometheus_max_metrics->get_value(), total),
	           calculate_limit(c_statsd_limit->get_value(), total),
	           calculate_limit(c_jmx_limit->get_value(), total),
	           calculate_limit(c_app_checks_limit->get_value(), total));
}

void metric_forwarding_configuration::cap()
{
	set_limits(capped(c_prometheus_max_metrics), capped(c_statsd_limit), capped(c_jmx_limit),
	           capped(c_app_checks_limit));
}

void metric_forwarding_configuration::negotiation_not_supported(const char *context)
{
	if(c_flexible_metric_limits->get_value())
	{
		if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "%s, setting metric limit to a sum of 10k", context);
		}
		scale_to(FLEXIBLE_LIMIT_TOTAL);
	}
	else
	{
		if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "%s, setting metric limit to 3k per metric type.", context);
		}
		cap();
	}
}

void metric_forwarding_configuration::init()
{
	negotiation_not_supported("At boot");
	print("At boot");
}

void metric_forwarding_configuration::print(const char *context) const
{
	const int prometheus = get_prometheus_limit();
	const int statsd = get_statsd_limit();
	const int app_checks = get_app_checks_limit();
	const int jmx = get_jmx_limit();
	const bool unchanged = prometheus == c_prometheus_max_metrics->get_value() &&
	                       statsd == c_statsd_limit->get_value() &&
	                       app_checks == c_app_checks_limit->get_value() &&
	                       jmx == c_jmx_limit->get_value();
	if(unchanged)
	{
		if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "%s, custom metric limits set to the following: \nPrometheus "
			          "(%s): %d\nStatsD (%s): "
			          "%d\nAppChecks (%s): %d\nJMX (%s): %d",
			          context, c_prometheus_max_metrics->get_key_string().c_str(),
			          prometheus, c_statsd_limit->get_key_string().c_str(), statsd,
			          c_app_checks_limit->get_key_string().c_str(), app_checks,
			          c_jmx_limit->get_key_string().c_str(), jmx);
		}
		return;
	}
	if(s_log.is_enabled(Poco::Message::PRIO_WARNING))
	{
		s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
		          "%s, limits have been adjusted from the configured values.\nPrometheus "
		          "(%s): %d -> "
		          "%d\nStatsD (%s): %d -> %d\nAppChecks (%s): %d -> %d\nJMX (%s): %d -> %d",
		          context, c_prometheus_max_metrics->get_key_string().c_str(),
		          c_prometheus_max_metrics->get_value(), prometheus,
		          c_statsd_limit->get_key_string().c_str(), c_statsd_limit->get_value(),
		          statsd, c_app_checks_limit->get_key_string().c_str(),
		          c_app_checks_limit->get_value(), app_checks,
		          c_jmx_limit->get_key_string().c_str(), c_jmx_limit->get_value(), jmx);
	}
}

void metric_forwarding_configuration::set_negotiated_value(negotiation_result result,
                                                           unsigned long limit)
{
	switch(result)
	{
	case NEGOTIATED_CUSTOM_LIMIT:
	{
		if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
		{
			s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
			          "Negotiated custom metric limit is %lu.", limit);
		}
		// A total beyond the int range means no practical limit: clamp it
		// rather than keep the low bits, which could read as 0 or negative.
		const int total = static_cast<int>(std::min<unsigned long>(limit, INT_MAX));
		if(total == 0)
		{
			set_limits(0, 0, 0, 0);
		}
		else
		{
			scale_to(total);
		}
		break;
	}
	case NEGOTIATED_DEFAULT_LIMITS:
		if(c_flexible_metric_limits->get_value())
		{
			if(s_log.is_enabled(Poco::Message::PRIO_ERROR))
			{
				s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
				          "The backend negotiation indicates that it cannot "
				          "support a 10k custom metric "
				          "limit, but 'flexible_metric_limits.enabled: true' is "
				          "allowing a 10k limit. This "
				          "is an invalid configuration and a future version of the "
				          "agent will "
				          "automatically lower the limits.");
			}
			scale_to(FLEXIBLE_LIMIT_TOTAL);
		}
		else
		{
			if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
			{
				s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
				          "Negotiated metric limit to 3k per metric type.");
			}
			cap();
		}
		break;
	default:
		negotiation_not_supported("After backend negotiation");
		break;
	}
	print("After backend negotiation");
}
