// The fields of the group an event's thread runs as, read from the thread's
// copy of the group record.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>

class trovi_filter_check_group final : public trovi_filter_check
{
public:
	enum field_id
	{
		TYPE_GID = 0,
		TYPE_NAME = 1,
	};

	trovi_filter_check_group();
	~trovi_filter_check_group() override;

	trovi_filter_check *allocate_new() override;
	bool compare(gen_event *evt) override;
	bool compare(trovi_evt *evt) override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;
	// What extract gives, inline for compare.
	inline uint8_t *extract_value(trovi_evt *evt, uint32_t *len);

private:
	uint64_t m_gid = 0;
};
