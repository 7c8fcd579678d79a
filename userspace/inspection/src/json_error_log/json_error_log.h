#pragma once

#include "tracing/token_bucket.h"

#include <cstdint>
#include <map>
#include <string>

/**
 * Where JSON that remote APIs sent and that failed to parse is reported:
 * appended to a file, and announced as a user event whose rate each source
 * is limited to. Configured once, while the agent prints its configuration;
 * used from one thread at a time.
 */
class json_error_log
{
public:
	json_error_log() = default;
	virtual ~json_error_log() = default;

	void set_json_parse_errors_file(const std::string &path)
	{
		m_json_parse_errors_file = path;
	}
	/** Tokens per second and bucket size of each new source's event budget. */
	void set_events_rate(double rate, uint32_t max_burst)
	{
		m_events_rate = rate;
		m_events_max_burst = max_burst;
	}

	const std::string &json_parse_errors_file() const { return m_json_parse_errors_file; }
	double events_rate() const { return m_events_rate; }
	uint32_t events_max_burst() const { return m_events_max_burst; }

	/**
	 * Records that json from uri failed to parse with errstr at ts_ns:
	 * appended to the error file (created 0600: documents can carry secrets)
	 * when one is set, and sent as a "json_parse_error" user event while the
	 * source's bucket has a token. Credentials in uri are hidden in both.
	 */
	void log(const std::string &json, const std::string &errstr, uint64_t ts_ns,
	         const std::string &uri);
	/** The source's bucket, created full on first use with the current rate. */
	token_bucket &get_bucket(const std::string &uri);

	/** Put into the scope of the user events; empty means no scope entry. */
	std::string m_machine_id;

private:
	void append_record(const std::string &json, const std::string &errstr, uint64_t seconds,
	                   const std::string &shown_uri) const;

	std::string m_json_parse_errors_file;
	double m_events_rate = 0.00333;
	uint32_t m_events_max_burst = 10;
	std::map<std::string, token_bucket> m_buckets;
};

extern json_error_log g_json_error_log;
