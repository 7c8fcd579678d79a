#include "watchdog/watchdog_runnable.h"

#include "logging/log_sink.h"
#include "platform/agent_platform.h"

#include <Poco/ErrorHandler.h>

#include <limits>

namespace
{
const log_sink s_log_sink(__FILE__, "");
} // namespace

watchdog_runnable::watchdog_runnable(const std::string &name,
                                     const std::function<bool()> &is_terminated)
    : m_fatal_error(false), m_last_heartbeat_ms(0), m_pthread_id(0), m_timeout_ms(0), m_name(name),
      m_is_terminated(is_terminated)
{
}

watchdog_runnable::~watchdog_runnable() = default;

int64_t watchdog_runnable::get_watchdog_time()
{
	return static_cast<int64_t>(tvagent::get_agent_platform()->monotonic_coarse_ns() / 1000000);
}

void watchdog_runnable::run()
{
	s_log_sink.log(Poco::Message::PRIO_INFORMATION, __LINE__, "%s starting", m_name.c_str());
	m_pthread_id.store(pthread_self());
	try
	{
		do_run();
	}
	catch(const watchdog_runnable_fatal_error &e)
	{
		if(m_name != e.component())
		{
			s_log_sink.log(
			    Poco::Message::PRIO_FATAL, __LINE__,
			    "Fatal error occurred in %s on %s. Terminating gracefully. Detail: %s",
			    e.component(), m_name.c_str(), e.what());
		}
		else
		{
			s_log_sink.log(
			    Poco::Message::PRIO_FATAL, __LINE__,
			    "Fatal error occurred in %s. Terminating gracefully. Detail: %s",
			    m_name.c_str(), e.what());
		}
		m_fatal_error.store(true);
		Poco::ErrorHandler::handle(e);
	}
	catch(const std::exception &e)
	{
		s_log_sink.log(
		    Poco::Message::PRIO_FATAL, __LINE__,
		    "Unexpected fatal error occurred in %s. Terminating gracefully. Detail: %s",
		    m_name.c_str(), e.what());
		m_fatal_error.store(true);
		Poco::ErrorHandler::handle(e);
	}
	catch(...)
	{
		s_log_sink.log(Poco::Message::PRIO_FATAL, __LINE__,
		               "Unknown fatal error occurred on %s. Terminating gracefully.",
		               m_name.c_str());
		m_fatal_error.store(true);
		Poco::ErrorHandler::handle();
	}
	s_log_sink.log(Poco::Message::PRIO_INFORMATION, __LINE__, "%s terminating", m_name.c_str());
}

bool watchdog_runnable::heartbeat()
{
	if(m_is_terminated && m_is_terminated())
	{
		return false;
	}
	m_last_heartbeat_ms.store(get_watchdog_time());
	return true;
}

void watchdog_runnable::timeout_ms(uint64_t timeout)
{
	if(m_last_heartbeat_ms.load() != 0)
	{
		s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__,
		               "Attempted to set %s timeout after runnable started.",
		               m_name.c_str());
		return;
	}
	// Keeping only the low 32 bits would make 2^32 + 1 ms a 1 ms time-out.
	const uint64_t largest = std::numeric_limits<uint32_t>::max();
	m_timeout_ms = static_cast<uint32_t>(timeout > largest ? largest : timeout);
}

bool watchdog_runnable::is_timed_out(const std::string &name, uint64_t last_heartbeat_ms,
                                     uint64_t timeout_ms, int64_t &ms_since)
{
	if(last_heartbeat_ms == 0)
	{
		return false;
	}
	ms_since = get_watchdog_time() - static_cast<int64_t>(last_heartbeat_ms);
	return timeout_ms != 0 && ms_since > static_cast<int64_t>(timeout_ms);
}

watchdog_runnable::health watchdog_runnable::is_healthy(int64_t &ms_since_heartbeat) const
{
	const bool timed_out =
	    is_timed_out(m_name, static_cast<uint64_t>(m_last_heartbeat_ms.load()), m_timeout_ms,
	                 ms_since_heartbeat);
	if(!is_component_healthy())
	{
		s_log_sink.log(
		    Poco::Message::PRIO_FATAL, __LINE__,
		    "Fatal error occurred in %s. Terminating immediately and restarting.",
		    m_name.c_str());
		return FATAL_ERROR;
	}
	if(m_fatal_error.load())
	{
		return FATAL_ERROR;
	}
	return timed_out ? TIMEDOUT : HEALTHY;
}

void watchdog_runnable::log_report() const
{
	s_log_sink.log(Poco::Message::PRIO_INFORMATION, __LINE__, "%s last activity %ld ms ago",
	               m_name.c_str(),
	               static_cast<long>(get_watchdog_time() - m_last_heartbeat_ms.load()));
}
