#include "running_state/running_state.h"

#include "logging/log_sink.h"
#include "platform/agent_platform.h"

#include <signal.h>

#include <thread>

namespace tvagent
{
namespace
{
const log_sink s_log_sink(__FILE__, "");
const uint64_t SECOND_NS = 1000000000ull;
const uint64_t KILL_DELAY_NS = 5 * SECOND_NS;
} // namespace

type_config<unsigned long>
    c_shutdown_deadman(30, "How long to wait for graceful shutdown before sigkilling ourselves",
                       "shutdown_deadman", "", "");

running_state running_state::m_instance;

running_state::running_state()
    : m_terminated(false), m_exit_code(0), m_deadman_enabled(true), m_main_thread_tid(0)
{
}

void running_state::shut_down()
{
	request(0, "Shutting down tvagent process gracefully.");
}

void running_state::restart()
{
	request(70, "Restarting tvagent process gracefully.");
}

void running_state::restart_for_config_update()
{
	request(
	    18,
	    "Restarting tvagent process gracefully because a configuration update was received.");
}

void running_state::terminate(unsigned char exit_code, const char *reason)
{
	request(exit_code, reason);
}

void running_state::request(unsigned char exit_code, const char *reason)
{
	std::lock_guard<std::mutex> lock(m_request_mutex);
	if(!m_terminated.load())
	{
		if(s_log_sink.is_enabled(Poco::Message::PRIO_INFORMATION))
		{
			s_log_sink.log(Poco::Message::PRIO_INFORMATION, __LINE__, "%s", reason);
		}
		m_exit_code.store(exit_code);
		m_terminated.store(true);
		if(m_deadman_enabled)
		{
			const unsigned long main_thread = m_main_thread_tid;
			std::thread([main_thread]() { run_shutdown_deadman(main_thread); })
			    .detach();
		}
		return;
	}
	if(exit_code != m_exit_code.load() && s_log_sink.is_enabled(Poco::Message::PRIO_DEBUG))
	{
		s_log_sink.log(Poco::Message::PRIO_DEBUG, __LINE__,
		               "Ignoring additional call to terminate. Only the first call is "
		               "obeyed. Ignoring \"%s\"",
		               reason);
	}
}

void running_state::reset_for_test()
{
	std::lock_guard<std::mutex> lock(m_request_mutex);
	m_exit_code.store(0);
	m_terminated.store(false);
	m_deadman_enabled = false;
}

void running_state::run_shutdown_deadman(unsigned long main_thread_tid)
{
	const agent_platform *os = get_agent_platform();
	for(unsigned long waited = 0; waited < c_shutdown_deadman.get_value(); ++waited)
	{
		const Poco::Message::Priority priority =
		    waited % 5 == 0 ? Poco::Message::PRIO_INFORMATION : Poco::Message::PRIO_DEBUG;
		if(s_log_sink.is_enabled(priority))
		{
			s_log_sink.log(priority, __LINE__,
			               "Waited %ld seconds for graceful shutdown to complete",
			               static_cast<long>(waited));
		}
		os->sleep_ns(SECOND_NS);
	}
	if(s_log_sink.is_enabled(Poco::Message::PRIO_FATAL))
	{
		s_log_sink.log(
		    Poco::Message::PRIO_FATAL, __LINE__,
		    "Process did not terminate after %ld seconds. Forcefully terminating.",
		    static_cast<long>(c_shutdown_deadman.get_value()));
	}
	// Without a registered main thread there is no thread to abort: abort the process.
	if(main_thread_tid != 0)
	{
		os->pthread_kill(static_cast<pthread_t>(main_thread_tid), SIGABRT);
	}
	else
	{
		os->kill(os->getpid(), SIGABRT);
	}
	os->sleep_ns(KILL_DELAY_NS);
	os->kill(os->getpid(), SIGKILL);
	if(s_log_sink.is_enabled(Poco::Message::PRIO_ERROR))
	{
		s_log_sink.log(Poco::Message::PRIO_ERROR, __LINE__, "Something went wrong.");
	}
}
} // namespace tvagent
