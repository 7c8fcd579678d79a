#pragma once

#include <cstdint>
#include <string>

/**
 * Where JSON that remote APIs sent and that failed to parse is reported:
 * appended to a file, and announced as a user event whose rate each source
 * is limited to. Configured once, while the agent prints its configuration.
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
	/** Tokens per second and bucket size of each source's event budget. */
	void set_events_rate(double rate, uint32_t max_burst)
	{
		m_events_rate = rate;
		m_events_max_burst = max_burst;
	}

	const std::string &json_parse_errors_file() const { return m_json_parse_errors_file; }
	double events_rate() const { return m_events_rate; }
	uint32_t events_max_burst() const { return m_events_max_burst; }

	/** Put into the scope of the user events; empty means no scope entry. */
	std::string m_machine_id;

private:
	std::string m_json_parse_errors_file;
	double m_events_rate = 0.00333;
	uint32_t m_events_max_burst = 10;
};

extern json_error_log g_json_error_log;
