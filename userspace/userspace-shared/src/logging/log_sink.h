#pragma once

#include <Poco/Message.h>

#include <atomic>
#include <cstdarg>
#include <string>
#include <vector>

/**
 * The logging front end of one source file: a static object tagged with the
 * file's base name (and an optional component) that prefixes "tag:line: " to
 * printf-style lines and hands them to the process-wide logger g_log, or to
 * the early-log cache while no logger is installed. Call sites test
 * is_enabled before log so that nothing is formatted for a filtered line.
 */
class log_sink
{
public:
	/** file: the source path (__FILE__); component: empty or an area name. */
	log_sink(const std::string &file, const std::string &component);

	/** Whether a line of priority p would be written now; always true with no logger. */
	bool is_enabled(Poco::Message::Priority p) const;

	void log(Poco::Message::Priority p, int line, const char *fmt, ...) const
	    __attribute__((format(printf, 4, 5)));
	/** Writes a ready text; a percent sign in it is written unchanged. */
	void log(Poco::Message::Priority p, int line, const std::string &text) const;

	/** Formats a text without the prefix, for exception and message texts. */
	std::string build(const char *fmt, ...) const __attribute__((format(printf, 2, 3)));
	/** Formats with the prefix when line is not 0. */
	std::string build(int line, const char *fmt, va_list &args) const;
	/**
	 * One formatting pass into buffer; returns the bytes the whole line needs,
	 * terminating NUL included (more than the buffer's size means: grow and redo).
	 */
	size_t generate_log(std::vector<char> &buffer, int line, const char *fmt,
	                    va_list &args) const;

	const std::string &tag() const { return m_tag; }
	const std::string &component() const { return m_component; }

private:
	void resolve_priorities() const;
	void write(Poco::Message::Priority p, int line, const char *fmt, va_list &args) const;

	std::string m_component;
	std::string m_tag;
	// Resolved on first use against g_log and kept; threads racing on the
	// first use store the same values.
	mutable std::atomic<int> m_file_priority{-1};
	mutable std::atomic<int> m_console_priority{-1};
};
