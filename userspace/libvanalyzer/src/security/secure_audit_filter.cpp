/*
 * Decides which commands, connections and file writes the activity audit leaves out. Commands are
 * counted per container, working directory and command line; past a threshold they are dropped and
 * the process behind them is marked in the connection and file caches. Connections and file writes
 * are not counted towards a limit of their own: they are dropped once their process carries a high
 * enough mark. The discard methods share the caches, the statistics and two time windows, and with
 * filtering enabled each call moves the windows on before it touches a cache.
 */
#include "security/secure_audit_filter.h"

#include "logging/log_sink.h"

namespace
{
log_sink s_log(__FILE__, "");

constexpr uint64_t c_ns_per_s = 1000000000ULL;
// Makes a window end early: with the default length of 28800 s, a gate is due once more than 28790
// s have passed since its start.
constexpr uint64_t c_window_slack_ns = 10 * c_ns_per_s;

// The format must take its values in this order: discarded, seen, percentage, entries, max,
// percentage. Both divisions are guarded, since a quiet window has seen 0 events and max is the
// raw setting, which may be 0 or less. 5 discarded out of 20 seen prints as 25.00%.
void log_usage(const char *format, uint32_t discarded, uint32_t seen, size_t entries, int max)
{
	const float discarded_pct =
	    seen == 0 ? 0.0f : static_cast<float>(discarded) / static_cast<float>(seen) * 100.0f;
	const float usage_pct =
	    max <= 0 ? 0.0f : static_cast<float>(entries) / static_cast<float>(max) * 100.0f;
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__, format, discarded, seen,
	          static_cast<double>(discarded_pct), static_cast<int>(entries), max,
	          static_cast<double>(usage_pct));
}
} // namespace

type_config<bool>
    secure_audit_filter::c_secure_audit_filter_enabled(true, "Enable activity audit filtering",
                                                       "secure_audit_filter", "enabled", "");
type_config<bool> secure_audit_filter::c_secure_audit_filter_commands_enabled(
    true, "Enable activity audit filtering on commands", "secure_audit_filter", "commands_enabled",
    "");
type_config<bool> secure_audit_filter::c_secure_audit_filter_connections_enabled(
    true, "Enable activity audit filtering on connections", "secure_audit_filter",
    "connections_enabled", "");
type_config<bool> secure_audit_filter::c_secure_audit_filter_files_enabled(
    true, "Enable activity audit filtering on files", "secure_audit_filter", "files_enabled", "");
type_config<int> secure_audit_filter::c_secure_audit_filter_commands_threshold(
    10, "Minimum threshold for commands filtering", "secure_audit_filter", "commands_threshold",
    "");
type_config<int> secure_audit_filter::c_secure_audit_filter_connections_threshold(
    20, "Minimum threshold for connections filtering", "secure_audit_filter",
    "connections_threshold", "");
type_config<int> secure_audit_filter::c_secure_audit_filter_files_threshold(
    20, "Minimum threshold for files filtering", "secure_audit_filter", "files_threshold", "");
type_config<int> secure_audit_filter::c_secure_audit_filter_commands_max_lru(
    10000, "Maximum LRU cache size", "secure_audit_filter", "commands_max_lru", "");
type_config<int> secure_audit_filter::c_secure_audit_filter_connections_max_lru(
    40000, "Maximum LRU cache size", "secure_audit_filter", "connections_max_lru", "");
type_config<int> secure_audit_filter::c_secure_audit_filter_files_max_lru(40000,
                                                                          "Maximum LRU cache size",
                                                                          "secure_audit_filter",
                                                                          "files_max_lru", "");
type_config<int> secure_audit_filter::c_secure_audit_filter_sliding_window(
    28800, "Sliding window for counters", "secure_audit_filter", "sliding_window", "");
type_config<int> secure_audit_filter::c_secure_audit_filter_stats_window(28800,
                                                                         "Sliding window for stats",
                                                                         "secure_audit_filter",
                                                                         "stats_window", "");

// The window lengths are read once, here, while the thresholds are read again on each call.
secure_audit_filter::secure_audit_filter()
{
	make_caches(m_commands, m_connections, m_files);
	// Widened before the multiplication: 28800 s make 28,800,000,000,000 ns, more than a 32-bit
	// int can hold.
	m_window.m_length =
	    static_cast<uint64_t>(c_secure_audit_filter_sliding_window.get_value()) * c_ns_per_s;
	m_stats_window.m_length =
	    static_cast<uint64_t>(c_secure_audit_filter_stats_window.get_value()) * c_ns_per_s;
	m_window.m_slack = m_stats_window.m_slack = c_window_slack_ns;
}

// Raises a setting below 1 to 1, so that no cache is created with a zero or negative size. The
// warning is logged again at each window switch, because make_caches reads the settings anew.
long secure_audit_filter::cache_size(const type_config<int> &setting)
{
	const int size = setting.get_value();
	if(size >= 1)
	{
		return size;
	}
	s_log.log(Poco::Message::PRIO_WARNING, __LINE__,
	          "secure_audit_filter - %s %d is below 1, using 1",
	          setting.get_key_string().c_str(), size);
	return 1;
}

// Serves the constructor and reset_lru. Caches already held are destroyed, so no reference to one
// may be kept across this call.
void secure_audit_filter::make_caches(std::unique_ptr<cache> &commands,
                                      std::unique_ptr<cache> &connections,
                                      std::unique_ptr<cache> &files)
{
	commands.reset(new cache(cache_size(c_secure_audit_filter_commands_max_lru)));
	connections.reset(new cache(cache_size(c_secure_audit_filter_connections_max_lru)));
	files.reset(new cache(cache_size(c_secure_audit_filter_files_max_lru)));
}

std::string secure_audit_filter::cmd_to_key(const std::string &container_id, const std::string &cwd,
                                            const std::string &cmdline)
{
	// The process id is left out on purpose of the count: separate processes running the same
	// command line in the same directory and container add up.
	return container_id + cwd + cmdline;
}

// The marking in discard_activity_audit_command and the lookup in
// discard_activity_audit_connection both go through here; with differing keys the marks would not
// be found.
std::string secure_audit_filter::conn_to_key(const std::string &container_id,
                                             const std::string &comm, uint64_t pid)
{
	return container_id + comm + std::to_string(pid);
}

std::string secure_audit_filter::file_to_key(const std::string &container_id,
                                             const std::string &comm, uint64_t pid)
{
	// Gives the same text as conn_to_key. The marks stay apart because each kind has its own
	// cache.
	return container_id + comm + std::to_string(pid);
}

// Driven by event times and not by a timer: a window that has run out ends at the next event
// checked, and that event already belongs to the new one. The two gates run independently, each
// with its own length.
void secure_audit_filter::change_window_on_interval(uint64_t ts)
{
	if(m_window.due(ts))
	{
		reset_lru();
		m_window.m_start = ts;
	}
	if(m_stats_window.due(ts))
	{
		print_reset_counters(ts);
		m_stats_window.m_start = ts;
	}
}

void secure_audit_filter::reset_lru()
{
	s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
	          "secure_audit_filter - switching to next filtering window");
	make_caches(m_commands, m_connections, m_files);
}

void secure_audit_filter::print_reset_counters(uint64_t)
{
	if(s_log.is_enabled(Poco::Message::PRIO_INFORMATION))
	{
		// The setting is in seconds; the default of 28800 is printed as 480 min.
		s_log.log(Poco::Message::PRIO_INFORMATION, __LINE__,
		          "secure_audit_filter - stats for last %d min",
		          c_secure_audit_filter_stats_window.get_value() / 60);
		log_usage(
		    "secure_audit_filter - cmds (%d/%d - %.2f%%) - cache usage (%d/%d - %.2f%%)",
		    m_commands_discarded, m_commands_seen, m_commands->size(),
		    c_secure_audit_filter_commands_max_lru.get_value());
		log_usage(
		    "secure_audit_filter - conn (%d/%d - %.2f%%) - cache usage (%d/%d - %.2f%%)",
		    m_connections_discarded, m_connections_seen, m_connections->size(),
		    c_secure_audit_filter_connections_max_lru.get_value());
		log_usage(
		    "secure_audit_filter - file (%d/%d - %.2f%%) - cache usage (%d/%d - %.2f%%)",
		    m_files_discarded, m_files_seen, m_files->size(),
		    c_secure_audit_filter_files_max_lru.get_value());
	}
	// Cleared even when the log level suppresses the report, so the counts never span more than
	// one stats window.
	m_commands_seen = m_connections_seen = m_files_seen = 0;
	m_commands_discarded = m_connections_discarded = m_files_discarded = 0;
}

// Returns true when the command is to be left out. comm and pid play no part in the count; they
// only identify the process to mark.
bool secure_audit_filter::discard_activity_audit_command(const std::string &container_id,
                                                         const std::string &cwd,
                                                         const std::string &cmdline,
                                                         const std::string &comm, uint64_t pid,
                                                         uint64_t ts)
{
	if(!c_secure_audit_filter_enabled.get_value() ||
	   !c_secure_audit_filter_commands_enabled.get_value())
	{
		return false;
	}
	change_window_on_interval(ts);
	const std::string key = cmd_to_key(container_id, cwd, cmdline);
	++m_commands_seen;
	// With the threshold at 10, a stored count of 9 becomes 10 and the command is kept; a stored
	// 10 becomes 11 and it is dropped. The new count is stored in both cases, so further repeats
	// stay above the threshold while the entry remains in the cache.
	const int count = m_commands->Get(key) + 1;
	m_commands->add(key, count);
	if(count <= c_secure_audit_filter_commands_threshold.get_value())
	{
		return false;
	}
	// Mark the process: once its marks exceed their thresholds, its
	// connections and file writes are dropped too.
	if(c_secure_audit_filter_connections_enabled.get_value())
	{
		const std::string conn_key = conn_to_key(container_id, comm, pid);
		// Each dropped command adds one full threshold, and discard_marked asks for strictly more
		// than that. With 20, a mark of 20 still lets connections through; the next dropped
		// command of the process raises it to 40 and they are dropped.
		m_connections->add(conn_key,
		                   m_connections->Get(conn_key) +
		                       c_secure_audit_filter_connections_threshold.get_value());
	}
	if(c_secure_audit_filter_files_enabled.get_value())
	{
		const std::string file_key = file_to_key(container_id, comm, pid);
		m_files->add(file_key, m_files->Get(file_key) +
		                           c_secure_audit_filter_files_threshold.get_value());
	}
	++m_commands_discarded;
	return true;
}

// Reads the mark without raising it, so a process with many connections or file writes but no
// dropped commands is not filtered here. seen counts every check, discarded just the hits.
bool secure_audit_filter::discard_marked(cache &marks, const std::string &key, int threshold,
                                         uint32_t &seen, uint32_t &discarded)
{
	++seen;
	if(marks.Get(key) > threshold)
	{
		++discarded;
		return true;
	}
	return false;
}

bool secure_audit_filter::discard_activity_audit_connection(const std::string &container_id,
                                                            const std::string &comm, uint64_t pid,
                                                            uint64_t ts)
{
	if(!c_secure_audit_filter_enabled.get_value() ||
	   !c_secure_audit_filter_connections_enabled.get_value())
	{
		return false;
	}
	change_window_on_interval(ts);
	// The cache is dereferenced after the window change, since a switch replaces it; a reference
	// taken before would be left dangling.
	return discard_marked(*m_connections, conn_to_key(container_id, comm, pid),
	                      c_secure_audit_filter_connections_threshold.get_value(),
	                      m_connections_seen, m_connections_discarded);
}

bool secure_audit_filter::discard_activity_audit_file(const std::string &container_id,
                                                      const std::string &comm, uint64_t pid,
                                                      uint64_t ts)
{
	if(!c_secure_audit_filter_enabled.get_value() ||
	   !c_secure_audit_filter_files_enabled.get_value())
	{
		return false;
	}
	change_window_on_interval(ts);
	// Uses the file marks and the file threshold, so this filter works even when the one for
	// connections is switched off.
	return discard_marked(*m_files, file_to_key(container_id, comm, pid),
	                      c_secure_audit_filter_files_threshold.get_value(), m_files_seen,
	                      m_files_discarded);
}
