/*
 * Holds log lines in a bounded queue until g_log exists, then replays them. Each line keeps its
 * sink's component and tag, so thresholds are looked up at replay and not when the line was saved.
 */
#include "logging/common_logger_cache.h"

#include "logging/common_logger.h"
#include "thread_safe_container/blocking_queue.h"

namespace
{
struct cached_line
{
	const std::string *component = nullptr;
	const std::string *tag = nullptr;
	std::string text;
	Poco::Message::Priority priority = Poco::Message::PRIO_INFORMATION;
};

using line_queue = thread_safe_container::blocking_queue<cached_line>;

line_queue &cache()
{
	// Built on first use, so a static object that logs during start-up finds the queue ready
	// whatever the initialisation order.
	static line_queue s_queue(common_logger_cache::CAPACITY);
	return s_queue;
}
} // namespace

void common_logger_cache::save(const std::string &component, const std::string &tag,
                               const std::string &text, Poco::Message::Priority p)
{
	// A full cache drops the line; log_and_purge says the cache was full.
	static_cast<void>(
	    cache().put(cached_line{&component, &tag, text, p}, line_queue::DEFAULT_PRIORITY));
}

void common_logger_cache::log_and_purge()
{
	log_and_purge(std::chrono::milliseconds(1000));
}

void common_logger_cache::log_and_purge(std::chrono::milliseconds idle_wait)
{
	if(!g_log)
	{
		return;
	}
	line_queue &queue = cache();
	const size_t total = queue.size(line_queue::HIGH_PRIORITY) +
	                     queue.size(line_queue::DEFAULT_PRIORITY) +
	                     queue.size(line_queue::LOW_PRIORITY);
	// Measured before draining, since the loop below empties the queue. Exactly 1000 waiting lines
	// already trigger the warning.
	if(total >= CAPACITY)
	{
		g_log->log("The common logger cache reached max capacity.",
		           Poco::Message::PRIO_WARNING);
	}
	cached_line line;
	// The wait applies to each line anew, so lines that arrive during the replay are written too.
	while(queue.get(&line, static_cast<uint64_t>(idle_wait.count())))
	{
		const int file_priority =
		    g_log->get_component_priority(*line.component, *line.tag, LOG_FILE);
		const int console_priority =
		    g_log->get_component_priority(*line.component, *line.tag, LOG_CONSOLE);
		g_log->log_check_component_priority(line.text, line.priority, file_priority,
		                                    console_priority);
	}
}
