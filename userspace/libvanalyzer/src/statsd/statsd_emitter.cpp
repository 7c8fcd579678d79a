#include "statsd/statsd_emitter.h"

#include "limits/metric_forwarding_configuration.h"
#include "security/security_config.h"
#include "statsd/statsite_statsd_emitter.h"

#include <algorithm>

namespace
{
// Security adds its compliance results to the statsd traffic.
constexpr int c_security_extra_limit = 250;
} // namespace

namespace libvanalyzer
{
unsigned statsd_emitter::get_limit()
{
	int limit = metric_forwarding_configuration::s_instance.get_statsd_limit();
	if(security_config::instance().get_enabled())
	{
		limit += c_security_extra_limit;
	}
	return static_cast<unsigned>(std::max(limit, 0));
}

std::shared_ptr<statsd_emitter>
statsd_emitter_factory::create(const std::shared_ptr<statsd_stats_source> &source,
                               const std::shared_ptr<metric_limits> &limits)
{
	return std::make_shared<statsite_statsd_emitter>(source, limits);
}
} // namespace libvanalyzer
