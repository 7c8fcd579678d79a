#include "linkprobe_config.h"

#include "collector/cm_socket.h"
#include "collector/ssl_helpers.h"
#include "config/type_config.h"
#include "configuration/tvagent_configuration.h"
#include "logging/log_sink.h"
#include "utils/trovi_strings.h"

#include "config/yaml_configuration.h"

#include <Poco/Util/Application.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

namespace
{
// The tester's own sink; the tester writes its lines to stdout and stderr,
// so only the libraries it calls log.
log_sink s_log(__FILE__, "");

// Only here so the agent configuration can find the install root from the
// program's path.
class config_reader : public Poco::Util::Application
{
public:
	explicit config_reader(const char *program_path)
	{
		char *argv[] = {const_cast<char *>(program_path), nullptr};
		init(1, argv);
	}
	~config_reader() override = default;
};
} // namespace

type_config<bool>
    c_ssl_verify_certificate(true,
                             "Should the agent verify the SSL certificate sent by the collector?",
                             "ssl_verify_certificate", "", "");
type_config<std::string> c_proxy_host("",
                                      "Address or hostname of an HTTP proxy server to connect "
                                      "through. Requires proxy_port to also be set.",
                                      "http_proxy", "proxy_host", "");
type_config<uint32_t> c_proxy_port(
    0, "Port of an HTTP proxy server to connect through. Requires proxy_host to also be set.",
    "http_proxy", "proxy_port", "");
std::shared_ptr<type_config<std::string>> c_proxy_user =
    type_config_builder<std::string>(
        "",
        "Username for HTTP authentication. Setting the username enables sending proxy "
        "authentication credentials.",
        "http_proxy", "proxy_user", "")
        .hidden()
        .get();
std::shared_ptr<type_config<std::string>> c_proxy_password =
    type_config_builder<std::string>("", "Password for HTTP authentication.", "http_proxy",
                                     "proxy_password", "")
        .hidden()
        .get();
type_config<bool> c_proxy_ssl(false, "Use SSL to connect to proxy.", "http_proxy", "ssl", "");
type_config<bool>
    c_ssl_verify_proxy_certificate(true,
                                   "Should the agent verify the SSL certificate sent by the proxy?",
                                   "http_proxy", "ssl_verify_certificate", "");
type_config<std::string> c_proxy_ca_certificate("root.cert", "Path to the CA cert for the proxy",
                                                "http_proxy", "ca_certificate", "");

namespace linkprobe
{
namespace
{
// The hosts and credentials end up in the proxy's request: a configured
// value that could start another line or header is refused, as on the
// command line.
void check_request_values(const linkprobe_settings &s)
{
	if(!cm_socket::is_valid_host(s.collector_host))
	{
		throw std::runtime_error("collector: not a host name: " +
		                         trovi_utils::escape_control(s.collector_host));
	}
	if(!s.proxy_host.empty() && !cm_socket::is_valid_host(s.proxy_host))
	{
		throw std::runtime_error("http_proxy.proxy_host: not a host name: " +
		                         trovi_utils::escape_control(s.proxy_host));
	}
	if(s.proxy_user.find_first_of("\r\n") != std::string::npos)
	{
		throw std::runtime_error("http_proxy.proxy_user: line breaks are not allowed");
	}
	if(s.proxy_password.find_first_of("\r\n") != std::string::npos)
	{
		throw std::runtime_error("http_proxy.proxy_password: line breaks are not allowed");
	}
}
} // namespace

void read_configuration(linkprobe_settings &s, const char *program_path, std::ostream &err)
{
	config_reader app(program_path);
	tvagent_configuration config;
	config.init(&app, true, nullptr);
	const yaml_configuration *raw = config.get_raw_config();
	if(raw != nullptr && !raw->errors().empty())
	{
		// With no file read at all, every setting would be a built-in
		// default and the test would go to the default collector.
		if(raw->get_roots().empty())
		{
			std::string text;
			for(const auto &error : raw->errors())
			{
				text += (text.empty() ? "" : "; ") + error;
			}
			throw std::runtime_error(text);
		}
		// Like the agent, go on with the values that the other files
		// supply, and tell the operator which entries were passed over.
		for(const auto &error : raw->errors())
		{
			err << "Configuration error: " << error << '\n';
		}
		err.flush();
	}
	if(raw != nullptr)
	{
		// A misspelt key among them: its setting would fall back to the
		// default without a word. The test goes on all the same.
		for(const auto &warning : raw->warnings())
		{
			err << "Configuration warning: " << warning << '\n';
		}
		err.flush();
	}

	s.root_dir = tvagent_configuration::c_root_dir.get_value();
	if(s.customer_key.empty())
	{
		s.customer_key = config.m_customer_id;
	}
	s.machine_id = config.m_machine_id_prefix + config.m_machine_id + "-test";
	if(s.collector_host.empty())
	{
		s.collector_host = config.m_collector;
	}
	if(s.collector_port == 0)
	{
		s.collector_port = config.m_collector_port;
	}
	if(!s.collector_ssl_given)
	{
		s.collector_ssl = config.m_ssl;
	}
	if(!s.verify_collector_given)
	{
		s.verify_collector = c_ssl_verify_certificate.get_value();
	}
	if(s.collector_ca_cert.empty())
	{
		s.collector_ca_cert = config.m_ca_certificate;
	}
	if(s.proxy_host.empty())
	{
		s.proxy_host = c_proxy_host.get_value();
	}
	if(s.proxy_port == 0)
	{
		// Cutting 70000 to its low 16 bits would send the test to another port.
		const uint32_t port = c_proxy_port.get_value();
		if(port > UINT16_MAX)
		{
			throw std::runtime_error("http_proxy.proxy_port out of range: " +
			                         std::to_string(port));
		}
		s.proxy_port = static_cast<uint16_t>(port);
	}
	if(s.proxy_user.empty())
	{
		s.proxy_user = c_proxy_user->get_value();
	}
	if(s.proxy_password.empty())
	{
		s.proxy_password = c_proxy_password->get_value();
	}
	if(!s.proxy_ssl_given)
	{
		s.proxy_ssl = c_proxy_ssl.get_value();
	}
	if(!s.verify_proxy_given)
	{
		s.verify_proxy = c_ssl_verify_proxy_certificate.get_value();
	}
	if(s.proxy_ca_cert.empty())
	{
		s.proxy_ca_cert = c_proxy_ca_certificate.get_value();
		s.proxy_ca_cert_default = !c_proxy_ca_certificate.is_set_in_config();
	}
	if(s.ca_cert_dir.empty() && !config.m_ca_cert_paths.empty())
	{
		s.ca_cert_dir = ssl_helpers::find_ca_cert_path(config.m_ca_cert_paths);
	}
	check_request_values(s);
}

} // namespace linkprobe
