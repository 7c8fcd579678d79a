// A counter field: each extraction by one check gives the next number,
// starting at 1. Hidden from field listings.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>

class trovi_filter_check_utils : public trovi_filter_check
{
public:
	trovi_filter_check_utils();
	~trovi_filter_check_utils() override;

	trovi_filter_check *allocate_new() override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;

private:
	uint64_t m_cnt = 0;
};
