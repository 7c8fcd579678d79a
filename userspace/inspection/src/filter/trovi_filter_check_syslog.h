// The fields of the syslog message a write to /dev/log carried, as the
// inspector's syslog decoder found it in the current event.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>

class trovi_decoder_syslog;

class trovi_filter_check_syslog : public trovi_filter_check
{
public:
	enum field_id
	{
		TYPE_FACILITY_STR = 0,
		TYPE_FACILITY = 1,
		TYPE_SEVERITY_STR = 2,
		TYPE_SEVERITY = 3,
		TYPE_MESSAGE = 4,
	};

	trovi_filter_check_syslog();
	~trovi_filter_check_syslog() override;

	// Knowing the name makes the inspector decode writes to the log socket.
	int32_t parse_field_name(const char *str, bool alloc_state,
	                         bool needed_for_filtering) override;
	trovi_filter_check *allocate_new() override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;

private:
	trovi_decoder_syslog *m_decoder = nullptr;
};
