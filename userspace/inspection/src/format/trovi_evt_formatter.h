// Renders an event as one line following a format string of literal text
// and %fields (with an optional column width, %12proc.name), as plain text
// or as one JSON object keyed by field name. A leading "*" prints missing
// values as "<NA>" (null in JSON) instead of failing the rendering.
#pragma once

#include "filter/gen_event_formatter.h"

#include <json/json.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class trovi;
class trovi_evt;
class trovi_filter_check;
class filter_check_list;

class trovi_evt_formatter : public gen_event_formatter
{
public:
	// Most %fields of one format: each holds a check with its buffers.
	static constexpr size_t MAX_FIELDS = 4096;

	trovi_evt_formatter(trovi *inspector, filter_check_list &available_checks);
	// JSON when the inspector's buffer format is a JSON one, text otherwise.
	trovi_evt_formatter(trovi *inspector, const std::string &fmt,
	                    filter_check_list &available_checks);
	~trovi_evt_formatter() override;
	trovi_evt_formatter(const trovi_evt_formatter &) = delete;
	trovi_evt_formatter &operator=(const trovi_evt_formatter &) = delete;

	// Throws trovi_exception for a malformed format.
	void set_format(output_format of, const std::string &fmt) override;
	bool tostring(gen_event *evt, std::string &output) override;
	bool tostring(trovi_evt *evt, std::string *res);
	// False when a field has no value and missing values are not allowed.
	bool tostring_withformat(gen_event *evt, std::string &output, output_format of) override;
	bool get_field_values(gen_event *evt, std::map<std::string, std::string> &fields) override;
	output_format get_output_format() override { return m_output_format; }
	// The field values as text by field text; literal text is left out.
	bool resolve_tokens(trovi_evt *evt, std::map<std::string, std::string> &values);
	// Nothing is pending at the end of a capture.
	bool on_capture_end(std::string *res);

private:
	void add_literal(const std::string &text);

	output_format m_output_format = OF_NORMAL;
	std::vector<std::pair<std::string, trovi_filter_check *>> m_tokens;
	std::vector<uint32_t> m_token_widths;
	trovi *m_inspector;
	filter_check_list &m_field_list;
	bool m_require_all = true;
	std::vector<trovi_filter_check *> m_owned_checks;
	Json::Value m_json;
	Json::FastWriter m_writer;
};
