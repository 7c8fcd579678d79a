#include "statsd/statsite_config.h"

namespace libvanalyzer
{
statsite_config &statsite_config::instance()
{
	static statsite_config config;
	return config;
}

bool statsite_config::use_host_statsd() const
{
	return false;
}
} // namespace libvanalyzer
