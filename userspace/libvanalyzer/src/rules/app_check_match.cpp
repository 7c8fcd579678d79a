// The application checks' matching against the analyzer's thread records:
// the checks are settings, below the records, and are judged here, above them.
#include "records/analyzer_thread.h"
#include "settings/app_check.h"

#include "logger/trovi_logger.h"

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

namespace
{
const std::string SOLR_PORT_ARG = "-Djetty.port=";

bool contains(const std::string &text, const std::string &part)
{
	return text.find(part) != std::string::npos;
}

/** The process's listening ports, scanned once when never built. */
const std::set<uint16_t> &listening_ports(thread_analyzer_info *tinfo)
{
	if(!tinfo->m_listening_ports)
	{
		tinfo->scan_listening_ports(false);
	}
	static const std::set<uint16_t> s_none;
	return tinfo->m_listening_ports ? *tinfo->m_listening_ports : s_none;
}
} // namespace

bool app_check::match(thread_analyzer_info *tinfo) const
{
	bool ret;
	if(!m_comm_pattern.empty())
	{
		ret = contains(tinfo->get_comm(), m_comm_pattern);
		if(!m_exe_pattern.empty())
		{
			ret = ret && contains(tinfo->get_exe(), m_exe_pattern);
		}
	}
	else if(!m_exe_pattern.empty())
	{
		ret = contains(tinfo->get_exe(), m_exe_pattern);
	}
	else
	{
		ret = m_port_pattern != 0 || !m_arg_pattern.empty();
	}
	if(ret && m_port_pattern != 0)
	{
		ret = listening_ports(tinfo).count(m_port_pattern) != 0;
	}
	if(ret && !m_arg_pattern.empty())
	{
		ret = false;
		for(const std::string &arg : tinfo->m_args)
		{
			if(contains(arg, m_arg_pattern))
			{
				ret = true;
				break;
			}
		}
	}
	return ret;
}

app_process::app_process(const app_check &check, thread_analyzer_info *tinfo)
    : m_pid(static_cast<int>(tinfo->m_pid)), m_vpid(static_cast<int>(tinfo->m_vpid)),
      m_ports(listening_ports(tinfo)), m_check(check)
{
	if(!is_solr())
	{
		return;
	}
	get_port_from_cmd(tinfo);
	if(m_ports.empty() && g_logger.get_severity() >= trovi_logger::SEV_DEBUG)
	{
		std::string cmdline = tinfo->get_comm();
		size_t shown = 0;
		for(const std::string &arg : tinfo->m_args)
		{
			if(shown == 10)
			{
				break;
			}
			cmdline += " " + arg;
			++shown;
		}
		if(shown == 10)
		{
			cmdline += " ...";
		}
		g_logger.format(trovi_logger::SEV_DEBUG,
		                "No listening ports found for solr process: %d: %s", m_pid,
		                cmdline.c_str());
	}
}

void app_process::get_port_from_cmd(thread_analyzer_info *tinfo)
{
	for(const std::string &arg : tinfo->m_args)
	{
		if(arg.size() <= SOLR_PORT_ARG.size() ||
		   arg.compare(0, SOLR_PORT_ARG.size(), SOLR_PORT_ARG) != 0)
		{
			continue;
		}
		const char *text = arg.c_str() + SOLR_PORT_ARG.size();
		char *end = nullptr;
		errno = 0;
		const long value = strtol(text, &end, 10);
		// A port outside 1 to 65535 is refused rather than cut to 16 bits.
		if(end == text || errno == ERANGE || value < 1 || value > 65535)
		{
			g_logger.format(trovi_logger::SEV_DEBUG,
			                "unable to get solr port from arg %s", arg.c_str());
		}
		else
		{
			m_solr_port = static_cast<uint16_t>(value);
		}
		return;
	}
}
