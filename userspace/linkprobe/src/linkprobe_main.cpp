#include "linkprobe_main.h"

#include "linkprobe_config.h"
#include "linkprobe_link.h"
#include "linkprobe_options.h"
#include "linkprobe_report.h"

#include "collector/ssl_helpers.h"
#include "logging/log_sink.h"

#include <google/protobuf/stubs/logging.h>

#include <csignal>
#include <exception>
#include <iostream>

namespace linkprobe
{
namespace
{
log_sink s_log(__FILE__, "");

// The protocol library's complaints about undecodable replies belong to the
// agent's log (with -v), not among the tester's own lines.
void log_protobuf_message(google::protobuf::LogLevel level, const char *filename, int line,
                          const std::string &message)
{
	if(s_log.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log.log(Poco::Message::PRIO_DEBUG, __LINE__, "protobuf %s:%d: %s", filename, line,
		          message.c_str());
	}
}

std::string default_cert_dir()
{
	return ssl_helpers::get_openssldir() + "/certs";
}
} // namespace

int run(int argc, const char *const *argv)
{
	// A collector that hangs up must fail the handshake, not kill the tester.
	std::signal(SIGPIPE, SIG_IGN);
	google::protobuf::SetLogHandler(log_protobuf_message);
	linkprobe_settings settings;
	if(parse_command_line(argc, argv, settings, std::cout, std::cerr) != options_result::ok)
	{
		return EXIT_USAGE;
	}
	// Only a run that gets as far as a connection needs the directory.
	if(!settings.ca_cert_dir_given)
	{
		settings.ca_cert_dir = default_cert_dir();
	}
	if(needs_configuration(settings))
	{
		try
		{
			read_configuration(settings, argv[0], std::cerr);
		}
		catch(const std::exception &ex)
		{
			std::cerr << "Error reading the agent configuration: " << ex.what()
			          << std::endl;
			return EXIT_USAGE;
		}
	}
	if(settings.verbose)
	{
		setup_log();
	}
	print_settings(settings, std::cout);
	try
	{
		return connect_and_handshake(settings);
	}
	catch(const std::exception &ex)
	{
		// Nothing may end the test with an abort: any failure is a failed connection.
		std::cerr << "Unexpected error: " << ex.what() << std::endl;
	}
	std::cout << "Connection failed!" << std::endl;
	return EXIT_FAILED;
}
} // namespace linkprobe
