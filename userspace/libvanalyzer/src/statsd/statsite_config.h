// The agent's statsd listener settings.
#pragma once

namespace libvanalyzer
{
class statsite_config
{
public:
	static statsite_config &instance();
	/** Whether the host's own statsd is used instead of the agent's listener. */
	bool use_host_statsd() const;
};
} // namespace libvanalyzer
