// Points the process-wide JSON error log at a temporary file for the life of
// the object and reads back the records written there (source, error text,
// JSON text), in the order they were logged. One instance at a time.
#pragma once

#include "json_error_log/json_error_log.h"
#include "test_files.h"

#include <sstream>
#include <string>
#include <vector>

class json_error_records
{
public:
	struct record
	{
		std::string source;
		std::string error;
		std::string json;
	};

	json_error_records()
	    : m_saved_file(g_json_error_log.json_parse_errors_file()),
	      m_saved_rate(g_json_error_log.events_rate()),
	      m_saved_burst(g_json_error_log.events_max_burst())
	{
		g_json_error_log.set_json_parse_errors_file(path());
		// Buckets made from here on do not run dry within a test.
		g_json_error_log.set_events_rate(1e9, 1000000);
	}
	~json_error_records()
	{
		g_json_error_log.set_json_parse_errors_file(m_saved_file);
		g_json_error_log.set_events_rate(m_saved_rate, m_saved_burst);
	}
	json_error_records(const json_error_records &) = delete;
	json_error_records &operator=(const json_error_records &) = delete;

	std::string path() const { return m_dir.path() + "/json_errors.log"; }

	std::vector<record> all() const
	{
		std::vector<record> records;
		std::istringstream in(tvx_test::read_file(path()));
		std::string line;
		while(std::getline(in, line))
		{
			if(line.rfind("URI: ", 0) == 0)
			{
				records.push_back({line.substr(5), "", ""});
			}
			else if(!records.empty() && line.rfind("Error: ", 0) == 0)
			{
				records.back().error = line.substr(7);
			}
			else if(!records.empty() && line.rfind("Json: ", 0) == 0)
			{
				records.back().json = line.substr(6);
			}
		}
		return records;
	}
	/** Records of that source. */
	size_t count(const std::string &source) const
	{
		size_t n = 0;
		for(const record &r : all())
		{
			n += r.source == source ? 1 : 0;
		}
		return n;
	}

private:
	tvx_test::temp_dir m_dir{"json_error_records"};
	std::string m_saved_file;
	double m_saved_rate;
	uint32_t m_saved_burst;
};
