#include "statsd/statsd_emitter.h"

namespace libvanalyzer
{
unsigned statsd_emitter::get_limit()
{
	return 0;
}

std::shared_ptr<statsd_emitter>
statsd_emitter_factory::create(const std::shared_ptr<statsd_stats_source> &,
                               const std::shared_ptr<metric_limits> &)
{
	return std::make_shared<null_statsd_emitter>();
}
} // namespace libvanalyzer
