#include "backtrace/backtrace_manager.h"

#include "logging/log_sink.h"
#include "platform/agent_platform.h"

#include <execinfo.h>
#include <sys/uio.h>

#include <cstdlib>

namespace
{
// Throws can happen before this file's statics are built: both the sink
// and the manager are made on first use.
const log_sink &sink()
{
	static const log_sink s_log_sink(__FILE__, "");
	return s_log_sink;
}

// Set while this thread holds a manager's mutex.
thread_local bool t_holding_lock = false;

class holding
{
public:
	explicit holding(std::mutex &mutex) : m_lock(mutex) { t_holding_lock = true; }
	~holding() { t_holding_lock = false; }

private:
	std::lock_guard<std::mutex> m_lock;
};

void log_disabled(const std::string &reason)
{
	if(sink().is_enabled(Poco::Message::PRIO_DEBUG))
	{
		sink().log(Poco::Message::PRIO_DEBUG, __LINE__, "Backtraces disabled: %s",
		           reason.c_str());
	}
}
} // namespace

const std::string backtrace_manager::BACKTRACES_DISABLED_SYMBOL = "Backtraces disabled";

backtrace_manager &backtrace_manager::instance()
{
	static backtrace_manager *s_instance = new backtrace_manager();
	return *s_instance;
}

bool backtrace_manager::is_enabled()
{
	holding lock(m_mutex);
	return m_reason.empty();
}

void backtrace_manager::disable(const std::string &reason)
{
	holding lock(m_mutex);
	if(m_reason.empty())
	{
		m_reason = reason;
		sink().log(Poco::Message::PRIO_WARNING, __LINE__, "Backtraces disabled: %s",
		           reason.c_str());
		return;
	}
	if(sink().is_enabled(Poco::Message::PRIO_DEBUG))
	{
		sink().log(Poco::Message::PRIO_DEBUG, __LINE__,
		           "Backtrace disable(%s): already disabled: %s", m_reason.c_str(),
		           reason.c_str());
	}
}

int backtrace_manager::get_backtrace(void **frames, int max)
{
	if(t_holding_lock)
	{
		return 0;
	}
	holding lock(m_mutex);
	if(!m_reason.empty())
	{
		log_disabled(m_reason);
		return 0;
	}
	return backtrace(frames, max);
}

char **backtrace_manager::get_backtrace_symbols(void *const *frames, int count)
{
	holding lock(m_mutex);
	if(m_reason.empty())
	{
		return backtrace_symbols(frames, count);
	}
	log_disabled(m_reason);
	if(count <= 0)
	{
		return nullptr;
	}
	char **symbols = static_cast<char **>(malloc(sizeof(char *) * static_cast<size_t>(count)));
	if(symbols == nullptr)
	{
		return nullptr;
	}
	for(int i = 0; i < count; ++i)
	{
		symbols[i] = const_cast<char *>(BACKTRACES_DISABLED_SYMBOL.c_str());
	}
	return symbols;
}

void backtrace_manager::print_backtrace_symbols_fd(void *const *frames, int count, int fd)
{
	holding lock(m_mutex);
	if(m_reason.empty())
	{
		backtrace_symbols_fd(frames, count, fd);
		return;
	}
	char newline = '\n';
	const iovec pieces[] = {{const_cast<char *>(BACKTRACES_DISABLED_SYMBOL.data()),
	                         BACKTRACES_DISABLED_SYMBOL.size()},
	                        {&newline, 1}};
	for(int i = 0; i < count; ++i)
	{
		// Best effort: this runs while reporting a failure already.
		(void)tvagent::get_agent_platform()->writev(fd, pieces, 2);
	}
}
