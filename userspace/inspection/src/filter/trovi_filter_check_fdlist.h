// The fields of the descriptor set of poll events: the numbers, names,
// addresses and ports of the listed descriptors, each a comma-separated text.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>
#include <string>

class trovi_filter_check_fdlist : public trovi_filter_check
{
public:
	enum field_id
	{
		TYPE_FDNUMS = 0,
		TYPE_FDNAMES = 1,
		TYPE_CLIENTIPS = 2,
		TYPE_SERVERIPS = 3,
		TYPE_CLIENTPORTS = 4,
		TYPE_SERVERPORTS = 5,
	};

	trovi_filter_check_fdlist();
	~trovi_filter_check_fdlist() override;

	trovi_filter_check *allocate_new() override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;

private:
	std::string m_strval;
	char m_addrbuff[100];
};
