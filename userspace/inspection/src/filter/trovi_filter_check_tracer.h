// The "span" fields of a tracer event itself: the span's id, tags and
// arguments as its thread's tracer parser read them, and with span tracking
// the duration and list-view values taken from the span's enter record.
#pragma once

#include "filter/trovi_filter_check.h"

#include <cstdint>
#include <memory>
#include <string>

class trovi_filter_check_reference;
class trovi_partial_tracer;

class trovi_filter_check_tracer : public trovi_filter_check
{
public:
	enum field_id
	{
		TYPE_ID = 0,
		TYPE_TIME = 1,
		TYPE_NTAGS = 2,
		TYPE_NARGS = 3,
		TYPE_TAGS = 4,
		TYPE_TAG = 5,
		TYPE_ARGS = 6,
		TYPE_ARG = 7,
		TYPE_ENTERARGS = 8,
		TYPE_ENTERARG = 9,
		TYPE_DURATION = 10,
		TYPE_DURATION_QUANTIZED = 11,
		TYPE_DURATION_HUMAN = 12,
		TYPE_TAGDURATION = 13,
		TYPE_COUNT = 14,
		TYPE_TAGCOUNT = 15,
		TYPE_TAGCHILDSCOUNT = 16,
		TYPE_IDTAG = 17,
		TYPE_RAWTIME = 18,
		TYPE_RAWPARENTTIME = 19,
	};

	trovi_filter_check_tracer();
	~trovi_filter_check_tracer() override;

	int32_t parse_field_name(const char *str, bool alloc_state,
	                         bool needed_for_filtering) override;
	trovi_filter_check *allocate_new() override;
	using trovi_filter_check::extract;
	uint8_t *extract(trovi_evt *evt, uint32_t *len, bool sanitize_strings = true) override;

	// Reads the bracketed index or the dotted name after field_name in text;
	// the number of characters consumed.
	int32_t extract_arg(const std::string &field_name, const std::string &text);

private:
	uint8_t *text_result(uint32_t *len);
	uint8_t *u64_result(uint64_t value, uint32_t *len);
	// The exit record's time past the enter record's, 0 when earlier.
	static uint64_t duration(const trovi_partial_tracer *enter,
	                         const trovi_partial_tracer *exit);

	int32_t m_argid = 0;
	std::string m_argname;
	uint32_t m_u32val = 0;
	uint64_t m_u64val = 0;
	std::string m_strstorage;
	std::unique_ptr<trovi_filter_check_reference> m_converter;
};
