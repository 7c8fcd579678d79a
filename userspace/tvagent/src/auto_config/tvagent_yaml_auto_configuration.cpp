#include "auto_config/tvagent_yaml_auto_configuration.h"

#include "config/yaml_configuration.h"
#include "logging/log_sink.h"
#include "running_state/running_state.h"

namespace
{

const log_sink s_log(__FILE__, "");

const char *const s_unchanged = "default";

} // namespace

const std::string tvagent_yaml_auto_configuration::s_file_header =
    "#\n"
    "# WARNING: Velmor Agent auto configuration, don't edit.\n"
    "#          Please use \"tvagent.yaml\" instead. To disable it, put\n"
    "#          \"auto_config: false\" on \"tvagent.yaml\" and then delete this file.\n"
    "#\n";

tvagent_yaml_auto_configuration::tvagent_yaml_auto_configuration(
    const std::string &file_name, const std::string &config_directory)
    : tvagent_auto_configuration(file_name, config_directory, s_file_header),
      // The identity and the collector link, plus the trust anchors and the
      // root they are resolved against: a push must not redirect the agent.
      m_forbidden_keys{"auto_config",    "customerid",  "collector",
                       "collector_port", "ssl",         "ssl_verify_certificate",
                       "ca_certificate", "compression", "ca_cert_dir",
                       "ca_cert_paths",  "rootdir"}
{
}

bool tvagent_yaml_auto_configuration::validate(const std::string &data, std::string &errstr)
{
	if(data.empty())
	{
		return true;
	}
	yaml_configuration pushed(data);
	if(!pushed.errors().empty())
	{
		errstr = "New auto config is not valid, skipping it";
		return false;
	}
	for(const auto &key : m_forbidden_keys)
	{
		// A value that is no string (a list, a map) records an error and is
		// refused as well.
		const size_t errors_before = pushed.errors().size();
		const std::string value = pushed.get_scalar<std::string>(key, s_unchanged);
		if(value != s_unchanged || pushed.errors().size() != errors_before)
		{
			errstr = "Overriding key=" + key + " on autoconfig is forbidden";
			return false;
		}
	}
	return true;
}

void tvagent_yaml_auto_configuration::apply(tvagent_configuration &config)
{
	if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "New agent auto config file applied");
	}
	tvagent::running_state::instance().restart_for_config_update();
}
