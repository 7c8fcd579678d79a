#pragma once

#include "logger/trovi_logger.h"

#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

/** Selects one side of the process-wide logger. */
enum log_destination
{
	LOG_FILE = 0,
	LOG_CONSOLE = 1
};

/**
 * The process-wide logger: writes each line to up to two Poco loggers (file
 * and console, not owned, possibly the same object), each with a default
 * priority and per-component overrides ("component: priority" entries), and
 * tells an observer the priority of every line. The override tables are
 * filled at construction and only read afterwards.
 *
 * A priority setting is an int: a line of priority p passes a setting P when
 * P >= p, and -1 lets nothing through (it is not a Poco priority value).
 */
class common_logger
{
public:
	/** Told the priority of each line the logger writes. */
	class log_observer
	{
	public:
		virtual ~log_observer() = default;
		virtual void notify(Poco::Message::Priority priority) = 0;
	};

	/** Both priorities -1: nothing passes. */
	common_logger(Poco::Logger *file_log, Poco::Logger *console_log);
	common_logger(Poco::Logger *file_log, Poco::Logger *console_log, int file_priority,
	              int console_priority, const std::vector<std::string> &file_config_vector,
	              const std::vector<std::string> &console_config_vector);

	/** Parses "component: priority" entries into the destination's override table. */
	void init_log_component_priorities(const std::vector<std::string> &config_vector,
	                                   log_destination destination);

	/** The destination's setting for a sink: its tag's override, its component's, else the
	 * default. */
	int get_component_priority(const std::string &component, const std::string &tag,
	                           log_destination destination) const;

	bool is_enabled(Poco::Message::Priority p) const;
	bool is_enabled(Poco::Message::Priority p, int file_priority, int console_priority) const;

	/** Writes text at p with the default priorities; overrides are not consulted. */
	void log(const std::string &text, Poco::Message::Priority p);
	void trace(const std::string &text) { log(text, Poco::Message::PRIO_TRACE); }
	void debug(const std::string &text) { log(text, Poco::Message::PRIO_DEBUG); }
	void information(const std::string &text) { log(text, Poco::Message::PRIO_INFORMATION); }
	void notice(const std::string &text) { log(text, Poco::Message::PRIO_NOTICE); }
	void warning(const std::string &text) { log(text, Poco::Message::PRIO_WARNING); }
	void error(const std::string &text) { log(text, Poco::Message::PRIO_ERROR); }
	void critical(const std::string &text) { log(text, Poco::Message::PRIO_CRITICAL); }
	void fatal(const std::string &text) { log(text, Poco::Message::PRIO_FATAL); }

	/** Delivers text to each side whose given priority lets p through, then notifies the
	 * observer. */
	void log_check_component_priority(const std::string &text, Poco::Message::Priority p,
	                                  int file_priority, int console_priority);

	/** An empty pointer installs a silent observer. */
	void set_observer(std::shared_ptr<log_observer> observer);

	/** Bridge from the trovi library's logger (trovi_logger::add_callback_log). */
	static void trovi_logger_callback(std::string &&text, trovi_logger::severity severity);

	bool has_file_log() const { return m_file_log != nullptr; }
	bool has_console_log() const { return m_console_log != nullptr; }

private:
	Poco::Logger *m_file_log;
	Poco::Logger *m_console_log;
	int m_file_priority;
	int m_console_priority;
	std::unordered_map<std::string, int> m_file_overrides;
	std::unordered_map<std::string, int> m_console_overrides;
	std::shared_ptr<log_observer> m_observer;
};

/** The process-wide logger; null until the program installs one. */
extern std::unique_ptr<common_logger> g_log;
