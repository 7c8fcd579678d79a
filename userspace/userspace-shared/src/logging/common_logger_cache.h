#pragma once

#include <Poco/Message.h>

#include <chrono>
#include <string>

/**
 * Lines logged before any logger exists: at most 1000 kept (later ones are
 * dropped silently) and replayed in order, through the overrides in force at
 * replay time, once the program installs g_log.
 */
class common_logger_cache
{
public:
	static const unsigned CAPACITY = 1000;

	/** component and tag must outlive the cache (they belong to static sinks). */
	static void save(const std::string &component, const std::string &tag,
	                 const std::string &text, Poco::Message::Priority p);

	/** Replays every saved line; returns once no line arrives for one second. */
	static void log_and_purge();
	/** As above with the given wait for the next line. */
	static void log_and_purge(std::chrono::milliseconds idle_wait);
};
