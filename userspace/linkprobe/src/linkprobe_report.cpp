#include "linkprobe_report.h"

#include "logging/common_logger.h"

#include <Poco/ConsoleChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>

namespace linkprobe
{
namespace
{
const char *yes_no(bool value)
{
	return value ? "true" : "false";
}

const char *redacted(const std::string &secret)
{
	return secret.empty() ? "" : "<redacted>";
}
} // namespace

void print_settings(const linkprobe_settings &s, std::ostream &out)
{
	out << "Using settings:\n"
	    << "\tcustomer key: " << redacted(s.customer_key) << "\n"
	    << "\tcollector hostname: " << s.collector_host << "\n"
	    << "\tcollector port: " << s.collector_port << "\n"
	    << "\tcollector ssl: " << yes_no(s.collector_ssl) << "\n"
	    << "\tcollector cert: " << s.collector_ca_cert << "\n"
	    << "\tcollector cert path: " << s.ca_cert_dir << "\n"
	    << "\tverify collector cert: " << yes_no(s.verify_collector) << "\n"
	    << "\tproxy hostname: " << s.proxy_host << "\n"
	    << "\tproxy port: " << s.proxy_port << "\n"
	    << "\tproxy username: " << s.proxy_user << "\n"
	    << "\tproxy password: " << redacted(s.proxy_password) << "\n"
	    << "\tproxy ssl: " << yes_no(s.proxy_ssl) << "\n"
	    << "\tproxy cert: " << s.proxy_ca_cert << "\n"
	    << "\tverify proxy cert: " << yes_no(s.verify_proxy) << std::endl;
}

void setup_log()
{
	Poco::AutoPtr<Poco::PatternFormatter> formatter(
	    new Poco::PatternFormatter("%Y-%m-%d %H:%M:%S.%i, %P, %p, %t"));
	Poco::AutoPtr<Poco::ConsoleChannel> console(new Poco::ConsoleChannel());
	Poco::AutoPtr<Poco::FormattingChannel> channel(
	    new Poco::FormattingChannel(formatter, console));
	Poco::Logger &logger =
	    Poco::Logger::create("TavrixLogC", channel, Poco::Message::PRIO_DEBUG);
	g_log = std::make_unique<common_logger>(
	    &logger, &logger, Poco::Message::PRIO_CRITICAL, Poco::Message::PRIO_DEBUG,
	    std::vector<std::string>(), std::vector<std::string>());
}
} // namespace linkprobe
