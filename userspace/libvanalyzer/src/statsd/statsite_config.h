// The statsd feature and the settings of the statsite helper: where it
// listens, how often it flushes, and the INI file it reads at start.
#pragma once

#include "features/feature_base.h"

#include <cstdint>
#include <ostream>
#include <set>
#include <string>

namespace libvanalyzer
{
/**
 * A process-wide singleton made at static initialisation; it has no data
 * of its own, the settings are units of the configuration manager.
 */
class statsite_config : public feature_base
{
public:
	static constexpr bool DEFAULT_USE_HOST_STATSD = false;
	static constexpr uint16_t DEFAULT_STATSD_PORT = 8125;
	static constexpr const char *DEFAULT_IP_ADDRESS = "127.0.0.1";
	static constexpr uint16_t DEFAULT_FLUSH_INTERVAL = 1;

	static statsite_config &instance();

	uint16_t get_udp_port() const;
	uint16_t get_tcp_port() const;
	std::string get_ip_address() const;
	uint16_t get_flush_interval() const;
	/** Whether the host's own statsd is used instead of the agent's listener. */
	bool use_host_statsd() const;

	/**
	 * Writes statsite's INI file when the feature is enabled; percentiles are
	 * percent numbers (95 for the 95th). A failure is logged.
	 */
	void write_statsite_configuration(const std::string &path, const std::string &log_level,
	                                  const std::set<double> &percentiles) const;
	void write_statsite_configuration(std::ostream &out, const std::string &log_level,
	                                  const std::set<double> &percentiles) const;

	statsite_config();

private:
	static statsite_config c_statsite_config;
};
} // namespace libvanalyzer
