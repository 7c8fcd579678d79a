#include "linkprobe_options.h"

#include "collector/cm_socket.h"
#include "utils/trovi_strings.h"

#include <cstdlib>
#include <functional>
#include <vector>

namespace
{
struct option_entry
{
	const char *short_name; // empty when the option has none
	const char *long_name;
	bool takes_value;
	std::function<bool(linkprobe_settings &, const std::string &)> apply; // false: bad value
	bool secret = false; // a refused value is not shown
};

std::function<bool(linkprobe_settings &, const std::string &)>
set_string(std::string linkprobe_settings::*field, bool linkprobe_settings::*given = nullptr)
{
	return [field, given](linkprobe_settings &s, const std::string &v)
	{
		s.*field = v;
		if(given != nullptr)
		{
			s.*given = true;
		}
		return true;
	};
}

// A host goes into the proxy's request line: nothing that could end it.
std::function<bool(linkprobe_settings &, const std::string &)>
set_host(std::string linkprobe_settings::*field)
{
	return [field](linkprobe_settings &s, const std::string &v)
	{
		s.*field = v;
		return cm_socket::is_valid_host(v);
	};
}

// Credentials go into a request header: no line breaks.
std::function<bool(linkprobe_settings &, const std::string &)>
set_credential(std::string linkprobe_settings::*field)
{
	return [field](linkprobe_settings &s, const std::string &v)
	{
		s.*field = v;
		return v.find_first_of("\r\n") == std::string::npos;
	};
}

std::function<bool(linkprobe_settings &, const std::string &)>
set_port(uint16_t linkprobe_settings::*field)
{
	return [field](linkprobe_settings &s, const std::string &v)
	{ return parse_port(v, s.*field); };
}

std::function<bool(linkprobe_settings &, const std::string &)>
set_flag(bool linkprobe_settings::*field, bool linkprobe_settings::*given, bool value)
{
	return [=](linkprobe_settings &s, const std::string &)
	{
		s.*field = value;
		if(given != nullptr)
		{
			s.*given = true;
		}
		return true;
	};
}

const std::vector<option_entry> &option_table()
{
	using S = linkprobe_settings;
	static const std::vector<option_entry> table = {
	    {"y", "yaml", false, set_flag(&S::read_configuration, nullptr, true)},
	    {"v", "verbose", false, set_flag(&S::verbose, nullptr, true)},
	    {"k", "customerkey", true, set_string(&S::customer_key)},
	    {"c", "collector", true, set_host(&S::collector_host)},
	    {"p", "port", true, set_port(&S::collector_port)},
	    {"s", "ssl", false, set_flag(&S::collector_ssl, &S::collector_ssl_given, true)},
	    {"", "nossl", false, set_flag(&S::collector_ssl, &S::collector_ssl_given, false)},
	    {"", "verify", false, set_flag(&S::verify_collector, &S::verify_collector_given, true)},
	    {"", "noverify", false,
	     set_flag(&S::verify_collector, &S::verify_collector_given, false)},
	    {"", "cert", true, set_string(&S::collector_ca_cert)},
	    {"", "certpath", true, set_string(&S::ca_cert_dir, &S::ca_cert_dir_given)},
	    {"", "proxy", true, set_host(&S::proxy_host)},
	    {"", "proxyport", true, set_port(&S::proxy_port)},
	    {"", "proxyuser", true, set_credential(&S::proxy_user)},
	    {"", "proxypass", true, set_credential(&S::proxy_password), true},
	    {"", "proxyssl", false, set_flag(&S::proxy_ssl, &S::proxy_ssl_given, true)},
	    {"", "noproxyssl", false, set_flag(&S::proxy_ssl, &S::proxy_ssl_given, false)},
	    {"", "proxyverify", false, set_flag(&S::verify_proxy, &S::verify_proxy_given, true)},
	    {"", "noproxyverify", false, set_flag(&S::verify_proxy, &S::verify_proxy_given, false)},
	    {"", "proxycert", true, set_string(&S::proxy_ca_cert)},
	};
	return table;
}

const option_entry *find_option(const std::string &name)
{
	for(const auto &entry : option_table())
	{
		if(name == entry.long_name ||
		   (*entry.short_name != '\0' && name == entry.short_name))
		{
			return &entry;
		}
	}
	return nullptr;
}

options_result usage_error(std::ostream &out, std::ostream &err, const std::string &prefix,
                           const std::string &what)
{
	err << prefix << what << std::endl;
	print_usage(out);
	return options_result::usage_error;
}
} // namespace

bool parse_port(const std::string &text, uint16_t &port)
{
	if(text.empty() || text.size() > 5 ||
	   text.find_first_not_of("0123456789") != std::string::npos)
	{
		return false;
	}
	const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
	if(value == 0 || value > 65535)
	{
		return false;
	}
	port = static_cast<uint16_t>(value);
	return true;
}

void print_usage(std::ostream &out)
{
	out << "Usage: linkprobe -y\n"
	    << "   or: linkprobe <-c collector> <-p port> [--proxy proxyserver] [--proxyport proxy "
	       "port]\n";
	out.flush();
}

options_result parse_command_line(int argc, const char *const *argv, linkprobe_settings &settings,
                                  std::ostream &out, std::ostream &err)
{
	for(int i = 1; i < argc; ++i)
	{
		const std::string arg = argv[i];
		if(arg.empty() || arg[0] != '-')
		{
			return usage_error(out, err, "Unrecognized option ", arg);
		}
		// Any number of leading dashes: -c, --c and ---collector are one option.
		const size_t name_start = arg.find_first_not_of('-');
		const option_entry *option = find_option(
		    name_start == std::string::npos ? std::string() : arg.substr(name_start));
		if(option == nullptr)
		{
			return usage_error(out, err, "Argument error: ", arg);
		}
		std::string value;
		if(option->takes_value)
		{
			if(i + 1 >= argc)
			{
				return usage_error(out, err, "Argument error: ", arg);
			}
			value = argv[++i];
		}
		if(!option->apply(settings, value))
		{
			// The refused value, with its control characters visible; a
			// password only by its option.
			return usage_error(out, err, "Argument error: ",
			                   option->secret ? arg
			                                  : trovi_utils::escape_control(value));
		}
	}
	return options_result::ok;
}

bool needs_configuration(const linkprobe_settings &s)
{
	if(s.read_configuration)
	{
		return true;
	}
	const bool any_connection_option =
	    !s.customer_key.empty() || !s.collector_host.empty() || s.collector_port != 0 ||
	    s.collector_ssl_given || s.verify_collector_given || !s.collector_ca_cert.empty() ||
	    !s.proxy_host.empty() || s.proxy_port != 0 || !s.proxy_user.empty() ||
	    !s.proxy_password.empty() || s.proxy_ssl_given || s.verify_proxy_given ||
	    !s.proxy_ca_cert.empty();
	return !any_connection_option;
}
