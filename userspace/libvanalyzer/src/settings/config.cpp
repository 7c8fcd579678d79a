#include "settings/config.h"

#include "logger/trovi_logger.h"
#include "logging/log_sink.h"
#include "trovi_exception.h"
#include "uri/uri.h"

namespace
{
log_sink s_log(__FILE__, "");
} // namespace

void trovi_configuration::set_percentiles(
    const std::set<double> &percentiles,
    const std::shared_ptr<proc_filter::group_pctl_conf> &group_pctl_conf)
{
	m_percentiles = percentiles;
	m_group_pctl_conf = group_pctl_conf;
}

void trovi_configuration::set_mesos_uri(std::string &target, const std::string &text)
{
	if(text.empty())
	{
		target.clear();
		return;
	}
	try
	{
		uri address(text);
		address.set_path("");
		target = address.to_string(true);
	}
	catch(const trovi_exception &ex)
	{
		// The URI class quotes a rejected address with its credentials masked.
		g_logger.log(std::string("Error setting Mesos URI: ") + ex.what(),
		             trovi_logger::SEV_ERROR);
	}
}

std::string trovi_configuration::get_mesos_uri(const std::string &text) const
{
	if(text.empty())
	{
		return text;
	}
	uri address(text);
	if(!m_mesos_credentials.first.empty())
	{
		address.set_credentials(m_mesos_credentials.first, m_mesos_credentials.second);
	}
	return address.to_string(true);
}

const std::vector<std::string> &trovi_configuration::get_marathon_uris() const
{
	for(std::string &text : m_marathon_uris)
	{
		if(text.empty())
		{
			continue;
		}
		uri address(text);
		if(!m_marathon_credentials.first.empty())
		{
			address.set_credentials(m_marathon_credentials.first,
			                        m_marathon_credentials.second);
		}
		text = address.to_string(true);
	}
	return m_marathon_uris;
}

void trovi_configuration::set_marathon_uris(const std::vector<std::string> &uris)
{
	for(const std::string &text : uris)
	{
		if(!text.empty())
		{
			uri::check(text);
		}
	}
	m_marathon_uris = uris;
}

void trovi_configuration::set_procfs_scan_procs(const std::set<std::string> &names)
{
	m_procfs_scan_procs = names;
	for(const std::string &name : m_procfs_scan_procs)
	{
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, "procfs_scan_proc: %s",
		          name.c_str());
	}
}
