// The fields every event has whatever its source: number and time stamps,
// and for plug-in events the name of the plug-in and its summary of the
// event. The first family of the built-in registry.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>
#include <string>

class trovi_filter_check_gen_event : public trovi_filter_check
{
public:
	enum field_id
	{
		TYPE_NUMBER = 0,
		TYPE_TIME = 1,
		TYPE_TIME_S = 2,
		TYPE_TIME_ISO8601 = 3,
		TYPE_DATETIME = 4,
		TYPE_DATETIME_S = 5,
		TYPE_RAWTS = 6,
		TYPE_RAWTS_S = 7,
		TYPE_RAWTS_NS = 8,
		TYPE_RELTS = 9,
		TYPE_RELTS_S = 10,
		TYPE_RELTS_NS = 11,
		TYPE_PLUGINNAME = 12,
		TYPE_PLUGININFO = 13,
	};

	trovi_filter_check_gen_event();
	~trovi_filter_check_gen_event() override;

	trovi_filter_check *allocate_new() override;
	Json::Value extract_as_js(trovi_evt *evt, uint32_t *len) override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;

private:
	uint8_t *extract_plugin_field(trovi_evt *evt, uint32_t *len);
	uint8_t *text_result(uint32_t *len);
	uint8_t *u64_result(uint64_t value, uint32_t *len);

	uint64_t m_u64val = 0;
	std::string m_strstorage;
};
