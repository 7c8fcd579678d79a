/*
 * Routes log lines to a file logger and a console logger, each with its own threshold.
 * Configuration entries are parsed at construction into one override table per destination, which
 * callers query through get_component_priority before passing the resulting thresholds to
 * log_check_component_priority. The plain log path uses the default thresholds instead. Both paths
 * end in the same delivery step, which also notifies the observer.
 */
#include "logging/common_logger.h"

#include "logging/log_sink.h"
#include "process/thread_utils.h"

#include <map>

std::unique_ptr<common_logger> g_log;

namespace
{
// Lookup is exact and case-sensitive: "info" is known, while "Info" and "information" are reported
// as unknown.
const std::map<std::string, int> s_priority_names = {
    {"fatal", Poco::Message::PRIO_FATAL},   {"critical", Poco::Message::PRIO_CRITICAL},
    {"error", Poco::Message::PRIO_ERROR},   {"warning", Poco::Message::PRIO_WARNING},
    {"notice", Poco::Message::PRIO_NOTICE}, {"info", Poco::Message::PRIO_INFORMATION},
    {"debug", Poco::Message::PRIO_DEBUG},   {"trace", Poco::Message::PRIO_TRACE},
};

class null_log_observer : public common_logger::log_observer
{
public:
	void notify(Poco::Message::Priority) override {}
};
} // namespace

common_logger::common_logger(Poco::Logger *file_log, Poco::Logger *console_log)
    : m_file_log(file_log), m_console_log(console_log), m_file_priority(-1), m_console_priority(-1),
      m_observer(std::make_shared<null_log_observer>())
{
}

common_logger::common_logger(Poco::Logger *file_log, Poco::Logger *console_log, int file_priority,
                             int console_priority,
                             const std::vector<std::string> &file_config_vector,
                             const std::vector<std::string> &console_config_vector)
    : m_file_log(file_log), m_console_log(console_log), m_file_priority(file_priority),
      m_console_priority(console_priority), m_observer(std::make_shared<null_log_observer>())
{
	// Parsing may already log a notice about a bad entry, so the loggers, default priorities and
	// observer must all be set in the initialiser list before this runs.
	init_log_component_priorities(file_config_vector, LOG_FILE);
	init_log_component_priorities(console_config_vector, LOG_CONSOLE);
}

void common_logger::init_log_component_priorities(const std::vector<std::string> &config_vector,
                                                  log_destination destination)
{
	for(const std::string &entry : config_vector)
	{
		// The separator is a colon plus a blank, so a tag that contains a bare colon survives:
		// "net:socket: debug" splits at 10 into "net:socket" and "debug". A bad entry is reported
		// and skipped, and a repeated component keeps its last priority.
		const size_t separator = entry.find(": ");
		if(separator == std::string::npos)
		{
			notice("common_logger: Unparseable string=" + entry);
			continue;
		}
		const std::string component = entry.substr(0, separator);
		const std::string name = entry.substr(separator + 2);
		auto it = s_priority_names.find(name);
		if(it == s_priority_names.end())
		{
			notice("common_logger: Unknown priority=" + name + " in config=" + entry);
			continue;
		}
		if(destination == LOG_FILE)
		{
			m_file_overrides[component] = it->second;
		}
		else if(destination == LOG_CONSOLE)
		{
			m_console_overrides[component] = it->second;
		}
	}
}

int common_logger::get_component_priority(const std::string &component, const std::string &tag,
                                          log_destination destination) const
{
	const auto &overrides = destination == LOG_FILE ? m_file_overrides : m_console_overrides;
	auto it = overrides.find(tag);
	if(it != overrides.end())
	{
		return it->second;
	}
	// Without this test an entry with nothing before its separator, stored under the empty name,
	// would apply to each sink that has no component.
	if(!component.empty())
	{
		it = overrides.find(component);
		if(it != overrides.end())
		{
			return it->second;
		}
	}
	return destination == LOG_FILE ? m_file_priority : m_console_priority;
}

bool common_logger::is_enabled(Poco::Message::Priority p) const
{
	return is_enabled(p, m_file_priority, m_console_priority);
}

bool common_logger::is_enabled(Poco::Message::Priority p, int file_priority,
                               int console_priority) const
{
	// Poco numbers severe priorities lower, so a threshold of warning (4) admits error (3) and
	// rejects information (6). A missing logger rejects whatever its threshold is.
	return (m_file_log != nullptr && file_priority >= p) ||
	       (m_console_log != nullptr && console_priority >= p);
}

void common_logger::log(const std::string &text, Poco::Message::Priority p)
{
	if(is_enabled(p))
	{
		log_check_component_priority(text, p, m_file_priority, m_console_priority);
	}
}

void common_logger::log_check_component_priority(const std::string &text, Poco::Message::Priority p,
                                                 int file_priority, int console_priority)
{
	Poco::Message message("common_logger", text, p);
	message.setTid(thread_utils::get_tid());
	if(m_file_log != nullptr && file_priority >= p)
	{
		m_file_log->log(message);
	}
	if(m_console_log != nullptr && console_priority >= p)
	{
		m_console_log->log(message);
	}
	// Sent once per call, even when both destinations took the line.
	m_observer->notify(p);
}

void common_logger::set_observer(std::shared_ptr<log_observer> observer)
{
	// An empty pointer is replaced so that delivery can call the observer without a null test.
	m_observer = observer ? std::move(observer) : std::make_shared<null_log_observer>();
}

void common_logger::trovi_logger_callback(std::string &&text, trovi_logger::severity severity)
{
	// Lines that come before g_log is installed are dropped here, not cached. The range test keeps
	// the cast below within the Poco priorities.
	if(!g_log || severity < trovi_logger::SEV_FATAL || severity > trovi_logger::SEV_TRACE)
	{
		return;
	}
	// The trovi library's severities have the same numbers as the priorities.
	g_log->log(text, static_cast<Poco::Message::Priority>(static_cast<int>(severity)));
}
