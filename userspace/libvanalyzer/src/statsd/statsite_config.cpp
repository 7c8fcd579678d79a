#include "statsd/statsite_config.h"

#include "config/type_config.h"
#include "logging/log_sink.h"

#include <common.pb.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

namespace
{
log_sink s_log(__FILE__, "");

using libvanalyzer::statsite_config;

const auto c_use_host_statsd =
    type_config_builder<bool>(
        statsite_config::DEFAULT_USE_HOST_STATSD,
        "If true, the Agent will not listen for statsd messages on the host's TCP/UDP ports",
        "statsd", "use_host_statsd", "")
        .build();

// With the host's own statsd in use statsite listens on no host port.
void no_port_with_host_statsd(type_config<uint16_t> &port)
{
	if(c_use_host_statsd->get_value())
	{
		port.set(0);
	}
}

const auto c_udp_port =
    type_config_builder<uint16_t>(statsite_config::DEFAULT_STATSD_PORT,
                                  "The UDP port on which to listen for statsd messages", "statsd",
                                  "udp_port", "")
        .post_init(no_port_with_host_statsd)
        .build();
const auto c_tcp_port =
    type_config_builder<uint16_t>(statsite_config::DEFAULT_STATSD_PORT,
                                  "The TCP port on which to listen for statsd messages", "statsd",
                                  "tcp_port", "")
        .post_init(no_port_with_host_statsd)
        .build();
const auto c_ip_address = type_config_builder<std::string>(
                              statsite_config::DEFAULT_IP_ADDRESS,
                              "The IP address to which statsite will bind when listening for "
                              "incoming network messages",
                              "statsd", "ip_address", "")
                              .build();
const auto c_flush_interval =
    type_config_builder<uint16_t>(
        statsite_config::DEFAULT_FLUSH_INTERVAL,
        "How frequently, in seconds, statsite should flush metrics to the Agent", "statsd",
        "flush_interval", "")
        .build();

std::string statsite_level(const std::string &agent_level)
{
	static const std::map<std::string, std::string> levels = {
	    {"trace", "DEBUG"},       {"debug", "DEBUG"},   {"info", "INFO"},
	    {"notice", "WARN"},       {"warning", "WARN"},  {"error", "ERROR"},
	    {"critical", "CRITICAL"}, {"fatal", "CRITICAL"}};
	auto it = levels.find(agent_level);
	return it == levels.end() ? "INFO" : it->second;
}
} // namespace

namespace libvanalyzer
{
statsite_config statsite_config::c_statsite_config;

statsite_config::statsite_config()
    : feature_base(STATSD, &tavrixproto::feature_status::set_statsd_enabled, {})
{
}

statsite_config &statsite_config::instance()
{
	return c_statsite_config;
}

uint16_t statsite_config::get_udp_port() const
{
	return c_udp_port->get_value();
}

uint16_t statsite_config::get_tcp_port() const
{
	return c_tcp_port->get_value();
}

std::string statsite_config::get_ip_address() const
{
	return c_ip_address->get_value();
}

uint16_t statsite_config::get_flush_interval() const
{
	return c_flush_interval->get_value();
}

bool statsite_config::use_host_statsd() const
{
	return c_use_host_statsd->get_value();
}

void statsite_config::write_statsite_configuration(const std::string &path,
                                                   const std::string &log_level,
                                                   const std::set<double> &percentiles) const
{
	if(!get_enabled())
	{
		return;
	}
	std::ofstream out(path, std::ios::out | std::ios::trunc);
	if(!out)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Cannot write statsite configuration %s: %s", path.c_str(),
		          strerror(errno));
		return;
	}
	write_statsite_configuration(out, log_level, percentiles);
	out.flush();
	if(!out)
	{
		s_log.log(Poco::Message::PRIO_ERROR, __LINE__,
		          "Cannot write statsite configuration %s: %s", path.c_str(),
		          strerror(errno));
	}
}

void statsite_config::write_statsite_configuration(std::ostream &out, const std::string &log_level,
                                                   const std::set<double> &percentiles) const
{
	if(!get_enabled())
	{
		return;
	}
	out << "#\n"
	    << "# WARNING: File generated automatically, do not edit. Please use \"tvagent.yaml\" "
	       "instead\n"
	    << "#\n"
	    << "[statsite]\n"
	    << "bind_address = " << get_ip_address() << "\n"
	    << "port = " << get_tcp_port() << "\n"
	    << "udp_port = " << get_udp_port() << "\n"
	    << "log_level = " << statsite_level(log_level) << "\n"
	    << "flush_interval = " << get_flush_interval() << "\n"
	    << "parse_stdin = " << 1 << "\n";
	if(!percentiles.empty())
	{
		out << "quantiles = ";
		const char *separator = "";
		for(double percentile : percentiles)
		{
			out << separator << percentile / 100;
			separator = ",";
		}
		out << "\n";
	}
}
} // namespace libvanalyzer
